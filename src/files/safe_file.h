// Replacing a file so that it is never seen half written: boot.ini and the
// image files saved by the program both go through here.
//
// The new contents are collected, and at Commit() written into a new file
// beside the target (files/temp_file.h), flushed to the disk and renamed over
// the target. A crash, a kill, a full disk or a file-size limit leaves the
// old file whole; a failed save removes what it wrote. Commit() holds the
// target's exclusive lock (files/file_lock.h), so that no other save of this
// program interleaves with it; a caller that reads the old contents first
// takes the lock itself and hands it over.
//
// A saved file stays the same file to everyone who used it: group, mode,
// ACL, the other extended attributes, hard links, and the owner where the
// user may keep it. The new file gets the old one's group, mode and
// attributes; it becomes this user's only where the old owner and this
// user both keep the access they had (root always does). Where a rename
// cannot keep all that (other hard links; a group or an attribute this user
// may not set or read; an owner who would lose access), or no new file can
// be made beside the target (a folder this user may not write, one without
// any write bit, a read-only file system holding a file mounted from
// elsewhere, every temporary name taken), or the rename is refused (a
// sticky folder, a file mounted on its own, another file system), the file
// is written in place: checked against the file-size limit and its space
// reserved first (where the file system cannot reserve space, the part
// beyond the old end is written and flushed first, and cut off again when
// that fails), so that a full disk or the limit fails before any byte of
// the old contents changes; on a disk that copies on write, where every
// byte overwritten takes new space, files/disk_room.h says whether the disk
// has room. Only a crash, a kill or a device failing in the middle of the
// write itself can leave a mix of old and new contents, and
// Old_Contents_Changed() says so.
//
// Nothing replaces a file that somebody else put under the name meanwhile:
// an editor's save renamed over the target after the lock was taken, or a
// file made where there was none, ends the save with ESTALE, and the other
// file stays (files/temp_file.h, Put_In_Place_Of).
//
// What no save keeps, as no write to a file does: the system clears the
// set-user-ID bit (and the set-group-ID bit where the group may execute)
// when a user other than root writes, and removes file capabilities
// (security.capability) whoever writes. Attributes a user may not see
// (trusted.*, for anyone but root) are not on the new file that user's
// save renames in place.
//
// A symbolic link is followed: the file it points to is replaced and the
// link stays a link; a link pointing nowhere yet creates its target. In a
// folder that everyone may write and that has the sticky bit (/tmp), only
// the user's own links and the folder owner's are followed; a save through
// anybody else's is refused with EACCES (files/files.h, May_Follow_Link).
//
// Refused, whoever runs the program (root included): a file without any
// write permission bit, a new file in a folder without any, and a file the
// user may not write. A folder, a special file or a file of the kernel's
// own file systems (/proc, /sys) in the target's place is never written
// (Safe_File_Not_Regular).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/file_lock.h"
#include "files/temp_file.h"

class Safe_File {
 public:
  using Temp = Temp_Kind;

  // Prepares the replacement of path. Temp::Named skips the file without a
  // name (as on file systems that lack it). Check Ok() before writing.
  explicit Safe_File(const std::string& path, Temp temp = Temp::Unnamed);
  // The same for a caller that holds the target's exclusive lock since it
  // read the old contents: the lock's file is the one replaced, and a target
  // that was absent is created only while it still is (Commit() fails with
  // EEXIST where another save made it meanwhile). The lock must outlive
  // this object.
  explicit Safe_File(const File_Lock& lock, Temp temp = Temp::Unnamed);
  ~Safe_File();
  Safe_File(const Safe_File&) = delete;
  Safe_File& operator=(const Safe_File&) = delete;

  bool Ok() const { return error_ == 0; }
  // The first error met: an errno value or Safe_File_Not_Regular; 0 for none.
  int Error() const { return error_; }

  // The bytes the caller read from the locked file: the file counts as
  // changed by somebody else (ESTALE) when it no longer holds them, also
  // where its size and times cannot tell.
  void Expect_Old_Contents(const std::string& bytes) { expected_old_ = bytes; }

  bool Write(const void* data, std::size_t count);
  // Puts the new contents in the target's place. False (with Error()) when
  // anything failed; the target is then unchanged, unless
  // Old_Contents_Changed() says otherwise.
  bool Commit();
  // After a failed Commit(): a write in place failed after it had begun to
  // overwrite the old contents, which are then partly new.
  bool Old_Contents_Changed() const { return old_changed_; }

 private:
  int Examine(const File_Place& place, bool exists, const struct stat& st) const;
  bool Replace(const File_Lock& lock);
  bool Create(const File_Lock& lock);
  bool Carry_Over(int fd, int old_fd, const struct stat& old);
  bool Write_To(Temp_File& temp);
  bool Write_In_Place(const File_Lock& lock);
  bool Old_Contents_As_Expected(int fd) const;
  bool Fail(int error) {
    if (error_ == 0) error_ = error;
    return false;
  }

  std::string path_;
  Temp temp_kind_;
  const File_Lock* lock_ = nullptr;
  std::string contents_;
  std::optional<std::string> expected_old_;
  int error_ = 0;
  bool committed_ = false;
  bool old_changed_ = false;
  bool holds_signal_ = false;
};

// Safe_File in one call: 0 when path (or the lock's file) now holds the
// bytes, else the error.
int Replace_File_Contents(const std::string& path, const std::string& bytes,
                          Safe_File::Temp temp = Safe_File::Temp::Unnamed);
// With the lock, read_before holds what the caller read from the file, if
// it did (Expect_Old_Contents).
int Replace_File_Contents(const File_Lock& lock, const std::string& bytes,
                          const std::string* read_before = nullptr);

// Why a file could not be saved, in words for the user ("keine Berechtigung").
std::string Save_Error_Text(int error);
