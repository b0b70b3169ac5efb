#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace {

// File systems whose files the kernel makes up as they are read. Some block
// until something happens (/proc/kmsg, trace_pipe), some change the system
// when read, none holds a firmware image.
constexpr std::array<std::uint32_t, 25> Kernel_File_Systems = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x5a3c69f0,  // apparmorfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x62656570,  // configfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0xde5e81e4,  // efivarfs
    0x1cd1,      // devpts
    0x42494e4d,  // binfmt_misc
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x67596969,  // rpc_pipefs
    0x6e667364,  // nfsd
    0x9fa1,      // openpromfs
    0x9fa2,      // usbfs
    0xabba1974,  // xenfs
    0x07655821,  // resctrl
    0x6c6f6f70,  // binderfs
};

bool Kernel_File_System(const struct statfs& fs) {
  // f_type is signed on some targets: its 32 bits are the number.
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return std::find(Kernel_File_Systems.begin(), Kernel_File_Systems.end(), type) !=
         Kernel_File_Systems.end();
}

}  // namespace

bool On_Kernel_File_System(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && Kernel_File_System(fs);
}

bool On_Kernel_File_System(const std::string& name) {
  struct statfs fs {};
  return !name.empty() && ::statfs(name.c_str(), &fs) == 0 && Kernel_File_System(fs);
}

bool Regular_File_Exists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct statfs fs {};
  return ::statfs(name.c_str(), &fs) == 0 && !Kernel_File_System(fs);
}

int Open_Regular_File(const std::string& name) {
  // Looked at by name first: a kernel file is refused without opening it,
  // since opening some of them already does something.
  if (!Regular_File_Exists(name)) return -1;
  const int fd = Open_Retrying(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  struct statfs fs {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fstatfs(fd, &fs) != 0 ||
      Kernel_File_System(fs) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Executable_Dir() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    if (path.size() >= (1u << 20)) return {};
    path.resize(path.size() * 2);
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int Open_Retrying(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool Same_File(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Names_File(const std::string& name, const struct stat& file) {
  struct stat now {};
  return ::lstat(name.c_str(), &now) == 0 && Same_File(now, file);
}

bool May_Follow_Link(const std::string& name, const struct stat& link) {
  const uid_t follower = ::geteuid();
  if (link.st_uid == follower) return true;
  const std::size_t slash = name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  struct stat dir {};
  // A folder that cannot be looked at lets nothing through.
  if (::stat(folder.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == dir.st_uid;
}

int Resolve_Links(const std::string& path, std::string& out) {
  std::string p = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = p;
      return 0;
    }
    if (!May_Follow_Link(p, st)) return EACCES;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (n == 0) return ENOENT;
    if (static_cast<std::size_t>(n) >= link.size()) return ENAMETOOLONG;
    link.resize(static_cast<std::size_t>(n));
    if (link[0] != '/') {
      const std::size_t slash = p.rfind('/');
      if (slash != std::string::npos) link = p.substr(0, slash + 1) + link;
    }
    p = link;
  }
  return ELOOP;
}
