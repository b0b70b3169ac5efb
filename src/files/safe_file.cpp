#include "files/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_access.h"
#include "files/files.h"

namespace {

bool No_Write_Bit(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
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

// Where no new file can be made beside the target, though the target
// itself may be written; EEXIST where every temporary name tried was taken
// (by somebody else, in a shared folder).
bool Creation_Refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EEXIST;
}

// Where the system refuses to rename over the target, though it may be
// written: a sticky folder, a file mounted on its own, another file system;
// or no temporary name could be had for the rename.
bool Rename_Refused(int error) {
  return error == EACCES || error == EPERM || error == EBUSY || error == EXDEV || error == EEXIST;
}

// 0 or the error; written counts the bytes that went in.
int Write_All(int fd, std::string_view bytes, off_t at, std::size_t* written = nullptr) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
    if (written != nullptr) *written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Cuts a file back to the size it had; a failure here is not the save's
// error, which is already known.
void Cut_Back(int fd, off_t size) { [[maybe_unused]] const int ignored = ::ftruncate(fd, size); }

// Makes a rename durable; a failure here loses nothing. The folder's own
// descriptor is only a place (O_PATH), which cannot be flushed.
void Sync_Folder(int dir) {
  const Unique_Fd folder(Open_Retrying(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) ::fsync(folder.Get());
}

// --- Space on file systems that copy on write -----------------------------

// File systems that never overwrite a block where it is: every byte
// written, in place or not, takes new space until the old block is freed.
constexpr std::uint32_t Btrfs = 0x9123683E;
constexpr std::uint32_t Zfs = 0x2fc12fc1;
constexpr std::array<std::uint32_t, 4> Copy_On_Write = {
    Btrfs,
    0xca451a4e,  // bcachefs
    Zfs,
    0x3434,  // NILFS2
};
// A container's file system: it has its upper layer's space, and does not
// tell that layer's kind.
constexpr std::uint32_t Overlay = 0x794c7630;
constexpr std::uint32_t Sysfs = 0x62656572;

// A small file of the kernel's read whole from its descriptor; false where
// it cannot be.
bool Read_Kernel_Text(int fd, std::string& out) {
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > (1u << 20)) return false;
  }
}

bool Read_Kernel_Text(const std::string& name, std::string& out) {
  const Unique_Fd fd(Open_Retrying(name, O_RDONLY | O_CLOEXEC));
  return fd.Valid() && Read_Kernel_Text(fd.Get(), out);
}

// The number at the start of text (after blanks), as the kernel writes
// its counters.
std::optional<std::uint64_t> Leading_Number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') break;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The pages the system holds written but not yet on the disk, or on their
// way there, for every file system: Dirty and Writeback of /proc/meminfo.
std::optional<std::uint64_t> Unwritten_Pages() {
  std::string text;
  if (!Read_Kernel_Text("/proc/meminfo", text)) return std::nullopt;
  std::uint64_t sum = 0;
  for (const std::string_view key : {"\nDirty:", "\nWriteback:"}) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const auto kib = Leading_Number(std::string_view(text).substr(at + key.size()));
    if (!kib || *kib > (UINT64_MAX >> 12)) return std::nullopt;
    sum += *kib << 10;
  }
  return sum;
}

// A folder or file of /sys as the save found it. Only what is on sysfs
// itself is the kernel's word: a container's runtime may hide a part of
// /sys under an empty tmpfs, which would tell of no disk at all. So each
// part is opened in its folder, without following a link, and kept only
// where the descriptor opened is on sysfs (no name is looked at twice); a
// part that is not there counts as empty only where its folder was on
// sysfs. Neither open nor absent: it cannot be read.
struct Sys_Part {
  Unique_Fd fd;
  bool absent = false;
};

Sys_Part Sys_Part_Checked(int fd) {
  Sys_Part out;
  out.fd = Unique_Fd(fd);
  struct statfs fs {};
  if (out.fd.Valid() &&
      (::fstatfs(out.fd.Get(), &fs) != 0 || static_cast<std::uint32_t>(fs.f_type) != Sysfs)) {
    out.fd.Reset();
  }
  return out;
}

