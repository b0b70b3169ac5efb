// Whether a disk has room for a file overwritten in place: most disks write
// over the old blocks, but one that copies on write (btrfs, bcachefs, ZFS,
// NILFS2) takes new space for every byte, and a container's overlay may lie
// on such a disk without saying so. What such a disk holds written but not
// yet counted in its free space is read from the kernel: btrfs's and ZFS's
// own figures in /sys, believed only where they are on sysfs itself, and
// otherwise the system's unwritten pages in /proc/meminfo.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// 0 where the file system has room for size bytes written over the file in
// place, ENOSPC where it has not, or the error. Only a file system that
// copies on write needs room for bytes that overwrite others. Its free
// space leaves out what was written but not yet given blocks: where the
// most of that is known and the rest still has room, nothing else is
// needed, however busy the disk is; otherwise (near full, or not known) the
// file system is flushed, which books it, and its free space looked at
// again. The flush may take long on a busy disk, so a caller looks at the
// file afterwards, not before.
int Room_To_Overwrite(int fd, off_t size);

// The UUID of the btrfs file system the open file lies on, as its folder
// in /sys/fs/btrfs is named; the empty text where it is no btrfs.
std::string Btrfs_Uuid(int fd);

// For tests: an overlay's room is judged as if the btrfs file systems with
// these UUIDs were the only disks that copy on write mounted on the system
// (no other btrfs, bcachefs, NILFS2 or ZFS pool counts), so that what other
// programs mount and write on the machine changes nothing a test's save
// decides. /sys is read and believed only where it is sysfs, as ever; a
// part of it that cannot be read still means the rule for an unknown disk.
// No value counts every disk again.
void Set_Copying_Disks_Counted(std::optional<std::vector<std::string>> btrfs_uuids);
