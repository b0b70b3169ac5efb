// A process of the test's own that does nothing but wait until the object
// goes: its files under /proc are settings of the running system that a
// test may aim saves at without touching anything else.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class Waiting_Process {
 public:
  Waiting_Process() {
    int hold[2];
    if (::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(hold[1]);
      char ignored = 0;
      [[maybe_unused]] const ssize_t n = ::read(hold[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(hold[0]);
    release_ = hold[1];
  }
  ~Waiting_Process() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Waiting_Process(const Waiting_Process&) = delete;
  Waiting_Process& operator=(const Waiting_Process&) = delete;

  // One of its files: "/proc/PID/" followed by name.
  std::string Proc_File(const std::string& name) const {
    return "/proc/" + std::to_string(pid_) + "/" + name;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};
