// Replacing a file so that it is never seen half written: boot.ini and the
// image files saved by the program both go through here.
//
// The new contents are written beside the target, in the same folder, into
// a file that has no name until it is complete (where the file system
// allows; elsewhere into a hidden file named after the target, the process
// and a counter), flushed to the disk and then renamed over the target. A
// crash, a kill, a full disk or a file-size limit leaves the old file whole;
// a failed save removes what it wrote.
//
// The new file keeps the old one's permissions and, where allowed, its
// owner. A symbolic link is followed: the file it points to is replaced and
// the link stays a link; a link pointing nowhere yet creates its target.
//
// Refused, whoever runs the program (root included): a file or folder
// without any write permission bit, and a file the user may not write. A
// folder or special file in the target's place is never replaced.
#pragma once

#include <cstddef>
#include <string>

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
  // (with Error()) when anything failed; the target is then unchanged.
  bool Commit();

 private:
  bool Open_Unnamed(unsigned mode);
  bool Open_Named(unsigned mode);
  bool Name_Unnamed();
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
};

// Safe_File in one call: 0 when path now holds the bytes, else the error.
int Replace_File_Contents(const std::string& path, const std::string& bytes,
                          Safe_File::Temp temp = Safe_File::Temp::Unnamed);

// Why a file could not be saved, in words for the user ("keine Berechtigung").
std::string Save_Error_Text(int error);

// Removes from the folder the temporary files that saves of this program left
// behind when their process ended before the save was done: only files named
// as the temporary files of this program are, and only those of processes
// that no longer run. Returns how many were removed.
int Remove_Stale_Temp_Files(const std::string& folder);
