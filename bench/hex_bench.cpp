// hex_bench IN.hex OUT.hex
//
// Reads an Intel HEX file into the image buffer with the program's reader
// and writes the image from address 0 up to its highest loaded address with
// the program's writer, without a window. Meant to be timed as a whole
// process beside `srec_cat IN.hex -intel -o OUT.hex -intel`.
#include <cstdio>

#include "core/clock.h"
#include "headless.h"
#include "image/image_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.hex OUT.hex\n", argv[0]);
    return 2;
  }
  Shared s;
  // The whole image buffer is open to the file.
  s.Device.Mem_Size = static_cast<std::int32_t>(Image_Buffer_Size);
  Null_Window w;
  Null_Port port;
  System_Clock clock;
  Context c{s, w, port, clock};

  const bool read = Read_Hex_File(c, argv[1], "File");
  if (read) {
    if (Save_Data_File(c, argv[2], 0, s.Image_Last_Index + 1) == 1) return 0;
  }
  for (const auto& box : w.boxes) std::fprintf(stderr, "%s\n", box.c_str());
  std::fprintf(stderr, "%s\n", w.Text(Ctl::LAB_Status).c_str());
  return 1;
}
