// System calls of this process that fail with a chosen error, as a file
// system without a feature, a failing device or a crowded folder makes
// them fail, or that end it, as a kill at that moment would, or at which
// something else happens first, as another program's write at that moment
// would: a seccomp filter, which cannot be taken back, so only for a child
// process of a test.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace syscall_fault_detail {

#if defined(__x86_64__)
constexpr std::uint32_t Arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t Arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t Arch = 0;
#endif

// The start of every filter: calls of another architecture pass.
inline std::vector<sock_filter> Prelude() {
  return {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Arch, 1, 0),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
}

}  // namespace syscall_fault_detail

struct Syscall_Fault {
  long number;  // __NR_...
  int error;    // the errno value the call returns; 0: the process is killed at the call
  // Only calls whose argument of this index (counted from 0), masked,
  // equals value fail; -1 for every call. The low 32 bits are compared.
  int arg = -1;
  std::uint32_t mask = 0xFFFFFFFFu;
  std::uint32_t value = 0;
};

// Installs the faults; false where the system or the machine allows no
// filter (the test then has nothing to show).
inline bool Make_Syscalls_Fail(const std::vector<Syscall_Fault>& faults) {
  if (syscall_fault_detail::Arch == 0) return false;
  // Both are little-endian: an argument's low 32 bits come first.
  const auto arg_offset = [](int arg) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * arg);
  };
  std::vector<sock_filter> code = syscall_fault_detail::Prelude();
  for (const Syscall_Fault& f : faults) {
    const std::uint32_t fail =
        f.error == 0 ? SECCOMP_RET_KILL_PROCESS
                     : SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(f.error) & SECCOMP_RET_DATA);
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (f.arg < 0) {
      code.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(f.number), 0, 1));
      code.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
    } else {
      code.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(f.number), 0, 4));
      code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_offset(f.arg)));
      code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, f.mask));
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.value, 0, 1));
      code.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
    }
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Each time the calling thread makes a system call whose number is one of
// numbers, action runs on a thread of its own (which the filter spares)
// while the call waits, with the call's number and arguments; then the
// call goes on as it was made. false where the system allows no such
// filter.
inline bool At_Syscalls(const std::vector<long>& numbers,
                        std::function<void(const seccomp_data&)> action) {
  if (syscall_fault_detail::Arch == 0) return false;
  auto listener = std::make_shared<std::promise<int>>();
  // Started before the filter, so that the filter does not stop it too.
  std::thread([ready = listener->get_future(), action = std::move(action)]() mutable {
    const int fd = ready.get();
    if (fd < 0) return;
    for (;;) {
      seccomp_notif call{};
      if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
        if (errno == EINTR) continue;
        return;
      }
      action(call.data);
      seccomp_notif_resp answer{};
      answer.id = call.id;
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
  }).detach();
  std::vector<sock_filter> code = syscall_fault_detail::Prelude();
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const long number : numbers) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  int fd = -1;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
    fd = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                    SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  }
  listener->set_value(fd);
  return fd >= 0;
}

// At_Syscalls for one system call.
inline bool At_Syscall(long number, std::function<void(const seccomp_data&)> action) {
  return At_Syscalls({number}, std::move(action));
}
