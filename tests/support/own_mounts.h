// A child process of a test in a mount namespace of its own, where it may
// mount small file systems without anybody else seeing them.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The child's exit code where it could not have a mount namespace of its own.
inline constexpr int Exit_No_Mount = 77;

// Runs fn in a child process with mounts of its own: fn's result (its low
// eight bits), Exit_No_Mount where the system gives no such namespace (the
// test is not root), -1 for a child that did not end by itself.
inline int Run_In_Own_Mounts(const std::function<int()>& fn) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(Exit_No_Mount);
    }
    ::_exit(fn() & 0xFF);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
