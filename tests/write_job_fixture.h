// The test world with the sample boot.ini and the sample AVR firmware in its
// program folder, and the device-type box handed to the program: the ground
// the write job and the other board operations run on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/shared.h"
#include "core/window.h"
#include "core/wire.h"
#include "hc11_board.h"
#include "hex_image.h"
#include "mainwindow/handlers.h"
#include "test_world.h"

namespace wj {

// The sample AVR firmware and the device type it is made for (the first
// type of the sample boot.ini).
inline const char* const Sample_Avr = "samples/firmware/ATmega128_Beispiel.hex";
inline constexpr int Avr_Type = 0;
inline constexpr int Hc11_Type = 4;
inline constexpr std::int64_t Avr_Flash = 131072;
inline constexpr std::int64_t Avr_Block = 256;

inline const char* const Port_Name = "/dev/ttyS0";

class Write_Job_Test : public ::testing::Test, public Test_World {
 public:
  Write_Job_Test() : Test_World("ost-write-job-") {
    s.Boot_Prompt = Bootloader_Prompt;
    Write_Sample_Boot_Ini();
    Set_Ini("COM", "comport", Port_Name);

    target = Make_File("ATmega128_Beispiel.hex", Read_File(Source_Path(Sample_Avr)));
    expected = Hex_Image(Read_File(target), static_cast<std::size_t>(Avr_Flash));

    List_Types({"type 1", "type 2", "type 3", "type 4", "type 5", "type 6"});
    w.on_click[Ctl::CMB_Flashtyp] = [this] { CMB_Flashtyp_Click(c); };
    w.Set_Text(Ctl::TXT_Flashfile, target);
  }

  // Chooses a device type as the user would, loading its parameter set; the
  // boxes of the loading are not the test's.
  void Choose_Type(int position) {
    Test_World::Choose_Type(position);
    w.boxes.clear();
  }

  // An AVR board of the sample type running its firmware, on the far end of
  // the port.
  using Test_World::Attach_Board;
  sim::Board& Attach_Board() { return Attach_Board(Avr_Board()); }

  // The sample 68HC11 flash loader in its place below the program directory.
  void Install_Hc11_Loader() {
    Make_File("loader/hc11_flash.bin", Read_File(Source_Path("samples/loader/hc11_flash.bin")));
  }

  static sim::Board_Options Avr_Board() {
    sim::Board_Options o;
    o.family = sim::Family::AVR;
    o.flash_size = Avr_Flash;
    o.eeprom_size = 4096;
    o.block_size = Avr_Block;
    o.program_time = 0.005;
    o.erase_time = 2.0;
    return o;
  }

  // A 68HC11 board of the sample flash type running its firmware, listening
  // at the type's speeds: bytes sent at another speed are lost.
  static sim::Board_Options Hc11_Board() {
    sim::Board_Options o = Hc11_Options();
    o.banner = "BL_SIM-HC11 V1.0";
    o.program_time = 0.005;
    return o;
  }

  // A 68HC11 board with a flash chip the identification loader can name.
  static sim::Board_Options Hc11_Id_Board() {
    sim::Board_Options o = Hc11_Options(0x20000);
    o.block_size = 128;
    o.boot_key = 0xFF;
    o.banner = "BL_SIM-HC11 ID";
    return o;
  }

  // A loader program the simulated board tells by its tag ("LOADER=ID").
  static std::string Tagged_Loader(const std::string& tag) {
    return std::string(40, '\x86') + tag + std::string(60, '\x01');
  }

  // The blocks of the expected flash that hold anything but 0xFF.
  std::vector<std::int64_t> Data_Blocks() const {
    std::vector<std::int64_t> out;
    for (std::int64_t a = 0; a < Avr_Flash; a += Avr_Block) {
      const auto first = expected.begin() + a;
      if (std::any_of(first, first + Avr_Block, [](std::uint8_t b) { return b != 0xFF; })) {
        out.push_back(a);
      }
    }
    return out;
  }

  // The window is idle again: the write button back, the break button gone.
  void Expect_Idle() {
    EXPECT_TRUE(w.Visible(Ctl::BUT_Flash));
    EXPECT_TRUE(w.Enabled(Ctl::BUT_Flash));
    EXPECT_FALSE(w.Visible(Ctl::BUT_Break));
    EXPECT_TRUE(w.Enabled(Ctl::BUT_End));
    EXPECT_TRUE(w.Enabled(Ctl::MNU_Flash_Compare));
    EXPECT_EQ(w.Progress(), 0);
    EXPECT_EQ(w.Text(Ctl::LAB_Bootloader), "");
  }

  // How often the target file was read (each load starts with this text).
  long Loads() const {
    return std::count(w.status_history.begin(), w.status_history.end(),
                      std::string("prüfe Zieldatei..."));
  }

  // The operation ended with the board's restart: the last lines set were
  // bootstrap mode off and a reset pulse; an AVR board's lines were touched
  // by nothing else.
  void Expect_Restart_Pulse() const {
    const auto lines = Line_Events();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"mode-", "reset+", "reset-"}));
    if (s.Device.Boot_Key == 0) {
      EXPECT_EQ(lines.size(), 3u);
    }
  }

  std::string target;
  std::vector<std::uint8_t> expected;
};

}  // namespace wj
