#include "core/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

// A temporary file is named ".", the target's name (cut, so that the whole
// stays within the system's limit for a name), ".tmp-", the process id, "-"
// and a counter of the process.
constexpr std::string_view Temp_Marker = ".tmp-";
constexpr std::size_t Temp_Base_Max = 200;

std::atomic<unsigned long> temp_counter{0};

bool No_Write_Bit(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A run of 1 to max_digits decimal digits at the start of text, taken off it.
std::optional<unsigned long long> Take_Number(std::string_view& text, std::size_t max_digits) {
  std::size_t n = 0;
  unsigned long long value = 0;
  while (n < text.size() && n < max_digits + 1 && text[n] >= '0' && text[n] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[n] - '0');
    ++n;
  }
  if (n == 0 || n > max_digits) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

// The process that made a temporary file of this name; nothing for any name
// that is not one.
std::optional<pid_t> Temp_File_Process(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const std::size_t marker = name.rfind(Temp_Marker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  std::string_view rest = name.substr(marker + Temp_Marker.size());
  const auto pid = Take_Number(rest, 10);
  if (!pid || *pid == 0 || *pid > INT_MAX || rest.empty() || rest[0] != '-') return std::nullopt;
  rest.remove_prefix(1);
  if (!Take_Number(rest, 20) || !rest.empty()) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// Follows symbolic links to the name that is to be replaced; a link pointing
// nowhere gives the name it points to.
int Resolve_Links(const std::string& path, std::string& out) {
  std::string p = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = p;
      return 0;
    }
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

// A write beyond the file-size limit ends the process with SIGXFSZ unless
// the signal is ignored; ignored, the write fails with EFBIG like any other
// refused write. While a replacement is open the signal is ignored (unless
// the program has a handler of its own for it).
std::mutex signal_mutex;
int signal_holders = 0;
bool signal_was_default = false;

void Hold_File_Size_Signal() {
  const std::lock_guard<std::mutex> lock(signal_mutex);
  if (signal_holders++ > 0) return;
  struct sigaction current {};
  signal_was_default = false;
  if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  signal_was_default = ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

void Release_File_Size_Signal() {
  const std::lock_guard<std::mutex> lock(signal_mutex);
  if (--signal_holders > 0 || !signal_was_default) return;
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  ::sigaction(SIGXFSZ, &deflt, nullptr);
  signal_was_default = false;
}

}  // namespace

Safe_File::Safe_File(const std::string& path, Temp temp) {
  if (const int e = Resolve_Links(path, target_); e != 0) {
    Fail(e);
    return;
  }
  const std::size_t slash = target_.rfind('/');
  dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  base_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);

  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    Fail(errno);
    return;
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      Fail(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      Fail(Safe_File_Not_Regular);
    } else if (No_Write_Bit(st)) {
      // Renaming over a file needs only the folder's permission, and root
      // may write any file: a file without a write bit is kept by its owner
      // on purpose.
      Fail(EACCES);
    } else if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      Fail(errno);
    }
    if (!Ok()) return;
  }
  struct stat dir_st {};
  if (::stat(dir_.c_str(), &dir_st) != 0) {
    Fail(errno);
    return;
  }
  if (!S_ISDIR(dir_st.st_mode)) {
    Fail(ENOTDIR);
    return;
  }
  if (No_Write_Bit(dir_st)) {
    Fail(EACCES);
    return;
  }

  Hold_File_Size_Signal();
  holds_signal_ = true;

  const unsigned mode = exists ? (st.st_mode & 0777) : 0666;
  if (!(temp == Temp::Unnamed && Open_Unnamed(mode)) && Ok()) Open_Named(mode);
  if (!Ok()) return;
  if (exists) {
    // Keeping the owner works for root only; anyone else owns the new file.
    // The mode is set after the owner, which may clear set-id bits.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, st.st_uid, st.st_gid);
    }
    [[maybe_unused]] const int ignored = ::fchmod(fd_, st.st_mode & 07777);
  }
}

Safe_File::~Safe_File() {
  if (!committed_) Discard();
  if (holds_signal_) Release_File_Size_Signal();
}

std::string Safe_File::Next_Temp_Name() const {
  return dir_ + "/." + base_.substr(0, Temp_Base_Max) + std::string(Temp_Marker) +
         std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
}

// A file in the folder that no other process can reach: a kill before it is
// complete leaves nothing behind. False without an error where the file
// system or the system has no such files.
bool Safe_File::Open_Unnamed(unsigned mode) {
#ifdef O_TMPFILE
  const int fd = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(errno);
    return false;
  }
  // It gets its name through /proc when complete; without /proc it could
  // never get one.
  struct stat st {};
  if (::lstat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &st) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  unnamed_ = true;
  return true;
#else
  (void)mode;
  return false;
#endif
}

bool Safe_File::Open_Named(unsigned mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = Next_Temp_Name();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = name;
      return true;
    }
    if (errno != EEXIST && errno != EINTR) {
      Fail(errno);
      return false;
    }
  }
  Fail(EEXIST);
  return false;
}

// Gives the complete unnamed file a temporary name beside the target: a link
// cannot replace an existing file, the rename that follows can.
bool Safe_File::Name_Unnamed() {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = Next_Temp_Name();
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = name;
      unnamed_ = false;
      return true;
    }
    if (errno != EEXIST) {
      Fail(errno);
      return false;
    }
  }
  Fail(EEXIST);
  return false;
}

void Safe_File::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool Safe_File::Write(const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (Ok() && count > 0) {
    const ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno != EINTR) Fail(errno);
      continue;
    }
    if (n == 0) {
      Fail(EIO);
      break;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return Ok();
}

bool Safe_File::Commit() {
  if (committed_) return true;
  if (!Ok() || fd_ < 0) return false;
  bool done = ::fsync(fd_) == 0;
  if (!done) Fail(errno);
  if (done && unnamed_) done = Name_Unnamed();
  if (done) {
    const int fd = fd_;
    fd_ = -1;
    done = ::close(fd) == 0;
    if (!done) Fail(errno);
  }
  if (done) {
    done = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!done) Fail(errno);
  }
  if (!done) {
    Discard();
    return false;
  }
  committed_ = true;
  temp_.clear();
  // Makes the rename itself durable; a failure here loses nothing.
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

int Replace_File_Contents(const std::string& path, const std::string& bytes, Safe_File::Temp temp) {
  Safe_File file(path, temp);
  if (file.Ok() && file.Write(bytes.data(), bytes.size())) file.Commit();
  return file.Error();
}

std::string Save_Error_Text(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "Ordner nicht vorhanden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "Datenträger voll";
    case EFBIG: return "Datei zu groß für den Datenträger";
    case EROFS: return "Datenträger ist schreibgeschützt";
    case EISDIR: return "ein Ordner trägt diesen Namen";
    case ENAMETOOLONG: return "Name zu lang";
    case Safe_File_Not_Regular: return "keine gewöhnliche Datei";
    default: return "Systemfehler " + std::to_string(error) + ": " + std::strerror(error);
  }
}

int Remove_Stale_Temp_Files(const std::string& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return 0;
  }
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const auto pid = Temp_File_Process(e->d_name);
    if (!pid || *pid == ::getpid()) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A process that still runs may still be saving; one that we may not
    // signal runs as well.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}
