// Processes that work on one file at the same moment, as two windows or
// instances of the program on one station do.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

struct At_Once_Result {
  int failed_writers = 0;  // writers that did not end with success
  int failed_reads = 0;    // reads that saw what they must not see
};

// Runs write(0) to write(writers - 1), each in a process of its own, while
// one more process calls read_once over and over until every writer has
// ended. write and read_once say whether all went well.
inline At_Once_Result Run_At_Once(int writers, const std::function<bool(int writer)>& write,
                                  const std::function<bool()>& read_once) {
  At_Once_Result result;
  int running[2];
  if (::pipe(running) != 0) return {writers, 1};
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(running[1]);
    int failed = 0;
    for (;;) {
      failed += read_once() ? 0 : 1;
      // The writers are done when the pipe closes.
      pollfd p{running[0], POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;
    }
    ::_exit(std::min(failed, 255));
  }
  ::close(running[0]);
  std::vector<pid_t> pids;
  for (int i = 0; i < writers; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(write(i) ? 0 : 1);
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      ++result.failed_writers;
    }
  }
  ::close(running[1]);
  int status = 0;
  if (reader < 0 || ::waitpid(reader, &status, 0) != reader || !WIFEXITED(status)) {
    result.failed_reads = 1;
  } else {
    result.failed_reads = WEXITSTATUS(status);
  }
  return result;
}
