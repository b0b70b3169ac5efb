#include "files/disk_room.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "files/files.h"

namespace {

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

}  // namespace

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
