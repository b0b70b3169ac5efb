// Saves of this program take turns on a file, and reads wait for a save
// that writes in place: a save holds an exclusive lock on the file from the
// read of its old contents to the commit of the new ones, a read a shared
// one while it reads. So two windows of the program, or a start while
// another instance saves, never lose a key or see half a file.
//
// The lock is flock's, on the file the name leads to after symbolic links,
// found through its folder held open (files/files.h, Locate).
// A save that renames a new file over the old one leaves its lock on the
// old file: whoever gets that lock next finds the name leading to another
// file, and locks that one instead. A file system without locks gives none,
// and everything goes on as if no other save ran.
//
// A process that keeps the lock and never lets go (a stopped instance) is
// waited for once: after a save's wait has run out on it, later saves of
// the same file in this process wait only a short while (long enough for
// another instance's save, which takes milliseconds) and later reads not at
// all, until a save gets the lock; after a read's wait has run out, later
// reads do not wait until a lock is had. A read's run-out never shortens a
// save's wait: the holder may be another instance saving to a slow disk.
// Only a lock of the kind that was kept from the waiter tells that the
// holder let go: another reader's lock is no answer to a save's wait.
//
// Links are followed under the kernel's rule for shared folders
// (files/files.h, May_Follow_Link); the files of the kernel's own file
// systems (/proc, /sys) are no files to lock, read or save.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

#include "files/files.h"

// How long a lock another process holds is waited for. A save holds its
// lock for the time of one write and its flush; a process that stops while
// holding one must not stop every other instance with it.
struct Lock_Wait {
  std::chrono::milliseconds limit;
  // Waits the time given; tests pass one that only counts.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The pause of Default_Wait between two looks at a lock another process
// holds: the thread's sleep, or, for tests, one that only counts or moves a
// virtual clock on. An empty one gives the thread's sleep back.
void Set_Lock_Pause(std::function<void(std::chrono::milliseconds)> pause);

class File_Lock {
 public:
  enum class Kind { Shared, Exclusive };

  // Locks the file path leads to, waiting as Default_Wait(kind) says.
  File_Lock(const std::string& path, Kind kind);
  File_Lock(const std::string& path, Kind kind, const Lock_Wait& wait);
  ~File_Lock();
  File_Lock(const File_Lock&) = delete;
  File_Lock& operator=(const File_Lock&) = delete;

  // 10 s for a save, 2 s for a read, with the pause Set_Lock_Pause gave.
  static Lock_Wait Default_Wait(Kind kind);
  // How long a save waits for a holder that outlasted an earlier save's
  // wait: long enough for another instance's save, short enough to leave
  // the window answering.
  static constexpr std::chrono::milliseconds After_Run_Out{300};

  // 0, or the error: an errno value (EACCES for a link the rule for shared
  // folders does not follow), Safe_File_Not_Regular (also for a file of the
  // kernel's), or EWOULDBLOCK when another process held the lock longer
  // than the wait, or still holds it after an earlier wait ran out. A file
  // that does not exist is no error.
  int Error() const { return error_; }
  bool Ok() const { return error_ == 0; }
  // The file is open (and locked, unless Error() says otherwise): it
  // exists. After EWOULDBLOCK it stays open, for a read that goes on
  // without the lock.
  bool Exists() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Whether Fd() may be read and written; for an exclusive lock on a file
  // that cannot be opened for writing, Write_Error() says why not.
  bool Readable() const { return readable_; }
  bool Writable() const { return writable_; }
  int Write_Error() const { return write_error_; }
  // Where the name led (its folder held open, and the last part), and the
  // file as it was when locked.
  const File_Place& Place() const { return place_; }
  const struct stat& Stat() const { return st_; }
  // How long this lock waited for another process's.
  std::chrono::milliseconds Waited() const { return waited_; }

 private:
  int Open_Locked(Kind kind, const Lock_Wait& wait);
  int Open(Kind kind);
  void Close();

  File_Place place_;
  std::chrono::milliseconds waited_{0};
  int fd_ = -1;
  int error_ = 0;
  bool readable_ = false;
  bool writable_ = false;
  int write_error_ = 0;
  struct stat st_ {};
};
