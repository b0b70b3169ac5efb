// End to end: the real serial-port layer against boardsim on a
// pseudo-terminal, in real time. The image goes into the simulated flash,
// whose file must then hold it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapter/qt/serial_port.h"
#include "bootloader/link/avr.h"
#include "bootloader/link/display.h"
#include "core/clock.h"
#include "core/wire.h"
#include "fake_window.h"
#include "sim/boardsim_process.h"
#include "temp_dir.h"

namespace {

// One application object for the whole run; argc and argv are static because QCoreApplication
// keeps references to them, so they must outlive it.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "avr_e2e_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TEST(AvrEndToEnd, WritesTheImageIntoTheSimulatedFlash) {
  // Creates the application object before the Qt-based port below exists.
  App();
  const Temp_Dir tmp("avr_e2e_");
  const std::string& dir = tmp.path;
  // The [LCD] texts that the display commands read from boot.ini in Program_Dir.
  std::ofstream(dir + "/boot.ini") << "[LCD]\r\nstart=Los\r\nende=Fertig\r\n";
  const std::string flash_file = dir + "/flash.bin";

  // Used both as the simulated flash size and as the device's memory size, so the flash file and
  // the compared image are both 8192 bytes.
  constexpr int Mem_Size = 8192;
  sim::Boardsim_Process sim;
  ASSERT_TRUE(sim.Start(
      BOARDSIM_PATH,
      {"--flash", flash_file, "--flash-size", std::to_string(Mem_Size), "--block-size", "128",
       "--baud", "auto", "--program-time", "0.002", "--max-runtime", "60", "--quiet"}))
      << "boardsim did not start";
  const std::string pty = sim.Path();

  Shared s;
  s.Program_Dir = dir;
  s.Boot_Prompt = Bootloader_Prompt;
  s.Device.Flash_Baud_Settings = "115200,n,8,1";
  s.Device.Flash_Baud = "115200";
  s.Device.Block_Size = 128;
  s.Device.Mem_Size = Mem_Size;
  s.Device.Boot_Cycles = 20;
  s.Device.Boot_Delay = 0.05;
  Fake_Window w;
  w.Set_Text(Ctl::CMB_COMPORT, pty);
  Qt_Serial_Port port;
  System_Clock clock;
  Context c{s, w, port, clock};
  ASSERT_TRUE(port.Open_Port(pty));

  // A few KiB with a blank block in the middle.
  for (int i = 0; i < 4096; ++i)
    s.Image_Buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 31 + 7);
  // Bytes 1024 to 1151 are exactly one 128-byte block of 0xFF, a blank block that the write leaves
  // out; the flash file must still match there.
  std::fill(s.Image_Buffer.begin() + 1024, s.Image_Buffer.begin() + 1152, 0xFF);
  s.Image_Last_Index = 4095;
  s.Op_Start_Time = Whole_Seconds(clock.Seconds());
  // The whole 8192 bytes, so bytes past Image_Last_Index (4095) must match the buffer's contents
  // as well.
  const std::vector<std::uint8_t> image(s.Image_Buffer.begin(), s.Image_Buffer.begin() + Mem_Size);

  ASSERT_EQ(Start_Boot_Loader(c), 1) << w.Text(Ctl::LAB_Status);
  ASSERT_EQ(Get_Boot_Loader_Answer(c), 1) << w.Text(Ctl::LAB_Status);
  // Checks that the shown banner begins with "BL_".
  EXPECT_EQ(w.Text(Ctl::LAB_Bootloader).rfind("BL_", 0), 0u);
  Send_LCD_Text(c, "Los");
  ASSERT_EQ(Write_Flash_Atmel(c), 1) << w.Text(Ctl::LAB_Status);
  EXPECT_EQ(w.Text(Ctl::LAB_Status).rfind("Flash beschrieben!\r\nDauer:", 0), 0u);

  std::ifstream in(flash_file, std::ios::binary);
  const std::vector<std::uint8_t> flash((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  ASSERT_EQ(flash.size(), static_cast<std::size_t>(Mem_Size));
  EXPECT_TRUE(flash == image);

  // And back again through the read.
  std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), 0xFF);
  ASSERT_EQ(Read_Flash_Atmel(c), 1) << w.Text(Ctl::LAB_Status);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), s.Image_Buffer.begin()));
  // The simulator followed the speed the port set on the pseudo-terminal.
  const auto stats = sim.Stats();
  ASSERT_GT(stats.count("rx_bytes"), 0u);
  // rx_wire / rx_bytes is the line time per byte: 10 bits per byte at 115200 Bd (8N1) is about
  // 86.8 µs, with a tolerance of 0.1 µs.
  EXPECT_NEAR(stats.at("rx_wire") / stats.at("rx_bytes"), 10.0 / 115200, 1e-7);
  port.Write_Raw("r");
  port.Close_Port();
}

}  // namespace
