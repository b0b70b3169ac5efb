#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

// Error value (besides the errno values) for a file that is neither a
// regular file nor absent: a device, a pipe, a socket, a file of the
// kernel's own file systems.
inline constexpr int Safe_File_Not_Regular = -1;

// True when the name names a regular file (after symbolic links) that holds
// stored data. The empty name, a folder, a device, a pipe and the files of
// the kernel's own file systems (/proc, /sys, debugfs and their kind) name
// none: those are interfaces, not files, and reading some of them never ends.
bool Regular_File_Exists(const std::string& name);

// Opens such a file for reading: the descriptor, or -1 when the name names
// none or it cannot be opened. The opening itself never waits, and what was
// opened is tested again, so a name changed in between cannot slip a pipe
// or a kernel file past the test.
int Open_Regular_File(const std::string& name);

// open(2) with flags, started again when a signal interrupts it: the
// descriptor, or -1 with errno set. With a folder's descriptor, the name is
// taken in that folder (openat).
int Open_Retrying(const std::string& name, int flags);
int Open_Retrying(int dir, const std::string& name, int flags, mode_t mode = 0);

// Whether two status readings are of one file (device and inode).
bool Same_File(const struct stat& a, const struct stat& b);

// Whether a file is the one of an earlier status reading and unchanged
// since: the same file, its size, its modification time and, with_ctime,
// its change time (which a rename of the file changes too). A program that
// writes the file in place (an editor that truncates it and writes it
// again) changes them.
bool Unchanged(const struct stat& now, const struct stat& then, bool with_ctime = true);

// Whether the open file (or folder) lies on one of the kernel's own file
// systems: its "files" are the running system's settings, and writing one
// changes the system.
bool On_Kernel_File_System(int fd);

// An open descriptor, closed with the object.
class Unique_Fd {
 public:
  Unique_Fd() = default;
  explicit Unique_Fd(int fd) : fd_(fd) {}
  ~Unique_Fd() { Reset(); }
  Unique_Fd(Unique_Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Unique_Fd& operator=(Unique_Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Unique_Fd(const Unique_Fd&) = delete;
  Unique_Fd& operator=(const Unique_Fd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where a name leads: the folder its last part stands in, held open, and
// that last part. Everything a save or a lock does on the file goes through
// the open folder, so that a link swapped into the name later, at whatever
// part, leads it nowhere else.
struct File_Place {
  Unique_Fd dir;  // opened with O_PATH
  std::string base;
  // What stood there when the name was followed to it, never a link (that
  // was followed): whether anything did, and its status.
  bool exists = false;
  struct stat st {};
};

// Finds where a name leads, one part at a time on folders held open:
// symbolic links are followed at every part, its folders and its end, each
// only where the rule for shared folders lets this user follow it
// (May_Follow_Link), and a link pointing nowhere leads to the name it points
// to. A folder that waits to be mounted (autofs, a systemd automount, NFS
// under /net) is mounted on the way, as any open of a name mounts it. The
// links of /proc (/proc/PID/root, /proc/PID/cwd, /proc/PID/fd/N) are
// followed by the kernel, as a name handed to it would be: their text is a
// name in another process's view, not where they lead; at the end of a
// name, such a link leading to a file leads to no place a new file could be
// put (Safe_File_Not_Regular). Every other link is followed by its text.
// 0, or the error: ENOENT or ENOTDIR for a folder that is not there, ELOOP for a loop of links,
// EACCES for a link the rule does not follow, ENAMETOOLONG for a name the system takes from nobody
// (PATH_MAX bytes or more), so that what a save can reach a read can reach too.
int Locate(const std::string& path, File_Place& out);

// The status of a name in an open folder (or at its place), the name itself
// and not a link's target: 0 or the error.
int Stat_At(int dir, const std::string& name, struct stat& out);
int Stat_At(const File_Place& place, struct stat& out);

// Whether the name in the open folder (or the place) leads to that file
// (device and inode) now.
bool Names_File(int dir, const std::string& name, const struct stat& file);
bool Names_File(const File_Place& place, const struct stat& file);

// Whether the file at the place, whose status file is, lies on one of the
// kernel's own file systems. Told without opening the file where it is on
// its folder's device: opening some of them already does something.
bool On_Kernel_File_System(const File_Place& place, const struct stat& file);

// The kernel's rule for links in shared folders (fs.protected_symlinks),
// whether or not the system has it switched on: in a folder that everyone
// may write and that has the sticky bit (/tmp), a link is followed only when
// it belongs to the follower or to the folder's owner. Anybody else's link
// there may have been planted to lead a save to a file or a folder of the
// follower's. folder and link are the status of the folder and of the link
// itself (lstat).
bool May_Follow_Link(const struct stat& folder, const struct stat& link);

// The folder of the running program, as the bytes the file system holds,
// without a trailing slash; the empty text when the system cannot tell.
std::string Executable_Dir();
