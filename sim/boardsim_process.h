// boardsim as a child process, for end-to-end tests and the link benchmark:
// started with its options, its pseudo-terminal's path read from the first
// line it prints, its statistics asked for with SIGUSR1, and killed when
// the object goes (SIGTERM, then SIGKILL).
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sim {

class Boardsim_Process {
 public:
  Boardsim_Process() = default;
  Boardsim_Process(const Boardsim_Process&) = delete;
  Boardsim_Process& operator=(const Boardsim_Process&) = delete;

  // Starts the program and waits up to max_ms for the path it prints.
  bool Start(const std::string& program, const std::vector<std::string>& options,
             int max_ms = 10000) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    path_ = Read_Line(max_ms);
    return !path_.empty();
  }

  // The pseudo-terminal the board is served on.
  const std::string& Path() const { return path_; }

  // The board's statistics (rx_bytes, tx_bytes, rx_wire, tx_wire, program,
  // busy, blocks_written, blocks_read, out_of_range); empty when it did not
  // answer within max_ms.
  std::map<std::string, double> Stats(int max_ms = 5000) {
    std::map<std::string, double> out;
    if (pid_ <= 0 || ::kill(pid_, SIGUSR1) != 0) return out;
    const std::string line = Read_Line(max_ms);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != "stats") return out;
    while (in >> word) {
      const auto eq = word.find('=');
      if (eq != std::string::npos) out[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
    }
    return out;
  }

  ~Boardsim_Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 100 && !ended; ++i) {
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }

 private:
  std::string Read_Line(int max_ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char ch = 0;
      if (::read(out_, &ch, 1) != 1) break;
      if (ch == '\n') return line;
      line.push_back(ch);
    }
    return {};
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
};

}  // namespace sim
