// Which names name a regular file with stored data.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "files/files.h"
#include "temp_dir.h"

namespace {

struct Name_Case {
  const char* what;
  std::string name;
  bool file;
};

}  // namespace

TEST(Files, OnlyRegularFilesWithStoredDataAreFiles) {
  Temp_Dir dir("ost-files-");
  std::ofstream(dir.File("image.bin")) << "data";
  std::filesystem::create_symlink(dir.File("image.bin"), dir.File("link.bin"));
  std::filesystem::create_directory(dir.File("folder.bin"));
  ASSERT_EQ(::mkfifo(dir.File("pipe.bin").c_str(), 0600), 0);
  std::filesystem::create_symlink("/proc/version", dir.File("version.bin"));
  std::filesystem::create_symlink("/proc/self/status", dir.File("status.hex"));

  const Name_Case cases[] = {
      {"a regular file", dir.File("image.bin"), true},
      {"a link to one", dir.File("link.bin"), true},
      {"the empty name", "", false},
      {"a missing file", dir.File("gone.bin"), false},
      {"a folder", dir.File("folder.bin"), false},
      {"a pipe", dir.File("pipe.bin"), false},
      {"a device", "/dev/null", false},
      {"a file of /proc", "/proc/version", false},
      {"a link to a file of /proc", dir.File("version.bin"), false},
      {"a link to a file of /proc/self", dir.File("status.hex"), false},
      {"a file of /sys", "/sys/devices/system/cpu/online", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Regular_File_Exists(k.name), k.file);
    // Opening never waits, not even on a pipe without a writer.
    const int fd = Open_Regular_File(k.name);
    EXPECT_EQ(fd >= 0, k.file);
    if (fd >= 0) {
      // Opened for ordinary reads that wait for their data.
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      char text[8] = {};
      EXPECT_EQ(::read(fd, text, sizeof text), 4);
      EXPECT_STREQ(text, "data");
      ::close(fd);
    }
  }
}

// A folder that waits to be mounted (autofs, a systemd automount, NFS under
// /net; here the tracing folder of debugfs, which the kernel mounts on first
// use) is mounted when a name leads through it, as the kernel's own lookup
// mounts it: straight, and behind a link, where the name is followed part
// by part. In a mount namespace of the test's own.
TEST(Files, AFolderWaitingToBeMountedIsMountedOnTheWay) {
  constexpr int Exit_No_Debugfs = 78;
  constexpr long Tracefs = 0x74726163;
  Temp_Dir dir("ost-files-");
  const std::string debug = dir.File("debug"), link = dir.File("link");
  std::filesystem::create_directory(debug);
  std::filesystem::create_symlink(debug, link);
  for (const std::string& folder : {debug, link}) {
    SCOPED_TRACE(folder == link ? "behind a link" : "straight");
    const int code = Run_In_Own_Mounts([&] {
      struct stat st {};
      if (::mount("debugfs", debug.c_str(), "debugfs", 0, nullptr) != 0 ||
          ::fstatat(AT_FDCWD, (debug + "/tracing").c_str(), &st, AT_NO_AUTOMOUNT) != 0) {
        return Exit_No_Debugfs;
      }
      File_Place place;
      struct statfs fs {};
      if (Locate(folder + "/tracing/trace", place) != 0) return 1;
      if (::fstatfs(place.dir.Get(), &fs) != 0 || fs.f_type != Tracefs) return 2;
      return Stat_At(place, st) == 0 ? 0 : 3;
    });
    if (code == Exit_No_Mount) GTEST_SKIP() << "no private mount namespace here (not root)";
    if (code == Exit_No_Debugfs) {
      GTEST_SKIP() << "no debugfs with its tracing folder in a mount namespace here";
    }
    EXPECT_EQ(code, 0) << "1: not found, 2: the folder was not mounted, 3: no file";
  }
}
