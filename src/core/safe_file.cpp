#include "core/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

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

// The whole text as a number written the way std::to_string writes it: no
// sign, no leading zero, not above max.
std::optional<unsigned long long> Canonical_Number(std::string_view text, unsigned long long max) {
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return std::nullopt;
  unsigned long long value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(ch - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The target's name in the name of a temporary file exactly as
// Next_Temp_Name makes it; nothing for any other name.
std::optional<std::string_view> Temp_File_Target(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const std::size_t marker = name.rfind(Temp_Marker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const std::string_view base = name.substr(1, marker - 1);
  if (base.size() > Temp_Base_Max) return std::nullopt;
  const std::string_view rest = name.substr(marker + Temp_Marker.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = Canonical_Number(rest.substr(0, dash), INT_MAX);
  if (!pid || *pid == 0) return std::nullopt;
  if (!Canonical_Number(rest.substr(dash + 1), ULONG_MAX)) return std::nullopt;
  return base;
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

// Locks a temporary file for as long as it is written. A file system without
// locks gets none; a clean-up there cannot lock the file either, and leaves
// it.
void Lock_Temp(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// --- Extended attributes -------------------------------------------------

constexpr const char* Acl_Attribute = "system.posix_acl_access";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Reads what list or get (the path or the descriptor variant of listxattr or
// getxattr) give; a size that changed in between is read again.
template <typename Read>
bool Read_Sized(Read read, std::string& out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t n = read(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Every extended attribute of a file, sorted by name; false when one cannot
// be read (user.* needs read permission). A file system without attributes
// has none.
template <typename List, typename Get>
bool Read_Attributes(List list, Get get, Attributes& out) {
  out.clear();
  std::string names;
  if (!Read_Sized(list, names)) return errno == ENOTSUP;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name.empty()) continue;
    std::string value;
    if (!Read_Sized([&](void* p, std::size_t n) { return get(name.c_str(), p, n); }, value)) {
      if (errno == ENODATA) continue;  // removed in between
      return false;
    }
    out.emplace_back(name, std::move(value));
  }
  std::sort(out.begin(), out.end());
  return true;
}

bool Path_Attributes(const std::string& path, Attributes& out) {
  return Read_Attributes(
      [&](void* p, std::size_t n) { return ::listxattr(path.c_str(), static_cast<char*>(p), n); },
      [&](const char* name, void* p, std::size_t n) {
        return ::getxattr(path.c_str(), name, p, n);
      },
      out);
}

bool Fd_Attributes(int fd, Attributes& out) {
  return Read_Attributes(
      [&](void* p, std::size_t n) { return ::flistxattr(fd, static_cast<char*>(p), n); },
      [&](const char* name, void* p, std::size_t n) { return ::fgetxattr(fd, name, p, n); }, out);
}

const std::string* Find_Attribute(const Attributes& attributes, std::string_view name) {
  for (const auto& [n, v] : attributes) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Gives the file exactly these attributes: those it got that the old file
// lacks (an ACL inherited from the folder's default ACL) go, the others are
// set unless they already hold the value (a security label).
bool Set_Attributes(int fd, const Attributes& wanted) {
  Attributes has;
  if (!Fd_Attributes(fd, has)) return false;
  for (const auto& [name, value] : has) {
    if (Find_Attribute(wanted, name) == nullptr && ::fremovexattr(fd, name.c_str()) != 0) {
      return false;
    }
  }
  for (const auto& [name, value] : wanted) {
    const std::string* now = Find_Attribute(has, name);
    if (now != nullptr && *now == value) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return Fd_Attributes(fd, has) && has == wanted;
}

// --- Who may use the file ------------------------------------------------

bool In_Groups(gid_t gid, const std::vector<gid_t>& groups) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The groups of a user as the system lists them; none for a user it does not
// know.
std::vector<gid_t> Groups_Of(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 22)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return {};
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      return groups;
    }
    groups.resize(static_cast<std::size_t>(std::max(n, static_cast<int>(groups.size()) * 2)));
  }
  return {};
}

std::vector<gid_t> Own_Groups() {
  std::vector<gid_t> groups{::getegid()};
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, more.data());
    if (got > 0) groups.insert(groups.end(), more.begin(), more.begin() + got);
  }
  return groups;
}

// Whether the old owner and this user can still read and write what they
// could when the new file belongs to this user instead.
bool Owner_Change_Keeps_Access(const struct stat& old, const Attributes& attributes) {
  const std::string* acl_value = Find_Attribute(attributes, Acl_Attribute);
  const std::string_view acl = acl_value != nullptr ? std::string_view(*acl_value) : "";
  const uid_t self = ::geteuid();
  const struct {
    uid_t uid;
    std::vector<gid_t> groups;
  } people[] = {{old.st_uid, Groups_Of(old.st_uid)}, {self, Own_Groups()}};
  for (const auto& p : people) {
    // Root's access never came from owning the file: a file an installer
    // left to root may become the saving operator's.
    if (p.uid == 0) continue;
    const auto before = File_Access(p.uid, p.groups, old.st_uid, old.st_gid, old.st_mode, acl);
    const auto after = File_Access(p.uid, p.groups, self, old.st_gid, old.st_mode, acl);
    if (!before || !after) return false;
    const unsigned needed = *before & 6u;
    if ((*after & needed) != needed) return false;
  }
  return true;
}

std::uint32_t Little_Endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

}  // namespace

std::optional<unsigned> File_Access(uid_t user, const std::vector<gid_t>& groups, uid_t owner,
                                    gid_t group, mode_t mode, std::string_view acl) {
  if (acl.empty()) {
    if (user == owner) return (mode >> 6) & 7u;
    if (In_Groups(group, groups)) return (mode >> 3) & 7u;
    return mode & 7u;
  }
  // The attribute's layout: a 4-byte version (2), then entries of a 2-byte
  // tag, 2-byte permissions and a 4-byte id, all little-endian.
  enum : std::uint32_t {
    User_Obj = 0x01,
    Named_User = 0x02,
    Group_Obj = 0x04,
    Named_Group = 0x08,
    Mask = 0x10,
    Other = 0x20
  };
  constexpr std::size_t Header = 4, Entry = 8;
  if (acl.size() < Header + Entry || (acl.size() - Header) % Entry != 0 ||
      Little_Endian(acl, 0, 4) != 2) {
    return std::nullopt;
  }
  std::optional<unsigned> as_owner, as_named_user, other;
  unsigned mask = 7, group_perms = 0;
  bool group_matched = false;
  for (std::size_t at = Header; at < acl.size(); at += Entry) {
    const std::uint32_t tag = Little_Endian(acl, at, 2);
    const unsigned perms = Little_Endian(acl, at + 2, 2) & 7u;
    const std::uint32_t id = Little_Endian(acl, at + 4, 4);
    switch (tag) {
      case User_Obj: as_owner = perms; break;
      case Named_User:
        if (id == user) as_named_user = perms;
        break;
      case Group_Obj:
      case Named_Group:
        if (In_Groups(tag == Group_Obj ? group : static_cast<gid_t>(id), groups)) {
          group_matched = true;
          group_perms |= perms;
        }
        break;
      case Mask: mask = perms; break;
      case Other: other = perms; break;
      default: return std::nullopt;
    }
  }
  if (!as_owner || !other) return std::nullopt;
  if (user == owner) return *as_owner;
  if (as_named_user) return *as_named_user & mask;
  if (group_matched) return group_perms & mask;
  return *other;
}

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
  // A file with other names keeps them only when written in place.
  if (!exists || st.st_nlink == 1) {
    if (!(temp == Temp::Unnamed && Open_Unnamed(mode)) && Ok()) Open_Named(mode);
    if (!Ok() || !exists || Carry_Over(st)) return;
    Discard();
  }
  in_place_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
}

// Makes the new file the old one's equal for everyone who uses it; false
// where this user cannot, and the file is then to be written in place.
bool Safe_File::Carry_Over(const struct stat& old) {
  Attributes attributes;
  if (!Path_Attributes(target_, attributes)) return false;
  struct stat now {};
  if (::fstat(fd_, &now) != 0) return false;
  // Root may keep the owner; anyone else may give the file a group of their
  // own, and owns it.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd_, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid &&
      ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
    return false;
  }
  // After the owner, which may clear set-id bits.
  if (::fchmod(fd_, old.st_mode & 07777) != 0) return false;
  if (!Set_Attributes(fd_, attributes)) return false;
  // The system may have dropped a set-id bit it did not allow.
  if (::fstat(fd_, &now) != 0 || now.st_gid != old.st_gid ||
      (now.st_mode & 07777) != (old.st_mode & 07777)) {
    return false;
  }
  return now.st_uid == old.st_uid ||
         (now.st_uid == ::geteuid() && Owner_Change_Keeps_Access(old, attributes));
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
  // Locked before it has a name.
  Lock_Temp(fd);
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
    if (fd < 0) {
      if (errno != EEXIST && errno != EINTR) {
        Fail(errno);
        return false;
      }
      continue;
    }
    // A clean-up may have taken the file away between its creation and the
    // lock: only a name that still leads to the locked file is ours.
    Lock_Temp(fd);
    struct stat by_fd {
    }, by_name{};
    if (::fstat(fd, &by_fd) == 0 && by_fd.st_nlink > 0 && ::lstat(name.c_str(), &by_name) == 0 &&
        by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino) {
      fd_ = fd;
      temp_ = name;
      return true;
    }
    ::close(fd);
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

// Removes the temporary file's name while it is still locked.
void Safe_File::Discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unnamed_ = false;
}

bool Safe_File::Write(const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  if (in_place_) {
    if (!Ok()) return false;
    try {
      contents_.append(p, count);
    } catch (const std::bad_alloc&) {
      Fail(ENOMEM);
    } catch (const std::length_error&) {
      Fail(ENOMEM);
    }
    return Ok();
  }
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
  if (!Ok()) return false;
  if (in_place_) {
    committed_ = Commit_In_Place();
    return committed_;
  }
  if (fd_ < 0) return false;
  // fsync reports the write errors; the file stays open, and so locked,
  // until it has its place.
  bool done = ::fsync(fd_) == 0;
  if (!done) Fail(errno);
  if (done && unnamed_) done = Name_Unnamed();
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
  ::close(fd_);
  fd_ = -1;
  // Makes the rename itself durable; a failure here loses nothing.
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// Writes the new contents into the file itself. The space is reserved first,
// so that a full disk or a size limit fails before any byte changes.
bool Safe_File::Commit_In_Place() {
  const int fd = ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Fail(errno);
  } else if (st.st_dev != dev_ || st.st_ino != ino_) {
    // Another save replaced the file since it was examined.
    Fail(ESTALE);
  }
  const off_t size = static_cast<off_t>(contents_.size());
  if (Ok() && size > 0) {
    int r;
    while ((r = ::fallocate(fd, 0, 0, size)) != 0 && errno == EINTR) {
    }
    // A file system that cannot reserve space says so in one of these ways.
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      Fail(errno);
      // A reservation that failed half way may have lengthened the file.
      [[maybe_unused]] const int ignored = ::ftruncate(fd, st.st_size);
    }
  }
  for (off_t done = 0; Ok() && done < size;) {
    const ssize_t n =
        ::pwrite(fd, contents_.data() + done, static_cast<std::size_t>(size - done), done);
    if (n < 0) {
      if (errno != EINTR) Fail(errno);
    } else if (n == 0) {
      Fail(EIO);
    } else {
      done += n;
    }
  }
  if (Ok() && ::ftruncate(fd, size) != 0) Fail(errno);
  if (Ok() && ::fsync(fd) != 0) Fail(errno);
  if (::close(fd) != 0) Fail(errno);
  return Ok();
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

int Remove_Stale_Temp_Files(const std::string& folder,
                            const std::function<bool(std::string_view name)>& is_ours) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return 0;
  }
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const auto target = Temp_File_Target(e->d_name);
    if (!target || !is_ours(*target)) continue;
    // Only a regular file is opened: opening a device may already do
    // something.
    struct stat by_name {};
    if (::fstatat(dfd, e->d_name, &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(by_name.st_mode)) {
      continue;
    }
    // Writable: on NFS the lock is a write lock. A file this user cannot
    // open so is left alone.
    const int fd =
        ::openat(dfd, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // A save still writing holds the lock, in whatever process, namespace
    // or machine it runs. The name must still lead to the file locked.
    struct stat by_fd {};
    if (::fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, e->d_name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino &&
        ::unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}
