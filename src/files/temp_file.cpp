#include "files/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
#include <optional>
#include <random>

#include "files/files.h"

namespace {

// The target's name is cut so that the whole stays within the system's
// limit for a name.
constexpr std::string_view Temp_Marker = ".tmp-";
constexpr std::size_t Temp_Base_Max = 200;
constexpr int Name_Attempts = 100;
// Each swap of a give-back past the first follows another save of an
// editor's meanwhile; an editor saving without pause must not hold a save
// there for good.
constexpr int Give_Back_Swaps = 8;

// Starts at a random number, so that nobody can make the names this
// process will try next before it does.
std::atomic<unsigned long> temp_counter{[]() -> unsigned long {
  try {
    std::random_device random;
    return static_cast<unsigned long>(random()) & 0x7FFFFFFFul;
  } catch (const std::exception&) {
    return 0;
  }
}()};

std::string Next_Temp_Name(const std::string& base) {
  // append(), not "." + ...: false -Wrestrict of GCC 12 at -O3.
  std::string name(".");
  name.append(base, 0, Temp_Base_Max)
      .append(Temp_Marker)
      .append(std::to_string(::getpid()))
      .append("-")
      .append(std::to_string(temp_counter.fetch_add(1)));
  return name;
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

// Locks the file without waiting: 0, or the error (EWOULDBLOCK where
// somebody else holds its lock, another where the file system has none).
int Lock_At_Once(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Locks a new file without waiting: false when somebody else holds its
// lock already. A file system without locks gives none; a clean-up there
// cannot lock the file either, and leaves it.
bool Try_Lock(int fd) { return Lock_At_Once(fd) != EWOULDBLOCK; }

// Whether the name in the folder still leads to the open file.
bool Names(int dir, const std::string& name, int fd) {
  struct stat by_fd {};
  return ::fstat(fd, &by_fd) == 0 && by_fd.st_nlink > 0 && Names_File(dir, name, by_fd);
}

int Rename(int dir, const std::string& from, const std::string& to, unsigned flags = 0) {
  return ::renameat2(dir, from.c_str(), dir, to.c_str(), flags) == 0 ? 0 : errno;
}

// A file system that cannot swap two names says so in one of these ways.
bool No_Exchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

std::string Proc_Name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

Temp_File::~Temp_File() { Discard(); }

int Temp_File::Open(int dir, const std::string& base, unsigned mode, Temp_Kind kind) {
  Discard();
  dir_.Reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!dir_.Valid()) return errno;
  base_ = base;
#ifdef O_TMPFILE
  if (kind == Temp_Kind::Unnamed) {
    const int fd = Open_Retrying(dir_.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      // It gets its name through /proc when complete; without /proc it
      // could never get one.
      struct stat st {};
      if (::lstat(Proc_Name(fd).c_str(), &st) == 0 && Try_Lock(fd)) {
        fd_ = fd;
        unnamed_ = true;
        return 0;
      }
      ::close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return errno;
    }
  }
#else
  (void)kind;
#endif
  for (int attempt = 0; attempt < Name_Attempts; ++attempt) {
    const std::string name = Next_Temp_Name(base);
    const int fd = ::openat(dir_.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST && errno != EINTR) return errno;
      continue;
    }
    // A clean-up may have taken the file away between its creation and the
    // lock: only a name that still leads to the locked file is ours. One
    // that somebody else locked first is not used.
    const bool locked = Try_Lock(fd);
    const bool named = Names(dir_.Get(), name, fd);
    if (locked && named) {
      fd_ = fd;
      name_ = name;
      return 0;
    }
    if (named) ::unlinkat(dir_.Get(), name.c_str(), 0);
    ::close(fd);
  }
  return EEXIST;
}

// Gives the complete unnamed file a temporary name beside the target: a link
// cannot replace an existing file, the rename that follows can.
int Temp_File::Give_Name() {
  const std::string proc = Proc_Name(fd_);
  for (int attempt = 0; attempt < Name_Attempts; ++attempt) {
    const std::string name = Next_Temp_Name(base_);
    if (::linkat(AT_FDCWD, proc.c_str(), dir_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name_ = name;
      unnamed_ = false;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int Temp_File::Put_In_Place(const std::string& target) {
  if (fd_ < 0) return EBADF;
  const int dir = dir_.Get();
  if (unnamed_) {
    if (::linkat(AT_FDCWD, Proc_Name(fd_).c_str(), dir, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return errno;
    }
    unnamed_ = false;
    return 0;
  }
  int r = Rename(dir, name_, target, RENAME_NOREPLACE);
  // A file system that cannot refuse to replace: a link can.
  if (r == EINVAL || r == ENOSYS) {
    r = ::linkat(dir, name_.c_str(), dir, target.c_str(), 0) == 0 ? 0 : errno;
    if (r == 0) {
      ::unlinkat(dir, name_.c_str(), 0);
    } else if (r == EPERM || r == EOPNOTSUPP) {
      // Nor links (FAT): only looked at just before the rename.
      struct stat st {};
      if (Stat_At(dir, target, st) == 0) return EEXIST;
      r = Rename(dir, name_, target);
    }
  }
  if (r != 0) return r;
  name_.clear();
  return 0;
}

int Temp_File::Put_In_Place_Of(const std::string& target, const struct stat& old,
                               const std::function<bool()>& unchanged) {
  if (fd_ < 0) return EBADF;
  if (unnamed_) {
    if (const int e = Give_Name(); e != 0) return e;
  }
  const int dir = dir_.Get();
  struct stat written {};
  if (::fstat(fd_, &written) != 0) return errno;
  // Looked at first: a save of somebody else's since the lock was taken
  // (while this file was written and flushed), a new file renamed in place
  // or the old one written in place, is found without this file ever
  // standing in the target's place.
  struct stat now {};
  if (Stat_At(dir, target, now) != 0 || !Unchanged(now, old) || (unchanged && !unchanged())) {
    return ESTALE;
  }
  if (const int e = Rename(dir, name_, target, RENAME_EXCHANGE); e != 0) {
    if (!No_Exchange(e)) return e;
    // Without the swap (NFS, FAT) a save of somebody else's between the look
    // and the rename is still lost.
    if (const int r = Rename(dir, name_, target); r != 0) return r;
    name_.clear();
    return 0;
  }
  // The file that came out is the old one, unchanged but for the change
  // time the swap itself set: it goes, still locked by the save.
  if (Stat_At(dir, name_, now) == 0 && Unchanged(now, old, false) && (!unchanged || unchanged())) {
    ::unlinkat(dir, name_.c_str(), 0);
    name_.clear();
    return 0;
  }
  Give_Back(target, written);
  return ESTALE;
}

// Somebody else's file came out under the temporary name (or the old one,
// changed since it was read): it goes back in the target's place, and what
// the target held comes out. That is the file this save put there with its
// previous swap (this file, first), unchanged, which goes; or a newer save
// of theirs, made meanwhile by a rename or into that file, which is swapped
// back in in turn. Before each swap the target is looked at: where it no
// longer holds the file this save put there, a newer save of theirs is in
// place already, and the file under the temporary name, older, goes without
// a swap. Should they save at every swap until the bound runs out, the file
// under the temporary name is left there rather than removed. Should the
// system refuse the swap, their file is renamed back over the target;
// failing that too, it keeps the temporary name.
void Temp_File::Give_Back(const std::string& target, const struct stat& written) {
  const int dir = dir_.Get();
  // The file this save put in the target's place last, as it was then;
  // held open, so that no file made meanwhile can have its number.
  Unique_Fd held;
  struct stat put = written;
  const auto remove = [&] {
    ::unlinkat(dir, name_.c_str(), 0);
    name_.clear();
  };
  for (int swaps = 0; swaps < Give_Back_Swaps; ++swaps) {
    struct stat now {};
    if (Stat_At(dir, target, now) == 0 && !Unchanged(now, put, false)) return remove();
    Unique_Fd coming(Open_Retrying(dir, name_, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!coming.Valid() || Rename(dir, name_, target, RENAME_EXCHANGE) != 0) {
      [[maybe_unused]] const int ignored = Rename(dir, name_, target);
      name_.clear();
      return;
    }
    // As it stands in the target's place right after the swap: a write of
    // theirs into it, under way while it was out (they opened it before it
    // came out), may land between the look before the swap and the swap;
    // that write is part of it, not a newer save of theirs.
    struct stat placed {};
    const bool known = ::fstat(coming.Get(), &placed) == 0;
    // Unchanged but for the change time the swap itself set.
    if (Stat_At(dir, name_, now) == 0 && Unchanged(now, put, false)) return remove();
    // Nothing to compare the next look with: what came out is left.
    if (!known) break;
    held = std::move(coming);
    put = placed;
  }
  name_.clear();
}

void Temp_File::Discard() {
  if (!name_.empty() && dir_.Valid()) ::unlinkat(dir_.Get(), name_.c_str(), 0);
  name_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unnamed_ = false;
}

namespace {

// Whether a save may be at work on the target named name in the folder: its
// file is locked by somebody, or is no regular file that could be looked at.
// No file of that name is no save.
bool Target_Busy(int dir, const std::string& name) {
  struct stat st {};
  if (const int e = Stat_At(dir, name, st); e != 0) return e != ENOENT;
  if (!S_ISREG(st.st_mode)) return true;
  // Writable where it may be: on NFS the lock is a write lock.
  Unique_Fd fd(Open_Retrying(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    fd.Reset(Open_Retrying(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  return !fd.Valid() || Lock_At_Once(fd.Get()) != 0;
}

}  // namespace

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
    const std::string name = e->d_name;
    const auto target = Temp_File_Target(name);
    // A target's name cut to fit is not known whole.
    if (!target || target->size() >= Temp_Base_Max || !is_ours(*target)) continue;
    // Only a regular file is opened: opening a device may already do
    // something.
    struct stat by_name {};
    if (Stat_At(dfd, name, by_name) != 0 || !S_ISREG(by_name.st_mode)) continue;
    // Writable: on NFS the lock is a write lock. A file this user cannot
    // open so is left alone.
    const Unique_Fd fd(
        Open_Retrying(dfd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) continue;
    // A save still writing holds the file's lock, in whatever process,
    // namespace or machine it runs, and the name must still lead to the
    // file locked. A save that swapped an editor's file out of the
    // target's place, to give it back, holds the lock of the file then in
    // the target's place: while the target is locked, the file under a
    // temporary name may be somebody else's.
    struct stat by_fd {};
    if (::fstat(fd.Get(), &by_fd) != 0 || !S_ISREG(by_fd.st_mode) || Lock_At_Once(fd.Get()) != 0 ||
        !Names_File(dfd, name, by_fd) || Target_Busy(dfd, std::string(*target)) ||
        !Names_File(dfd, name, by_fd)) {
      continue;
    }
    if (::unlinkat(dfd, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}
