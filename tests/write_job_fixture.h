// A program directory with the sample boot.ini and the sample AVR firmware,
// the fake window, port and clock, and a simulated board on the far end of
// the port: the ground the write job, the compare and the reset run on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "core/shared.h"
#include "core/window.h"
#include "core/wire.h"
#include "mainwindow/handlers.h"
#include "settings/settings_store.h"
#include "write_job_files.h"

namespace wj {

// The sample AVR firmware and the device type it is made for (the first
// type of the sample boot.ini).
inline const char* const Sample_Avr = "samples/firmware/ATmega128_Beispiel.hex";
inline constexpr int Avr_Type = 0;
inline constexpr int Hc11_Type = 4;
inline constexpr std::int64_t Avr_Flash = 131072;
inline constexpr std::int64_t Avr_Block = 256;

inline const char* const Port_Name = "/dev/ttyS0";

class Write_Job_Test : public Board_Fixture {
 public:
  Write_Job_Test() : Board_Fixture("ost-write-job-") {
    s.Boot_Prompt = Bootloader_Prompt;
    Write_File(dir + "/boot.ini", Read_File(Source_Path("samples/boot.ini")));
    Ini("COM", "comport", Port_Name);

    target = dir + "/ATmega128_Beispiel.hex";
    Write_File(target, Read_File(Source_Path(Sample_Avr)));
    expected = Hex_Image(Read_File(target), static_cast<std::size_t>(Avr_Flash));

    for (int i = 1; i <= 6; ++i) w.List_Add(Ctl::CMB_Flashtyp, "type " + std::to_string(i));
    w.Set_Text(Ctl::TXT_Flashfile, target);
  }

  // Sets a key of the program's boot.ini.
  void Ini(const std::string& section, const std::string& key, const std::string& value) {
    Write_Ini(w, s.Ini_Path(), section, key, value);
  }

  // Chooses a device type as the user would, loading its parameter set.
  void Choose_Type(int position) {
    w.Set_List_Index(Ctl::CMB_Flashtyp, position);
    CMB_Flashtyp_Click(c);
    w.boxes.clear();
  }

  // An AVR board of the sample type running its firmware, on the far end of
  // the port.
  using Board_Fixture::Attach_Board;
  sim::Board& Attach_Board() { return Attach_Board(Avr_Board()); }

  // The sample 68HC11 flash loader in its place below the program directory.
  void Install_Hc11_Loader() {
    std::filesystem::create_directories(dir + "/loader");
    Write_File(dir + "/loader/hc11_flash.bin", Read_File(Source_Path("samples/loader/hc11_flash.bin")));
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
                      std::string("pr\xC3\xBC" "fe Zieldatei..."));
  }

  // The command letters the board carried out, in order.
  std::string Commands() const {
    std::string out;
    for (const auto& r : board->Commands()) out.push_back(r.letter);
    return out;
  }

  // Port events of the given kinds, in order, as short words.
  std::vector<std::string> Line_Events() const {
    std::vector<std::string> out;
    for (const auto& e : port.events) {
      if (e.kind == Port_Event::Kind::Mode) out.push_back(e.on ? "mode+" : "mode-");
      if (e.kind == Port_Event::Kind::Reset) out.push_back(e.on ? "reset+" : "reset-");
    }
    return out;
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

  std::string dir = program_dir.path;
  std::string target;
  std::vector<std::uint8_t> expected;
};

}  // namespace wj