// The part name in folder, a folder unless file; absent where folder is
// absent, and unreadable where folder cannot be read.
Sys_Part Open_Sys_Part(const Sys_Part& folder, const std::string& name, bool file = false) {
  if (!folder.fd.Valid()) {
    Sys_Part out;
    out.absent = folder.absent;
    return out;
  }
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (file ? 0 : O_DIRECTORY);
  const int fd = Open_Retrying(folder.fd.Get(), name, flags);
  const bool absent = fd < 0 && errno == ENOENT;
  Sys_Part out = Sys_Part_Checked(fd);
  out.absent = absent;
  return out;
}

// The folder down the path of parts from /sys, which is never absent.
Sys_Part Open_Sys(std::initializer_list<std::string> parts) {
  Sys_Part at = Sys_Part_Checked(Open_Retrying("/sys", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : parts) at = Open_Sys_Part(at, part);
  return at;
}

std::optional<std::uint64_t> Sys_Number(const Sys_Part& folder, const std::string& name) {
  const Sys_Part file = Open_Sys_Part(folder, name, true);
  std::string text;
  if (!file.fd.Valid() || !Read_Kernel_Text(file.fd.Get(), text)) return std::nullopt;
  return Leading_Number(text);
}

// The names in an open folder, "." and ".." left out; no answer where it
// cannot be read. The folder is closed.
std::optional<std::vector<std::string>> Names_In(DIR* d) {
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  const bool read = errno == 0;
  ::closedir(d);
  if (!read) return std::nullopt;
  return names;
}

// The names in a folder of /sys; nothing where the folder is absent, and
// no answer where it cannot be read.
std::optional<std::vector<std::string>> Sys_Names(const Sys_Part& folder) {
  if (!folder.fd.Valid()) {
    if (folder.absent) return std::vector<std::string>{};
    return std::nullopt;
  }
  // The stream takes a descriptor of its own; folder keeps its.
  const int fd = ::fcntl(folder.fd.Get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  return Names_In(d);
}

// The same for a folder of /proc.
std::optional<std::vector<std::string>> Proc_Names(const std::string& name) {
  DIR* d = ::opendir(name.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::nullopt;
  }
  return Names_In(d);
}

// What btrfs has promised to data written but not yet counted as used:
// the reservations of data still in memory (bytes_may_use) and of space
// handed out but not yet booked (bytes_reserved), of its data (or, where
// data and metadata share their block groups, mixed) space, from the file
// system's folder of /sys/fs/btrfs. Its free space counts neither, until a
// flush books them.
std::optional<std::uint64_t> Btrfs_Uncounted(const Sys_Part& disk) {
  const Sys_Part space = Open_Sys_Part(disk, "allocation");
  for (const char* kind : {"data", "mixed"}) {
    const Sys_Part folder = Open_Sys_Part(space, kind);
    if (folder.absent) continue;
    const auto may_use = Sys_Number(folder, "bytes_may_use");
    const auto reserved = Sys_Number(folder, "bytes_reserved");
    if (!may_use || !reserved || *may_use > UINT64_MAX / 2 || *reserved > UINT64_MAX / 2) {
      return std::nullopt;
    }
    return *may_use + *reserved;
  }
  return std::nullopt;
}

// ZFS keeps its unwritten data out of the system's pages, up to a limit of
// its own per pool; zfs is the module's folder, /sys/module/zfs.
std::optional<std::uint64_t> Zfs_Dirty_Limit(const Sys_Part& zfs) {
  return Sys_Number(Open_Sys_Part(zfs, "parameters"), "zfs_dirty_data_max");
}

// The most a file system may hold written but not yet counted in the free
// space it reports; nothing where that is not known.
std::optional<std::uint64_t> Uncounted(int fd, std::uint32_t type) {
  if (type == Btrfs) {
    const std::string uuid = Btrfs_Uuid(fd);
    return uuid.empty() ? std::nullopt : Btrfs_Uncounted(Open_Sys({"fs", "btrfs", uuid}));
  }
  if (type == Zfs) return Zfs_Dirty_Limit(Open_Sys({"module", "zfs"}));
  return Unwritten_Pages();
}

// The tests' choice of the disks an overlay's room is judged by
// (Set_Copying_Disks_Counted).
std::mutex counted_mutex;
std::optional<std::vector<std::string>> counted_btrfs;

// What may lie under an overlay: the file systems that copy on write
// mounted anywhere on this system, as /sys tells, whatever the mounts this
// process sees (an overlay's upper layer is mounted in the host's view).
struct Copying_Disks {
  bool any = false;
  // What they hold not yet counted, all together; nothing where some
  // cannot tell or /sys cannot be read.
  std::optional<std::uint64_t> uncounted;
};

Copying_Disks Copying_Disks_Mounted() {
  // Where the tests chose the btrfs disks that count, no other disk does.
  std::optional<std::vector<std::string>> only;
  {
    const std::lock_guard<std::mutex> guard(counted_mutex);
    only = counted_btrfs;
  }
  const auto counts = [&](const std::string& btrfs_uuid) {
    return !only || std::find(only->begin(), only->end(), btrfs_uuid) != only->end();
  };
  Copying_Disks out;
  // Until /sys has shown otherwise.
  out.any = true;
  const Sys_Part sys = Open_Sys({});
  const Sys_Part fs = Open_Sys_Part(sys, "fs");
  const Sys_Part btrfs_folder = Open_Sys_Part(fs, "btrfs");
  const auto btrfs = Sys_Names(btrfs_folder);
  const auto bcachefs = Sys_Names(Open_Sys_Part(fs, "bcachefs"));
  const auto nilfs = Sys_Names(Open_Sys_Part(fs, "nilfs2"));
  const Sys_Part zfs = Open_Sys_Part(Open_Sys_Part(sys, "module"), "zfs");
  if (!sys.fd.Valid() || !btrfs || !bcachefs || !nilfs || (!zfs.fd.Valid() && !zfs.absent)) {
    return out;
  }
  out.any = false;
  // Besides a folder for each file system, the module's own: "features"
  // (btrfs, NILFS2), others of bcachefs's.
  const auto is_uuid = [](const std::string& n) { return n.size() == 36 && n[8] == '-'; };
  std::uint64_t sum = 0;
  bool known = true;
  for (const auto& name : *btrfs) {
    if (!is_uuid(name) || !counts(name)) continue;
    out.any = true;
    const auto n = Btrfs_Uncounted(Open_Sys_Part(btrfs_folder, name));
    if (!n || *n > UINT64_MAX / 4 - sum) return out;
    sum += *n;
  }
  // Neither says what it has not counted.
  for (const auto& name : *bcachefs) {
    if (is_uuid(name) && !only) {
      out.any = true;
      known = false;
    }
  }
  for (const auto& name : *nilfs) {
    if (name != "features" && !only) {
      out.any = true;
      known = false;
    }
  }
  if (zfs.fd.Valid() && !only) {
    const auto zfs_pools = Proc_Names("/proc/spl/kstat/zfs");
    const auto limit = Zfs_Dirty_Limit(zfs);
    if (!zfs_pools || !limit) {
      out.any = true;
      return out;
    }
    for (const auto& pool : *zfs_pools) {
      struct stat st {};
      if (::stat(("/proc/spl/kstat/zfs/" + pool).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        continue;
      }
      out.any = true;
      if (*limit > UINT64_MAX / 4 - sum) return out;
      sum += *limit;
    }
  }
  if (known) out.uncounted = sum;
  return out;
}

// The space btrfs needs besides the data itself. Its metadata comes out of
// the data's space where both share their block groups (small file
// systems made with --mixed), and then the global reserve, its metadata's
// emergency pool, is never given to data: measured, a write needed the
// reserve and up to 420 KiB more. Otherwise the data's space is its own,
// and a write needed no more than the data rounded up to blocks.
std::uint64_t Btrfs_Margin(int fd) {
  constexpr std::uint64_t Unknown = 8u << 20;
  constexpr std::size_t Slots = 16;
  // The ioctl's header and its slots, as the kernel lays them out.
  union {
    btrfs_ioctl_space_args args;
    char bytes[sizeof(btrfs_ioctl_space_args) + Slots * sizeof(btrfs_ioctl_space_info)];
  } spaces{};
  spaces.args.space_slots = Slots;
  if (::ioctl(fd, BTRFS_IOC_SPACE_INFO, &spaces) != 0) return Unknown;
  const auto* space = reinterpret_cast<const btrfs_ioctl_space_info*>(
      spaces.bytes + sizeof(btrfs_ioctl_space_args));
  bool mixed = false;
  std::uint64_t reserve = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(spaces.args.total_spaces, Slots); ++i) {
    const std::uint64_t flags = space[i].flags;
    if ((flags & BTRFS_BLOCK_GROUP_DATA) != 0 && (flags & BTRFS_BLOCK_GROUP_METADATA) != 0) {
      mixed = true;
    }
    if ((flags & BTRFS_SPACE_INFO_GLOBAL_RSV) != 0) reserve = space[i].total_bytes;
  }
  return mixed ? 2 * reserve + (1u << 20) : 64u << 10;
}

// 0 where the file system has room for size bytes written over the file in
// place, ENOSPC where it has not, or the error. Only a file system that
// copies on write needs room for bytes that overwrite others. Its free
// space leaves out what was written but not yet given blocks: where the
// most of that is known and the rest still has room, nothing else is
// needed, however busy the disk is; otherwise (near full, or not known) the
// file system is flushed, which books it, and its free space looked at
// again. The flush may take long on a busy disk, so a caller looks at the
// file afterwards, not before.
int Room_To_Overwrite(int fd, off_t size) {
  const auto free_bytes = [](const struct statfs& fs) {
    const auto unit = static_cast<std::uint64_t>(fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize);
    return static_cast<std::uint64_t>(fs.f_bavail) * unit;
  };
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return errno;
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  Copying_Disks below;
  if (type == Overlay) {
    // An overlay on an ordinary disk (ext4, XFS: the usual case) is
    // overwritten in place like that disk; only where one that copies on
    // write is mounted somewhere may it lie below, and then what those
    // have not counted yet is what may take the room, not every other
    // disk's unwritten pages. Where they cannot tell, all of those.
    below = Copying_Disks_Mounted();
    if (!below.any) return 0;
  } else if (std::find(Copy_On_Write.begin(), Copy_On_Write.end(), type) == Copy_On_Write.end()) {
    return 0;
  }
  const std::uint64_t block = 4096;
  const std::uint64_t need = (static_cast<std::uint64_t>(size) + block - 1) / block * block +
                             (type == Btrfs ? Btrfs_Margin(fd) : 8u << 20);
  if (free_bytes(fs) >= need) {
    const auto uncounted = type != Overlay   ? Uncounted(fd, type)
                           : below.uncounted ? below.uncounted
                                             : Unwritten_Pages();
    if (uncounted && free_bytes(fs) - need >= *uncounted) return 0;
  }
  if (::syncfs(fd) != 0 || ::fstatfs(fd, &fs) != 0) return errno;
  return free_bytes(fs) >= need ? 0 : ENOSPC;
}

// --- Extended attributes -------------------------------------------------

constexpr const char* Acl_Attribute = "system.posix_acl_access";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Reads what list or get (flistxattr or fgetxattr) give; a size that changed
// in between is read again.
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
bool Fd_Attributes(int fd, Attributes& out) {
  out.clear();
  std::string names;
  if (!Read_Sized(
          [&](void* p, std::size_t n) { return ::flistxattr(fd, static_cast<char*>(p), n); },
          names)) {
    return errno == ENOTSUP;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name.empty()) continue;
    std::string value;
    if (!Read_Sized([&](void* p, std::size_t n) { return ::fgetxattr(fd, name.c_str(), p, n); },
                    value)) {
      if (errno == ENODATA) continue;  // removed in between
      return false;
    }
    out.emplace_back(name, std::move(value));
  }
  std::sort(out.begin(), out.end());
  return true;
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

// Replace_File_Contents on a file prepared either way.
int Replace_Whole(Safe_File& file, const std::string& bytes) {
  if (file.Ok() && file.Write(bytes.data(), bytes.size())) file.Commit();
  return file.Error();
}

}  // namespace

std::string Btrfs_Uuid(int fd) {
  btrfs_ioctl_fs_info_args info{};
  if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) return {};
  char uuid[37];
  const unsigned char* b = info.fsid;
  std::snprintf(uuid, sizeof uuid,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return uuid;
}

void Set_Copying_Disks_Counted(std::optional<std::vector<std::string>> btrfs_uuids) {
  const std::lock_guard<std::mutex> guard(counted_mutex);
  counted_btrfs = std::move(btrfs_uuids);
}

Safe_File::Safe_File(const std::string& path, Temp temp) : path_(path), temp_kind_(temp) {
  File_Place place;
  // What is examined is what the name was followed to: a link put in its
  // place since is met by the lock, under the rule for links.
  if (const int e = Locate(path, place); e != 0) {
    Fail(e);
    return;
  }
  Fail(Examine(place, place.exists, place.st));
  if (!Ok()) return;
  Hold_File_Size_Signal();
  holds_signal_ = true;
}

Safe_File::Safe_File(const File_Lock& lock, Temp temp) : temp_kind_(temp), lock_(&lock) {
  if (!lock.Ok()) {
    Fail(lock.Error());
    return;
  }
  Fail(Examine(lock.Place(), lock.Exists(), lock.Stat()));
  if (!Ok()) return;
  Hold_File_Size_Signal();
  holds_signal_ = true;
}

// What Commit() would refuse, so that a caller can say so before it writes
// anything: 0 or the error.
int Safe_File::Examine(const File_Place& place, bool exists, const struct stat& st) const {
  const int dir = place.dir.Get();
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // The kernel's "files" report as regular ones, and writing one changes
    // the running system.
    if (!S_ISREG(st.st_mode) || On_Kernel_File_System(place, st)) return Safe_File_Not_Regular;
    // Renaming over a file needs only the folder's permission, and root may
    // write any file: a file without a write bit is kept by its owner on
    // purpose.
    if (No_Write_Bit(st)) return EACCES;
    if (::faccessat(dir, place.base.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  }
  struct stat dir_st {};
  if (::fstat(dir, &dir_st) != 0) return errno;
  if (!S_ISDIR(dir_st.st_mode)) return ENOTDIR;
  // An existing file is written in place where no new one can be made.
  if (!exists) {
    if (On_Kernel_File_System(dir)) return Safe_File_Not_Regular;
    if (No_Write_Bit(dir_st)) return EACCES;
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  }
  return 0;
}

Safe_File::~Safe_File() {
  if (holds_signal_) Release_File_Size_Signal();
}

bool Safe_File::Write(const void* data, std::size_t count) {
  if (!Ok()) return false;
  try {
    contents_.append(static_cast<const char*>(data), count);
  } catch (const std::bad_alloc&) {
    Fail(ENOMEM);
  } catch (const std::length_error&) {
    Fail(ENOMEM);
  }
  return Ok();
}

bool Safe_File::Commit() {
  if (committed_) return true;
  if (!Ok()) return false;
  std::optional<File_Lock> own;
  const File_Lock* lock = lock_;
  if (lock == nullptr) lock = &own.emplace(path_, File_Lock::Kind::Exclusive);
  if (!lock->Ok()) return Fail(lock->Error());
  if (own) {
    // The name may lead elsewhere by now: what is refused is looked at
    // again where it leads.
    if (const int e = Examine(lock->Place(), lock->Exists(), lock->Stat()); e != 0) return Fail(e);
  }
  // Nothing replaces a file that somebody else made or saved meanwhile.
  committed_ = lock->Exists() ? Replace(*lock) : Create(*lock);
  return committed_;
}

bool Safe_File::Replace(const File_Lock& lock) {
  const struct stat& old = lock.Stat();
  const File_Place& place = lock.Place();
  // Looked at again: the file may have changed since it was examined.
  if (No_Write_Bit(old)) return Fail(EACCES);
  if (!lock.Writable()) return Fail(lock.Write_Error() != 0 ? lock.Write_Error() : EACCES);
  struct stat dir_st {};
  if (::fstat(place.dir.Get(), &dir_st) != 0) return Fail(errno);
  // A file with other names keeps them only when written in place.
  if (old.st_nlink == 1 && !No_Write_Bit(dir_st)) {
    Temp_File temp;
    const int opened = temp.Open(place.dir.Get(), place.base, old.st_mode & 0777, temp_kind_);
    if (opened != 0 && !Creation_Refused(opened)) return Fail(opened);
    if (opened == 0 && Carry_Over(temp.Fd(), lock.Fd(), old)) {
      if (!Write_To(temp)) return false;
      const int placed = temp.Put_In_Place_Of(place.base, old,
                                              [&] { return Old_Contents_As_Expected(lock.Fd()); });
      if (placed == 0) {
        Sync_Folder(place.dir.Get());
        return true;
      }
      if (!Rename_Refused(placed)) return Fail(placed);
    }
  }
  return Write_In_Place(lock);
}

bool Safe_File::Create(const File_Lock& lock) {
  const File_Place& place = lock.Place();
  Temp_File temp;
  if (const int e = temp.Open(place.dir.Get(), place.base, 0666, temp_kind_); e != 0) {
    return Fail(e);
  }
  if (!Write_To(temp)) return false;
  if (const int e = temp.Put_In_Place(place.base); e != 0) {
    // Somebody else made the file meanwhile.
    return Fail(e == EEXIST ? ESTALE : e);
  }
  Sync_Folder(place.dir.Get());
  return true;
}

// Writes the contents into the new file and flushes them; fsync reports the
// write errors.
bool Safe_File::Write_To(Temp_File& temp) {
  if (const int e = Write_All(temp.Fd(), contents_, 0); e != 0) return Fail(e);
  if (::fsync(temp.Fd()) != 0) return Fail(errno);
  return true;
}

// Makes the new file the old one's equal for everyone who uses it, before
// the contents go in (so that the system's rules for a written file apply
// as to a write in place); false where this user cannot, and the file is
// then to be written in place.
bool Safe_File::Carry_Over(int fd, int old_fd, const struct stat& old) {
  Attributes attributes;
  if (!Fd_Attributes(old_fd, attributes)) return false;
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  // Root may keep the owner; anyone else may give the file a group of their
  // own, and owns it.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    return false;
  }
  // After the owner, which may clear set-id bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return false;
  if (!Set_Attributes(fd, attributes)) return false;
  // The system may have dropped a set-id bit it did not allow.
  if (::fstat(fd, &now) != 0 || now.st_gid != old.st_gid ||
      (now.st_mode & 07777) != (old.st_mode & 07777)) {
    return false;
  }
  const std::string* acl = Find_Attribute(attributes, Acl_Attribute);
  return now.st_uid == old.st_uid ||
         (now.st_uid == ::geteuid() &&
          Owner_Change_Keeps_Access(old, acl != nullptr ? std::string_view(*acl) : ""));
}

// Writes the new contents into the locked file itself, so that a full disk
// or the file-size limit fails before any byte of the old contents changes:
// the size is checked against the limit (pwrite checks it at every offset,
// fallocate only beyond the file's present size), the space is reserved
// (on a file system that copies on write, found free), and where the file
// system cannot reserve it, the part beyond the old end is written and
// flushed first and cut off again when that fails. Only then are the old
// contents overwritten.
bool Safe_File::Write_In_Place(const File_Lock& lock) {
  const int fd = lock.Fd();
  const off_t size = static_cast<off_t>(contents_.size());
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return Fail(EFBIG);
  }
  // What may take time (a flush of the disk) goes before the last look.
  if (const int e = Room_To_Overwrite(fd, size); e != 0) return Fail(e);
  // No save of this program changes the file while the lock is held; a
  // program that takes no lock may have: replaced it, and a write into the
  // file it replaced would be lost, or written it in place since it was
  // read, and its text would be overwritten. From this look on, only what
  // cannot go before it comes before the first byte is written.
  struct stat st {};
  if (Stat_At(lock.Place(), st) != 0 || !Unchanged(st, lock.Stat()) ||
      !Old_Contents_As_Expected(fd)) {
    return Fail(ESTALE);
  }
  const off_t old_size = st.st_size;
  bool reserved = false;
  if (size > 0) {
    int r;
    // The file keeps its size until the new contents reach past it, so
    // that a kill before then leaves it as it was.
    while ((r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR) {
    }
    reserved = r == 0;
    // A file system that cannot reserve space says so in one of these ways.
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      Fail(errno);
      // A reservation that failed half way may hold blocks past the end.
      Cut_Back(fd, old_size);
      return false;
    }
  }
  const std::string_view all(contents_);
  // The bytes that go where the old contents are.
  const std::size_t kept = static_cast<std::size_t>(std::min(size, old_size));
  // Where the space is reserved, the file is written from its start: a
  // kill leaves the old contents partly overwritten, never followed by
  // part of the new end as well.
  if (size > old_size && !reserved) {
    int e = Write_All(fd, all.substr(kept), old_size);
    // The flush reports what a file system that allocates late (NFS) or a
    // failing device could not store.
    if (e == 0 && ::fdatasync(fd) != 0) e = errno;
    if (e != 0) {
      Cut_Back(fd, old_size);
      return Fail(e);
    }
  }
  std::size_t written = 0;
  const int e = Write_All(fd, reserved ? all : all.substr(0, kept), 0, &written);
  old_changed_ = written > 0;
  if (e != 0) {
    // Nothing of the old contents changed yet: the file is as it was.
    if (!old_changed_) Cut_Back(fd, old_size);
    return Fail(e);
  }
  // A file that grew has its size already; cutting it would only ask a
  // file system that copies on write for room it need not give.
  if (size < old_size && ::ftruncate(fd, size) != 0) return Fail(errno);
  old_changed_ = old_changed_ || size != old_size;
  if (::fsync(fd) != 0) return Fail(errno);
  return true;
}

