// save_bench [--saves 500] [--size 32768] [--dir DIR]
//            [--busy-btrfs | --busy-overlay] [--disk-size 6G] [--writer-size 2048M]
//
// Saves boot.ini again and again through the program's own Profile_Write:
// a file of about --size bytes in DIR (a new folder in /tmp by default),
// one key changed per save, each save read, changed and put in place under
// the file's lock as the window's saves are. Prints the median and the
// total of the saves' wall times. Meant to be run alternately against
// another build of the program, on the same disk.
//
// --busy-btrfs: a save in place on a busy btrfs, as on a desktop whose root
// file system is btrfs while another program copies a large file. A btrfs
// of --disk-size (6G) on a loop device in DIR, mounted in a mount namespace
// of the benchmark's own; boot.ini there with a second name, so that every
// save writes it in place; beside it a process that writes a file of
// --writer-size (2048M; 0 for none) over and over; 20 saves unless --saves
// says. Prints the median and the longest save. Needs root, mkfs.btrfs and a loop device; says so
// and does nothing without them.
//
// --busy-overlay: the same in a container's overlay whose upper layer is
// ext4 of --disk-size, the writer writing to that ext4 beside the overlay,
// as another container or the host does. Needs mkfs.ext4.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/profile_file.h"

namespace {

void Make_Ini(const std::string& ini, std::size_t size) {
  std::string text = "[MISC]\r\nshow_info=1\r\n[FLASH]\r\nlast_type=0\r\n[NOTES]\r\n";
  for (int n = 0; text.size() < size; ++n) text += "note" + std::to_string(n) + "=some text\r\n";
  std::ofstream(ini, std::ios::binary) << text;
}

// The wall times of the saves, in ms; empty when one failed.
std::vector<double> Time_Saves(const std::string& ini, int saves) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(saves));
  for (int n = 0; n < saves; ++n) {
    const auto start = std::chrono::steady_clock::now();
    if (!Profile_Write(ini, "FLASH", "last_type", std::to_string(n % 7 + 1 + n % 2 * 10))) {
      std::fprintf(stderr, "save %d failed\n", n);
      return {};
    }
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return times;
}

// Writes a file of size bytes over and over, 1 MiB at a time, until killed.
[[noreturn]] void Write_For_Ever(const std::string& name, long long size) {
  const std::string block(1 << 20, 'w');
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) ::_exit(1);
  for (;;) {
    for (long long at = 0; at < size; at += static_cast<long long>(block.size())) {
      if (::pwrite(fd, block.data(), block.size(), at) < 0) ::_exit(1);
    }
  }
}

long long Size_Arg(const std::string& text) {
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (end != nullptr && (*end == 'G' || *end == 'g')) value <<= 30;
  if (end != nullptr && (*end == 'M' || *end == 'm')) value <<= 20;
  return value;
}

int Busy_Disk(bool overlay, const std::string& dir, std::size_t size, int saves,
              const std::string& disk_size, long long writer_size) {
  const char* what = overlay ? "busy overlay on ext4" : "busy btrfs";
  if (::geteuid() != 0) {
    std::printf("%s: skipped, mounting a file system needs root\n", what);
    return 0;
  }
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::printf("%s: skipped, no mount namespace of its own\n", what);
    return 0;
  }
  const std::string image = dir + "/disk.img", disk = dir + "/disk", box = dir + "/box";
  std::string made = "truncate -s " + disk_size + " '" + image + "' && " +
                     (overlay ? "mkfs.ext4 -q -F '" : "mkfs.btrfs -q -f '") + image +
                     "' && mkdir -p '" + disk + "' && mount -o loop '" + image + "' '" + disk + "'";
  if (overlay) {
    made += " && mkdir -p '" + disk + "/upper' '" + disk + "/work' '" + dir + "/lower' '" + box +
            "' && mount -t overlay overlay -o 'lowerdir=" + dir + "/lower,upperdir=" + disk +
            "/upper,workdir=" + disk + "/work' '" + box + "'";
  }
  if (std::system(("(" + made + ") >/dev/null 2>&1").c_str()) != 0) {
    std::printf("%s: skipped, no loop device, no mkfs or no overlay\n", what);
    std::remove(image.c_str());
    return 0;
  }
  const std::string place = overlay ? box : disk;
  const std::string ini = place + "/boot.ini", second = place + "/second.ini";
  Make_Ini(ini, size);
  if (::link(ini.c_str(), second.c_str()) != 0) return 1;
  // No writer for a writer size of 0: the same disk idle.
  const pid_t writer = writer_size > 0 ? ::fork() : -1;
  if (writer == 0) Write_For_Ever(disk + "/copy.bin", writer_size);
  // Let the writer fill the system's memory with data not yet written.
  if (writer > 0) std::this_thread::sleep_for(std::chrono::seconds(5));
  std::vector<double> times = Time_Saves(ini, saves);
  if (writer > 0) {
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
  }
  [[maybe_unused]] const int ignored =
      std::system(("(umount '" + box + "'; umount '" + disk + "'; rm -rf '" + box + "' '" + dir +
                   "/lower') >/dev/null 2>&1")
                      .c_str());
  std::remove(image.c_str());
  std::remove(disk.c_str());
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::printf("%s, saves %d in place, file %zu bytes: median %.3f ms, longest %.3f ms\n", what,
              saves, size, times[times.size() / 2], times.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int saves = 0;
  std::size_t size = 32768;
  std::string dir, disk_size = "6G";
  long long writer_size = 2048ll << 20;
  bool busy = false, overlay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (flag == "--busy-btrfs" || flag == "--busy-overlay") {
      busy = true;
      overlay = flag == "--busy-overlay";
      continue;
    }
    ++i;
    if (flag == "--saves" && !value.empty()) {
      saves = std::atoi(value.c_str());
    } else if (flag == "--size" && !value.empty()) {
      size = static_cast<std::size_t>(std::atol(value.c_str()));
    } else if (flag == "--dir" && !value.empty()) {
      dir = value;
    } else if (flag == "--disk-size" && !value.empty()) {
      disk_size = value;
    } else if (flag == "--writer-size" && !value.empty()) {
      writer_size = Size_Arg(value);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--saves N] [--size BYTES] [--dir DIR] [--busy-btrfs | "
                   "--busy-overlay] [--disk-size 6G] [--writer-size 2048M]\n",
                   argv[0]);
      return 2;
    }
  }
  // On a busy disk a save may take seconds.
  if (saves < 1) saves = busy ? 20 : 500;
  const bool own_dir = dir.empty();
  if (own_dir) {
    char name[] = "/tmp/ost-save-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) return 1;
    dir = name;
  }
  int result = 0;
  if (busy) {
    result = Busy_Disk(overlay, dir, size, saves, disk_size, writer_size);
  } else {
    const std::string ini = dir + "/boot.ini";
    Make_Ini(ini, size);
    std::vector<double> times = Time_Saves(ini, saves);
    std::remove(ini.c_str());
    if (times.empty()) {
      result = 1;
    } else {
      double total = 0;
      for (const double t : times) total += t;
      std::sort(times.begin(), times.end());
      std::printf("saves %d, file %zu bytes: median %.3f ms, total %.1f ms\n", saves, size,
                  times[times.size() / 2], total);
    }
  }
  if (own_dir) std::remove(dir.c_str());
  return result;
}
