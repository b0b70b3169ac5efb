#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "files/files.h"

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

// The files whose lock a wait of this process gave up on, until a lock of
// the kind kept from it is had. A file is known by device and inode, and by
// its change time, so that a new file that reuses the inode number of one
// removed is waited for as any other.
struct Held_File {
  dev_t dev;
  ino_t ino;
  struct timespec changed;
  bool read_ran_out;
  bool save_ran_out;
  bool Is(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && changed.tv_sec == st.st_ctim.tv_sec &&
           changed.tv_nsec == st.st_ctim.tv_nsec;
  }
};

std::mutex held_mutex;
std::vector<Held_File> held_too_long;

struct Ran_Out {
  bool read = false;
  bool save = false;
};

Ran_Out Held_Too_Long(const struct stat& st) {
  const std::lock_guard<std::mutex> guard(held_mutex);
  for (const Held_File& h : held_too_long) {
    if (h.Is(st)) return {h.read_ran_out, h.save_ran_out};
  }
  return {};
}

// Records that a wait of this kind ran out on the file, or, with got, that
// a lock of this kind was had: a save's lock tells that nobody holds any,
// a read's only that nobody holds the exclusive one.
void Record(const struct stat& st, File_Lock::Kind kind, bool got) {
  const std::lock_guard<std::mutex> guard(held_mutex);
  auto it = std::find_if(held_too_long.begin(), held_too_long.end(),
                         [&](const Held_File& h) { return h.Is(st); });
  if (got) {
    if (it == held_too_long.end()) return;
    it->read_ran_out = false;
    if (kind == File_Lock::Kind::Exclusive) it->save_ran_out = false;
    if (!it->read_ran_out && !it->save_ran_out) held_too_long.erase(it);
    return;
  }
  if (it == held_too_long.end()) {
    it = held_too_long.insert(held_too_long.end(),
                              Held_File{st.st_dev, st.st_ino, st.st_ctim, false, false});
  }
  (kind == File_Lock::Kind::Exclusive ? it->save_ran_out : it->read_ran_out) = true;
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
  for (int attempt = 0;; ++attempt) {
    if (const int e = Locate(path, place_); e != 0) {
      error_ = e;
      return;
    }
    const int r = Open_Locked(kind, wait);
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

// Opens the file at the place as the kind of lock needs it: 0, Name_Moved,
// or the error. A file this user may read but not write is still opened for
// a save, and read: a save of the value it already holds changes nothing
// and succeeds. One it may only write is still saved.
int File_Lock::Open(Kind kind) {
  const int dir = place_.dir.Get();
  // Looked at (as the name was followed) before it is opened: opening a
  // device may already do something, and opening a pipe would wait for a
  // writer. The kernel's "files" report as regular ones; opening some of
  // them already does something. A link put in its place since is not
  // opened (O_NOFOLLOW).
  if (!place_.exists) return 0;
  const struct stat& by_name = place_.st;
  if (S_ISDIR(by_name.st_mode)) return EISDIR;
  if (!S_ISREG(by_name.st_mode) || On_Kernel_File_System(place_, by_name)) {
    return Safe_File_Not_Regular;
  }

  int fd = -1;
  if (kind == Kind::Exclusive) {
    fd = Open_Retrying(dir, place_.base, O_RDWR | Open_Flags);
    if (fd >= 0) {
      readable_ = writable_ = true;
    } else {
      write_error_ = errno;
      if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) {
        fd = Open_Retrying(dir, place_.base, O_RDONLY | Open_Flags);
        readable_ = fd >= 0;
        if (fd < 0 && errno == EACCES && write_error_ == EACCES) {
          fd = Open_Retrying(dir, place_.base, O_WRONLY | Open_Flags);
          writable_ = fd >= 0;
          if (fd >= 0) write_error_ = 0;
        }
      }
    }
  } else {
    fd = Open_Retrying(dir, place_.base, O_RDONLY | Open_Flags);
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
  return 0;
}

int File_Lock::Open_Locked(Kind kind, const Lock_Wait& wait) {
  Close();
  if (const int e = Open(kind); e != 0 || fd_ < 0) return e;

  const int operation = kind == Kind::Exclusive ? LOCK_EX : LOCK_SH;
  auto limit = wait.limit;
  bool looked_up = false;
  while (::flock(fd_, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // No locks on this file system (or, on NFS, none for a file not open
    // for writing): nothing to wait for.
    if (errno != EWOULDBLOCK) break;
    if (!looked_up) {
      looked_up = true;
      // A holder that outlasted a wait: a read does not wait for it again,
      // a save only as long as another instance's save takes.
      const Ran_Out ran_out = Held_Too_Long(st_);
      if (kind == Kind::Shared && (ran_out.read || ran_out.save)) return EWOULDBLOCK;
      if (kind == Kind::Exclusive && ran_out.save) limit = std::min(limit, After_Run_Out);
    }
    if (waited_ >= limit) {
      Record(st_, kind, false);
      return EWOULDBLOCK;
    }
    using std::chrono::milliseconds;
    const milliseconds step =
        std::min({std::max(milliseconds(1), waited_), milliseconds(50), limit - waited_});
    wait.sleep(step);
    waited_ += step;
  }
  Record(st_, kind, true);
  // The file as it is now that no save of this program changes it, and
  // still the one the name leads to.
  if (::fstat(fd_, &st_) != 0) return errno;
  if (st_.st_nlink == 0 || !Names_File(place_, st_)) {
    Close();
    return Name_Moved;
  }
  return 0;
}
