#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"

namespace {

// Open_Locked's answer when the name led to another file than the one
// locked, or to none any more: another save put a new file in its place.
constexpr int Name_Moved = -1000;
// A name that keeps changing under every attempt is given up on.
constexpr int Attempts = 1000;

constexpr int Open_Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::mutex pause_mutex;
std::function<void(std::chrono::milliseconds)> lock_pause;

void Pause(std::chrono::milliseconds time) {
  std::function<void(std::chrono::milliseconds)> pause;
  {
    const std::lock_guard<std::mutex> guard(pause_mutex);
    pause = lock_pause;
  }
  if (pause) {
    pause(time);
  } else {
    std::this_thread::sleep_for(time);
  }
}

// The files whose lock a wait of this process gave up on, until the holder
// lets go. A file is known by device and inode, and by its change time, so
// that a new file that reuses the inode number of one removed is waited for
// as any other.
struct Held_File {
  dev_t dev;
  ino_t ino;
  struct timespec changed;
  bool operator==(const Held_File& o) const {
    return dev == o.dev && ino == o.ino && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::mutex held_mutex;
std::vector<Held_File> held_too_long;

Held_File Held(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_ctim}; }

bool Held_Too_Long(const struct stat& st) {
  const std::lock_guard<std::mutex> guard(held_mutex);
  return std::find(held_too_long.begin(), held_too_long.end(), Held(st)) != held_too_long.end();
}

void Set_Held_Too_Long(const struct stat& st, bool held) {
  const std::lock_guard<std::mutex> guard(held_mutex);
  const auto it = std::find(held_too_long.begin(), held_too_long.end(), Held(st));
  if (held && it == held_too_long.end()) held_too_long.push_back(Held(st));
  if (!held && it != held_too_long.end()) held_too_long.erase(it);
}

}  // namespace

void Set_Lock_Pause(std::function<void(std::chrono::milliseconds)> pause) {
  const std::lock_guard<std::mutex> guard(pause_mutex);
  lock_pause = std::move(pause);
}

Lock_Wait File_Lock::Default_Wait(Kind kind) {
  using std::chrono::milliseconds;
  return {kind == Kind::Exclusive ? milliseconds(10000) : milliseconds(2000), Pause};
}

File_Lock::File_Lock(const std::string& path, Kind kind)
    : File_Lock(path, kind, Default_Wait(kind)) {}

File_Lock::File_Lock(const std::string& path, Kind kind, const Lock_Wait& wait) {
  std::chrono::milliseconds waited{0};
  for (int attempt = 0;; ++attempt) {
    if (const int e = Resolve_Links(path, target_); e != 0) {
      error_ = e;
      return;
    }
    const int r = Open_Locked(kind, wait, waited);
    if (r == Name_Moved && attempt < Attempts) continue;
    error_ = r == Name_Moved ? EWOULDBLOCK : r;
    if (error_ != 0 && error_ != EWOULDBLOCK) Close();
    return;
  }
}

File_Lock::~File_Lock() { Close(); }

void File_Lock::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  readable_ = writable_ = false;
  write_error_ = 0;
}

int File_Lock::Open_Locked(Kind kind, const Lock_Wait& wait, std::chrono::milliseconds& waited) {
  Close();
  // Looked at before it is opened: opening a device may already do
  // something, and opening a pipe would wait for a writer.
  struct stat by_name {};
  if (::lstat(target_.c_str(), &by_name) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(by_name.st_mode)) return Name_Moved;
  if (S_ISDIR(by_name.st_mode)) return EISDIR;
  // The kernel's "files" report as regular ones; opening some of them
  // already does something.
  if (!S_ISREG(by_name.st_mode) || On_Kernel_File_System(target_)) return Safe_File_Not_Regular;

  int fd = -1;
  if (kind == Kind::Exclusive) {
    fd = Open_Retrying(target_, O_RDWR | Open_Flags);
    if (fd >= 0) {
      readable_ = writable_ = true;
    } else {
      // A file this user may read but not write is still locked and read:
      // a save of the value it already holds changes nothing and succeeds.
      // One it may only write is still saved.
      write_error_ = errno;
      if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) {
        fd = Open_Retrying(target_, O_RDONLY | Open_Flags);
        readable_ = fd >= 0;
        if (fd < 0 && errno == EACCES && write_error_ == EACCES) {
          fd = Open_Retrying(target_, O_WRONLY | Open_Flags);
          writable_ = fd >= 0;
          if (fd >= 0) write_error_ = 0;
        }
      }
    }
  } else {
    fd = Open_Retrying(target_, O_RDONLY | Open_Flags);
    readable_ = fd >= 0;
  }
  if (fd < 0) {
    const int e = errno;
    Close();
    return e == ENOENT || e == ELOOP ? Name_Moved : e;
  }
  fd_ = fd;
  if (::fstat(fd_, &st_) != 0) return errno;
  if (!S_ISREG(st_.st_mode) || On_Kernel_File_System(fd_)) return Safe_File_Not_Regular;

  const int operation = kind == Kind::Exclusive ? LOCK_EX : LOCK_SH;
  bool looked_up = false;
  while (::flock(fd_, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // No locks on this file system (or, on NFS, none for a file not open
    // for writing): nothing to wait for.
    if (errno != EWOULDBLOCK) break;
    // A holder that outlasted one wait is not waited for again.
    if (!looked_up && Held_Too_Long(st_)) return EWOULDBLOCK;
    looked_up = true;
    if (waited >= wait.limit) {
      Set_Held_Too_Long(st_, true);
      return EWOULDBLOCK;
    }
    using std::chrono::milliseconds;
    const milliseconds step =
        std::min({std::max(milliseconds(1), waited), milliseconds(50), wait.limit - waited});
    wait.sleep(step);
    waited += step;
  }
  Set_Held_Too_Long(st_, false);
  // The file as it is now that no save of this program changes it, and
  // still the one the name leads to.
  if (::fstat(fd_, &st_) != 0) return errno;
  if (st_.st_nlink == 0 || !Names_File(target_, st_)) {
    Close();
    return Name_Moved;
  }
  return 0;
}
