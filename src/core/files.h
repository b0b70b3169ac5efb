#pragma once

#include <sys/stat.h>

#include <string>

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
// descriptor, or -1 with errno set.
int Open_Retrying(const std::string& name, int flags);

// Whether two status readings are of one file (device and inode).
bool Same_File(const struct stat& a, const struct stat& b);

// Whether the name, itself and not a link's target, is the file of that
// status reading now.
bool Names_File(const std::string& name, const struct stat& file);

// Whether the open file, or the file or folder a name leads to, lies on one
// of the kernel's own file systems: its "files" are the running system's
// settings, and writing one changes the system. A name that leads nowhere
// is on none.
bool On_Kernel_File_System(int fd);
bool On_Kernel_File_System(const std::string& name);

// The name a save replaces: symbolic links followed to the file they lead
// to, and a link pointing nowhere to the name it points to. 0, or the
// error: ELOOP for a loop of links, EACCES for a link the kernel's rule for
// shared folders does not let this user follow (see May_Follow_Link).
int Resolve_Links(const std::string& path, std::string& out);

// The kernel's rule for links in shared folders (fs.protected_symlinks),
// whether or not the system has it switched on: in a folder that everyone
// may write and that has the sticky bit (/tmp), a link is followed only when
// it belongs to the follower or to the folder's owner. Anybody else's link
// there may have been planted to lead a save to a file of the follower's.
// link is the link's status (lstat), name its name.
bool May_Follow_Link(const std::string& name, const struct stat& link);

// The folder of the running program, as the bytes the file system holds,
// without a trailing slash; the empty text when the system cannot tell.
std::string Executable_Dir();
