// A process of its own that holds a lock on a file, as another instance of
// the program or another container sharing the folder would.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class Lock_Holder {
 public:
  // Locks the file with flock's operation (LOCK_EX or LOCK_SH) in a child
  // process, which keeps it until Release().
  Lock_Holder(const std::string& path, int operation) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release_[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 && ::flock(fd, operation) == 0 ? 1 : 0;
      char go = 0;
      if (::write(ready[1], &ok, 1) != 1 || ::read(release_[0], &go, 1) < 0) ::_exit(1);
      ::_exit(0);
    }
    char ok = 0;
    locked_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~Lock_Holder() { Release(); }
  Lock_Holder(const Lock_Holder&) = delete;
  Lock_Holder& operator=(const Lock_Holder&) = delete;

  // Whether the child got the lock.
  bool Locked() const { return locked_; }

  // Ends the child, and with it the lock.
  void Release() {
    for (int& fd : release_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};
