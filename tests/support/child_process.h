// A child process of a test, for what cannot be taken back in the test's
// own: a system call filter, a mount namespace of its own where it may
// mount small file systems without anybody else seeing them.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs fn in a child process: fn's result (its low eight bits), -1 for a
// child that did not end by itself.
inline int Run_In_Child(const std::function<int()>& fn) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(fn() & 0xFF);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The child's exit code where it could not have a mount namespace of its own.
inline constexpr int Exit_No_Mount = 77;

// Runs fn in a child process with mounts of its own: as Run_In_Child, and
// Exit_No_Mount where the system gives no such namespace (the test is not
// root).
inline int Run_In_Own_Mounts(const std::function<int()>& fn) {
  return Run_In_Child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return Exit_No_Mount;
    }
    return fn();
  });
}
