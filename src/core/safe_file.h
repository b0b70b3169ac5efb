// Replacing a file so that it is never seen half written: boot.ini and the
// image files saved by the program both go through here.
//
// The new contents are written beside the target, in the same folder, into
// a file that has no name until it is complete (where the file system
// allows; elsewhere into a hidden file named after the target, the process
// and a counter), flushed to the disk and then renamed over the target. A
// crash, a kill, a full disk or a file-size limit leaves the old file whole;
// a failed save removes what it wrote. The temporary file is locked for as
// long as it is being written, so that no start-up clean-up takes it away.
//
// A saved file stays the same file to everyone who used it: group, mode,
// ACL, the other extended attributes, hard links, and the owner where the
// user may keep it. The new file gets the old one's group, mode and
// attributes; it becomes this user's only where the old owner and this user
// both keep the access they had (root always does). Where a rename cannot keep all that (other
// hard links; a group or an attribute this user may not set or read; an
// owner who would lose access) the file is written in place at Commit():
// the space is reserved first, so a full disk fails before any byte
// changes, and only a crash or a kill in the middle of the write itself (or
// a full disk where the file system cannot reserve space) can leave a mix
// of old and new contents.
//
// A symbolic link is followed: the file it points to is replaced and the
// link stays a link; a link pointing nowhere yet creates its target.
//
// Refused, whoever runs the program (root included): a file or folder
// without any write permission bit, and a file the user may not write. A
// folder or special file in the target's place is never replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Error value (besides the errno values) for a target that is neither a
// regular file nor absent: a device, a pipe, a socket.
inline constexpr int Safe_File_Not_Regular = -1;

class Safe_File {
 public:
  enum class Temp { Unnamed, Named };

  // Prepares the replacement of path. Temp::Named skips the file without a
  // name (as on file systems that lack it). Check Ok() before writing.
  explicit Safe_File(const std::string& path, Temp temp = Temp::Unnamed);
  // Discards the new contents unless Commit() succeeded.
  ~Safe_File();
  Safe_File(const Safe_File&) = delete;
  Safe_File& operator=(const Safe_File&) = delete;

  bool Ok() const { return error_ == 0; }
  // The first error met: an errno value or Safe_File_Not_Regular; 0 for none.
  int Error() const { return error_; }

  bool Write(const void* data, std::size_t count);
  // Flushes the new contents and puts them in the target's place. False
  // (with Error()) when anything failed; the target is then unchanged,
  // except after a failed write in place (see above).
  bool Commit();

 private:
  bool Open_Unnamed(unsigned mode);
  bool Open_Named(unsigned mode);
  bool Name_Unnamed();
  bool Carry_Over(const struct stat& old);
  bool Commit_In_Place();
  std::string Next_Temp_Name() const;
  void Discard();
  void Fail(int error) {
    if (error_ == 0) error_ = error;
  }

  std::string target_;
  std::string dir_;
  std::string base_;
  std::string temp_;  // the temporary file's name, once it has one
  int fd_ = -1;
  int error_ = 0;
  bool unnamed_ = false;
  bool committed_ = false;
  bool holds_signal_ = false;
  // Written in place: the target as examined, and the new contents.
  bool in_place_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string contents_;
};

// Safe_File in one call: 0 when path now holds the bytes, else the error.
int Replace_File_Contents(const std::string& path, const std::string& bytes,
                          Safe_File::Temp temp = Safe_File::Temp::Unnamed);

// Why a file could not be saved, in words for the user ("keine Berechtigung").
std::string Save_Error_Text(int error);

// What a user (not root) may do with a file, as the system decides it from
// the file's owner, group, mode and access ACL (the value of the attribute
// system.posix_acl_access; empty when the file has none): read 4, write 2,
// execute 1. Nothing for an ACL that cannot be read.
std::optional<unsigned> File_Access(uid_t user, const std::vector<gid_t>& groups, uid_t owner,
                                    gid_t group, mode_t mode, std::string_view acl);

// Removes from the folder the temporary files that saves of this program left
// behind when their process ended before the save was done: only files named
// exactly as this program names them, for a target whose name is_ours
// accepts, and only those no process is writing any more. Returns how many
// were removed.
int Remove_Stale_Temp_Files(const std::string& folder,
                            const std::function<bool(std::string_view name)>& is_ours);
