// The AVR link through the real serial-port layer against boardsim on a
// pseudo-terminal: a whole image written with Write_Flash_Atmel and read
// back with Read_Flash_Atmel. Prints, for each direction, the wall time, the
// time the simulator spent emulating the line and the programming (the least
// time any host could take), the host's overhead over it, and the host's CPU
// time. A benchmark, not a test: it prints figures.
//
//   link_bench [--size BYTES] [--block BYTES] [--baud N] [--program-time S]
#include <time.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "adapter/qt/serial_port.h"
#include "bootloader/link/avr.h"
#include "core/clock.h"
#include "headless.h"
#include "sim/boardsim_process.h"
#include "temp_dir.h"

namespace {

// Monotonic, so a change of the system clock during a transfer does not bend the wall time.
double Wall() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// CPU time of the whole process, all its threads together, not only the calling one.
double Cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// wall and cpu are the host's own; busy, wire and program are differences of the simulator's
// counters over one transfer, so they are emulated seconds.
struct Figures {
  double wall = 0, cpu = 0, busy = 0, wire = 0, program = 0;
};

// Overhead is wall over emulated time less one: a wall of 12.6 s against 12.0 s emulated prints
// +5.0 %.
void Print(const char* what, const Figures& f) {
  std::printf(
      "%-6s wall %7.3f s   emulated %7.3f s (line %7.3f s, programming %6.3f s)   "
      "overhead %+5.1f %%   host CPU %5.3f s = %4.1f %% of wall\n",
      what, f.wall, f.busy, f.wire, f.program, (f.wall / f.busy - 1.0) * 100.0, f.cpu,
      f.cpu / f.wall * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  // By default a 128 KiB image in 1024 blocks of 128 bytes.
  long size = 128 * 1024;
  long block = 128;
  long baud = 115200;
  double program_time = 0.0045;
  // Arguments come in flag and value pairs; a flag without its value gets the usage.
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(
          stderr,
          "usage: link_bench [--size BYTES] [--block BYTES] [--baud N] [--program-time S]\n");
      return 2;
    }
    if (a == "--size")
      size = std::strtol(argv[i + 1], nullptr, 0);
    else if (a == "--block")
      block = std::strtol(argv[i + 1], nullptr, 0);
    else if (a == "--baud")
      baud = std::strtol(argv[i + 1], nullptr, 0);
    else if (a == "--program-time")
      program_time = std::atof(argv[i + 1]);
    else {
      std::fprintf(
          stderr,
          "usage: link_bench [--size BYTES] [--block BYTES] [--baud N] [--program-time S]\n");
      return 2;
    }
  }
  // The image must be whole blocks: 131072 bytes in blocks of 128 make 1024 blocks, while 1000
  // bytes in blocks of 128 are refused.
  if (size < 1 || size > 0x100000 || block < 1 || size % block != 0 || baud < 50) {
    std::fprintf(stderr,
                 "link_bench: the size must be 1 to 0x100000 bytes and a multiple of the block\n");
    return 2;
  }
  QCoreApplication app(argc, argv);

  // Removed on every way out, failures included.
  const Temp_Dir work_dir("link_bench_");
  const std::string work = work_dir.path;
  std::ofstream(work + "/boot.ini") << "[LCD]\r\nstart=Benchmark\r\nende=Fertig\r\n";
  const std::string flash_file = work + "/flash.bin";

  // The simulator gets the same flash size, block size and baud as the host's settings below,
  // starts in its bootloader and keeps its flash in flash_file for the check at the end.
  sim::Boardsim_Process board;
  if (!board.Start(BOARDSIM_PATH,
                   {"--flash", flash_file, "--flash-size", std::to_string(size), "--block-size",
                    std::to_string(block), "--baud", std::to_string(baud), "--program-time",
                    std::to_string(program_time), "--start", "bootloader", "--max-runtime", "600",
                    "--quiet"})) {
    std::fprintf(stderr, "link_bench: boardsim did not start\n");
    return 1;
  }

  Shared s;
  s.Program_Dir = work;
  s.Boot_Prompt = "\r\n>";
  s.Device.Flash_Baud_Settings = std::to_string(baud) + ",n,8,1";
  s.Device.Flash_Baud = std::to_string(baud);
  s.Device.Block_Size = static_cast<std::int32_t>(block);
  s.Device.Mem_Size = static_cast<std::int32_t>(size);
  Null_Window w;
  w.Set_Text(Ctl::CMB_COMPORT, board.Path());
  Qt_Serial_Port port;
  System_Clock clock;
  Context c{s, w, port, clock};
  if (!port.Open_Port(board.Path()) || !port.Apply_Settings(s.Device.Flash_Baud_Settings)) {
    std::fprintf(stderr, "link_bench: cannot open %s\n", board.Path().c_str());
    return 1;
  }

  // Data in every block, so that none is left out.
  std::mt19937 random(20240229);
  // random() % 255 gives 0 to 254 and never the erased value 0xFF, and the fixed seed makes every
  // run write the same image.
  for (long i = 0; i < size; ++i)
    s.Image_Buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(random() % 255);
  s.Image_Last_Index = static_cast<std::int32_t>(size - 1);
  // Kept apart because the buffer is filled with 0xFF before the read.
  const std::vector<std::uint8_t> image(s.Image_Buffer.begin(), s.Image_Buffer.begin() + size);

  // Takes the simulator's counters before and after one transfer and keeps their differences; at()
  // throws if a counter is missing. Returns the transfer's own result, 1 on success.
  auto measure = [&](auto&& transfer, Figures& f) {
    const auto before = board.Stats();
    const double w0 = Wall(), c0 = Cpu();
    const int result = transfer();
    f.wall = Wall() - w0;
    f.cpu = Cpu() - c0;
    const auto after = board.Stats();
    auto delta = [&](const char* k) { return after.at(k) - before.at(k); };
    f.busy = delta("busy");
    // Line time both ways: bytes to the board and bytes back from it.
    f.wire = delta("rx_wire") + delta("tx_wire");
    f.program = delta("program");
    return result;
  };

  std::printf(
      "link_bench: %ld bytes in blocks of %ld at %ld baud, %.4f s programming per block, on %s\n",
      size, block, baud, program_time, board.Path().c_str());
  Figures write, read;
  s.Op_Start_Time = Whole_Seconds(clock.Seconds());
  if (measure([&] { return Write_Flash_Atmel(c); }, write) != 1) {
    std::fprintf(stderr, "link_bench: the write failed: %s\n", w.Text(Ctl::LAB_Status).c_str());
    return 1;
  }
  // So that read-back data can only have come from the board.
  std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), 0xFF);
  if (measure([&] { return Read_Flash_Atmel(c); }, read) != 1) {
    std::fprintf(stderr, "link_bench: the read failed: %s\n", w.Text(Ctl::LAB_Status).c_str());
    return 1;
  }
  port.Close_Port();
  Print("write", write);
  Print("read", read);

  // The simulator's flash file must equal the image byte for byte, its length included.
  std::ifstream in(flash_file, std::ios::binary);
  const std::vector<std::uint8_t> flash((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const bool flash_ok = flash == image;
  // Only the first size bytes of the buffer are compared.
  const bool read_ok = std::equal(image.begin(), image.end(), s.Image_Buffer.begin());
  std::printf("flash file %s the image; read-back %s the image\n",
              flash_ok ? "equals" : "DIFFERS FROM", read_ok ? "equals" : "DIFFERS FROM");
  return flash_ok && read_ok ? 0 : 1;
}
