// Which names name a regular file with stored data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"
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
