// save_bench [--saves 500] [--size 32768] [--dir DIR]
//
// Saves boot.ini again and again through the program's own Profile_Write:
// a file of about --size bytes in DIR (a new folder in /tmp by default),
// one key changed per save, each save read, changed and put in place under
// the file's lock as the window's saves are. Prints the median and the
// total of the saves' wall times. Meant to be run alternately against
// another build of the program, on the same disk.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "settings/profile_file.h"

int main(int argc, char** argv) {
  int saves = 500;
  std::size_t size = 32768;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--saves") {
      saves = std::atoi(argv[i + 1]);
    } else if (flag == "--size") {
      size = static_cast<std::size_t>(std::atol(argv[i + 1]));
    } else if (flag == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--saves N] [--size BYTES] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    char name[] = "/tmp/ost-save-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) return 1;
    dir = name;
  }
  const std::string ini = dir + "/boot.ini";
  {
    std::string text = "[MISC]\r\nshow_info=1\r\n[FLASH]\r\nlast_type=0\r\n[NOTES]\r\n";
    for (int n = 0; text.size() < size; ++n) text += "note" + std::to_string(n) + "=some text\r\n";
    std::ofstream(ini, std::ios::binary) << text;
  }
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(saves));
  for (int n = 0; n < saves; ++n) {
    const auto start = std::chrono::steady_clock::now();
    if (!Profile_Write(ini, "FLASH", "last_type", std::to_string(n % 7 + 1 + n % 2 * 10))) {
      std::fprintf(stderr, "save %d failed\n", n);
      return 1;
    }
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  double total = 0;
  for (const double t : times) total += t;
  std::sort(times.begin(), times.end());
  std::printf("saves %d, file %zu bytes: median %.3f ms, total %.1f ms\n", saves, size,
              times[times.size() / 2], total);
  std::remove(ini.c_str());
  if (own_dir) std::remove(dir.c_str());
  return 0;
}
