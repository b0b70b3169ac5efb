#include "files/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t Proc_Magic = 0x9fa0;

// File systems whose files the kernel makes up as they are read. Some block
// until something happens (/proc/kmsg, trace_pipe), some change the system
// when read, none holds a firmware image.
constexpr std::array<std::uint32_t, 25> Kernel_File_Systems = {
    Proc_Magic,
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
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || On_Kernel_File_System(fd) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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
  return Open_Retrying(AT_FDCWD, name, flags);
}

int Open_Retrying(int dir, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void Unique_Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Same_File(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& now, const struct stat& then, bool with_ctime) {
  const auto same_time = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return Same_File(now, then) && now.st_size == then.st_size &&
         same_time(now.st_mtim, then.st_mtim) &&
         (!with_ctime || same_time(now.st_ctim, then.st_ctim));
}

int Stat_At(int dir, const std::string& name, struct stat& out) {
  return ::fstatat(dir, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int Stat_At(const File_Place& place, struct stat& out) {
  return Stat_At(place.dir.Get(), place.base, out);
}

bool Names_File(int dir, const std::string& name, const struct stat& file) {
  struct stat now {};
  return Stat_At(dir, name, now) == 0 && Same_File(now, file);
}

bool Names_File(const File_Place& place, const struct stat& file) {
  return Names_File(place.dir.Get(), place.base, file);
}

bool On_Kernel_File_System(const File_Place& place, const struct stat& file) {
  // A file on the folder's own device is on its file system; only one
  // mounted there on its own is looked at itself.
  struct stat folder {};
  if (::fstat(place.dir.Get(), &folder) == 0 && file.st_dev != folder.st_dev) {
    const Unique_Fd opened(
        Open_Retrying(place.dir.Get(), place.base, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (opened.Valid()) return On_Kernel_File_System(opened.Get());
  }
  return On_Kernel_File_System(place.dir.Get());
}

bool May_Follow_Link(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == folder.st_uid;
}

namespace {

// The parts of a name, pushed so that the first part is taken first (from
// the back). A name that ends in a slash names a folder: its last part is
// ".", which no file is.
void Push_Parts(std::string_view name, std::vector<std::string>& stack) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    if (slash > at) parts.emplace_back(name.substr(at, slash - at));
    at = slash + 1;
  }
  if (!name.empty() && name.back() == '/') parts.emplace_back(".");
  stack.insert(stack.end(), parts.rbegin(), parts.rend());
}

constexpr int Folder_Flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whether the open folder lies in /proc, whose links only the kernel can
// follow.
bool In_Proc(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && static_cast<std::uint32_t>(fs.f_type) == Proc_Magic;
}

// The folder a name's parts up to its last lead to, opened in one step
// where none of them is a link: the kernel refuses every link on the way
// (RESOLVE_NO_SYMLINKS), so nothing needs looking at. -1 where a part is a
// link, or the system cannot tell, and the parts are walked one by one.
int Open_Folder_Without_Links(const std::string& folder) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(Folder_Flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
#else
  (void)folder;
  return -1;
#endif
}

}  // namespace

int Locate(const std::string& path, File_Place& out) {
  if (path.empty()) return ENOENT;
  // The system's own calls take no longer name: a save must not reach a
  // file that the program's reads, and every other program, cannot open.
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  std::vector<std::string> parts;
  Unique_Fd dir;
  // Most names pass no link before their last part.
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash + 1 < path.size()) {
    dir.Reset(Open_Folder_Without_Links(slash == 0 ? "/" : path.substr(0, slash)));
    if (dir.Valid()) Push_Parts(std::string_view(path).substr(slash + 1), parts);
  }
  if (!dir.Valid()) {
    // Never empty: a name of slashes only is the root's ".".
    Push_Parts(path, parts);
    dir.Reset(Open_Retrying(path[0] == '/' ? "/" : ".", Folder_Flags));
    if (!dir.Valid()) return errno;
  }
  int links = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.back());
    parts.pop_back();
    const bool last = parts.empty();
    struct stat st {};
    // seen: the status of what stands at the last part; none for nothing.
    const auto found = [&](const struct stat* seen) {
      out.dir = std::move(dir);
      out.base = std::move(part);
      out.exists = seen != nullptr;
      out.st = {};
      if (seen != nullptr) out.st = *seen;
      return 0;
    };
    if (last && (part == "." || part == "..")) {
      return ::fstatat(dir.Get(), part.c_str(), &st, 0) == 0 ? found(&st) : errno;
    }
    if (part == ".") continue;
    Unique_Fd next;
    if (last) {
      // The last part is only looked at; a link there is opened below.
      if (const int e = Stat_At(dir.Get(), part, st); e != 0) {
        return e == ENOENT ? found(nullptr) : e;
      }
      if (!S_ISLNK(st.st_mode)) return found(&st);
    } else {
      // A folder on the way, opened as a folder: what waits to be mounted
      // there is mounted, as for any name the kernel follows. A link is no
      // folder (it is not followed here) and is opened below.
      next.Reset(Open_Retrying(dir.Get(), part, Folder_Flags | O_NOFOLLOW));
      if (next.Valid()) {
        dir = std::move(next);
        continue;
      }
      if (errno != ENOTDIR) return errno;
    }
    // The part is opened itself, a link as the link: what is looked at is
    // what is followed, whatever replaces it meanwhile.
    next.Reset(Open_Retrying(dir.Get(), part, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return errno == ENOENT && last ? found(nullptr) : errno;
    if (::fstat(next.Get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      struct stat folder {};
      if (::fstat(dir.Get(), &folder) != 0) return errno;
      if (!May_Follow_Link(folder, st)) return EACCES;
      if (++links > 40) return ELOOP;
      if (In_Proc(dir.Get())) {
        // A link of /proc's (/proc/PID/root): only the kernel knows where
        // it leads, and follows it itself. Every other link, on whatever
        // file system, says where it leads in its text, and is followed by
        // it under the rule above: anyone may make links in some of the
        // kernel's own file systems (bpffs).
        next.Reset(Open_Retrying(dir.Get(), part, O_PATH | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
        if (!next.Valid()) return errno;
        if (!last) {
          dir = std::move(next);
          continue;
        }
        if (::fstat(next.Get(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return Safe_File_Not_Regular;
        // The folder itself: assign(), not = ".": false -Wrestrict of GCC 12.
        dir = std::move(next);
        part.assign(1, '.');
        return found(&st);
      }
      std::string text(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next.Get(), "", text.data(), text.size());
      if (n < 0) return errno;
      if (n == 0) return ENOENT;
      if (static_cast<std::size_t>(n) >= text.size()) return ENAMETOOLONG;
      text.resize(static_cast<std::size_t>(n));
      if (text[0] == '/') {
        dir.Reset(Open_Retrying("/", Folder_Flags));
        if (!dir.Valid()) return errno;
      }
      Push_Parts(text, parts);
      continue;
    }
    // No link any more: it was replaced between the look and the open.
    if (last) return found(&st);
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    dir = std::move(next);
  }
  return ENOENT;
}