int Replace_File_Contents(const std::string& path, const std::string& bytes, Safe_File::Temp temp) {
  Safe_File file(path, temp);
  return Replace_Whole(file, bytes);
}

int Replace_File_Contents(const File_Lock& lock, const std::string& bytes,
                          const std::string* read_before) {
  Safe_File file(lock);
  if (read_before != nullptr) file.Expect_Old_Contents(*read_before);
  return Replace_Whole(file, bytes);
}

// Whether the open old file holds what the caller read from it, if it said.
bool Safe_File::Old_Contents_As_Expected(int fd) const {
  if (!expected_old_) return true;
  const std::string_view expected = *expected_old_;
  char buffer[65536];
  for (std::size_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == expected.size();
    const auto got = static_cast<std::size_t>(n);
    if (got > expected.size() - at || expected.compare(at, got, buffer, got) != 0) return false;
    at += got;
  }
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
    case EWOULDBLOCK: return "von einem anderen Vorgang gesperrt";
    case Safe_File_Not_Regular: return "keine gewöhnliche Datei";
    case ESTALE: return "die Datei wurde währenddessen von einem anderen Programm geändert";
    case EEXIST: return "kein freier Name für die neue Datei";
    case EIO: return "Ein-/Ausgabefehler des Datenträgers";
    default: return "Systemfehler " + std::to_string(error) + ": " + std::strerror(error);
  }
}
