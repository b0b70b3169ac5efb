// libFuzzer target for the Intel HEX reader.
//
// The first input byte chooses the purpose, the flash size and how the rest
// is cut into pieces; the rest is the file. Most runs feed the record
// reader directly in pieces; some go through Read_Hex_File on an in-memory
// file, with its messages.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "headless.h"
#include "image/hex_parser.h"
#include "image/image_files.h"

namespace {

struct World {
  Shared s;
  Null_Window w;
  Null_Port port;
  System_Clock clock;
  Context c{s, w, port, clock};
};

World& The_World() {
  static World* world = new World;
  return *world;
}

constexpr std::int32_t Mem_Sizes[] = {0,        1,        1024,       0x10000, 0x20000,
                                      0x100000, 0x100001, 0x7FFFFFFF, -5};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  World& world = The_World();
  Shared& s = world.s;
  const std::uint8_t control = data[0];
  const bool loader = (control & 1) != 0;
  s.Device.Mem_Size = Mem_Sizes[(control >> 1) % std::size(Mem_Sizes)];
  const char* file = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  if ((control & 0x80) != 0) {
    // The whole reader, on a file that lives in memory.
    const int fd = ::memfd_create("hex", 0);
    if (fd < 0) return 0;
    if (::write(fd, file, length) == static_cast<ssize_t>(length)) {
      const std::string name = "/proc/self/fd/" + std::to_string(fd);
      world.w.boxes.clear();
      Read_Hex_File(world.c, name, loader ? "Loader" : "File");
    }
    ::close(fd);
  } else {
    std::int32_t last = -1;
    std::uint8_t* buffer = loader ? s.Loader_Buffer.data() : s.Image_Buffer.data();
    const std::int32_t buffer_last = loader ? Loader_Buffer_Last : Image_Buffer_Last;
    const std::int64_t limit = loader ? Loader_Buffer_Last : s.Device.Mem_Size;
    const std::int64_t highest = loader ? limit : limit - 1;
    Hex_Parser parser({buffer, buffer_last, highest, limit}, last,
                      [](int value) { Check(value >= 0 && value <= 100); });
    const std::size_t piece = 1 + ((control >> 5) & 3) * 7;
    Hex_Outcome o = Hex_Outcome::More;
    for (std::size_t at = 0; at < length && o == Hex_Outcome::More; at += piece) {
      o = parser.Feed(file + at, std::min(piece, length - at));
    }
    if (o == Hex_Outcome::More) o = parser.Finish();
    Check(o != Hex_Outcome::More);
    Check(last >= 0 && last <= buffer_last);
    Check(parser.Record_Count() >= 0);
  }
  Check(s.Image_Last_Index <= Image_Buffer_Last);
  Check(s.Loader_Last_Index <= Loader_Buffer_Last);
  return 0;
}
