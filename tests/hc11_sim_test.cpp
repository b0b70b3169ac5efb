// The simulated 68HC11 board on its own: bootstrap mode through the lines,
// the boot key and the download, the three loaders, the speed check, and
// the stand-ins for a line without modem lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wire.h"
#include "sim/board.h"
#include "sim/options.h"
#include "sim_line.h"

using sim::Board;
using sim::Board_Options;
using sim::Hc11_Loader;
using sim::State;

namespace {

const std::string Prompt(Bootloader_Prompt);

// A 68HC11 board on a line of 10000 baud: every byte takes exactly 1 ms.
struct Hc11_Line : Sim_Line {
  explicit Hc11_Line(Board_Options o) : Sim_Line(Complete(std::move(o))) {}
  static Board_Options Complete(Board_Options o) {
    o.family = sim::Family::HC11;
    o.flash_size = 0x10000;
    o.eeprom_size = 512;
    o.banner = "BL_HC11";
    o.restart_time = 0.01;
    return o;
  }
  // Reset into bootstrap mode at t, the start byte taken; then the key and
  // the loader as one burst at t + 0.1.
  std::string Boot(const std::string& loader, double t = 0.0, char key = '\xFF') {
    board.Set_Lines(true, true, t);
    board.Set_Lines(true, false, t + 0.001);
    std::string start = Take(t + 0.05);
    Send(std::string(1, key) + loader, t + 0.1);
    return start;
  }
};

std::string Addr16(std::uint32_t a) { return {static_cast<char>(a >> 8), static_cast<char>(a)}; }

}  // namespace

TEST(SimHc11, BootstrapModeDownloadEchoAndBanner) {
  Hc11_Line l({});
  EXPECT_EQ(l.board.Current_State(), State::Firmware);
  EXPECT_EQ(l.Boot("LDR-LOADER=FLASH"), std::string(1, '\0'));
  EXPECT_EQ(l.board.Current_State(), State::Boot_Window);

  // Key at 0.101, the 16 loader bytes until 0.117; each comes back as it
  // arrives; four idle character times end the download; the banner 0.3 s on.
  EXPECT_EQ(l.Take(0.2), "LDR-LOADER=FLASH");
  EXPECT_EQ(l.board.Current_State(), State::Command);
  EXPECT_EQ(l.board.Loader(), Hc11_Loader::Flash);
  EXPECT_EQ(l.board.Downloaded(), "LDR-LOADER=FLASH");
  EXPECT_EQ(l.Take(0.4), "");
  EXPECT_EQ(l.Take(0.5), "BL_HC11" + Prompt);
}

TEST(SimHc11, TheModeLineChoosesAndAWrongKeyOrSpeedIsNotTaken) {
  {
    // Reset with the mode line off: the board's own firmware, deaf to the line.
    Hc11_Line l({});
    l.board.Set_Lines(false, true, 0.0);
    l.board.Set_Lines(false, false, 0.001);
    l.Send("\xFFLOADER", 0.1);
    EXPECT_EQ(l.Take(2.0), "");
    EXPECT_EQ(l.board.Current_State(), State::Firmware);
  }
  {
    // Another first byte: the ROM waits for the next reset.
    Hc11_Line l({});
    l.Boot("LOADER", 0.0, '\x42');
    EXPECT_EQ(l.Take(2.0), "");
    EXPECT_EQ(l.board.Loader(), Hc11_Loader::None);
  }
  {
    // The host still at the loader's speed when it downloads: lost.
    Board_Options o;
    o.boot_baud = 7812;
    Hc11_Line l(o);
    l.Boot("LOADER");
    EXPECT_EQ(l.Take(2.0), "");
    EXPECT_EQ(l.board.Stats().garbled, 7u);
  }
  {
    // The speed changes while the burst is on the line: the rest is lost.
    Board_Options o;
    o.boot_baud = 10000;
    o.flash_baud = 10000;
    Hc11_Line l(o);
    l.Boot(std::string(100, 'x'));  // on the line from 0.1 to 0.201
    l.board.Set_Baud(19200, 0.15);
    l.Take(2.0);
    EXPECT_GT(l.board.Stats().garbled, 40u);
    EXPECT_LT(l.board.Downloaded().size(), 60u);
  }
}

TEST(SimHc11, FlashLoaderWritesReadsAndErasesWithSixteenBitAddresses) {
  Board_Options o;
  o.loader_max = 8;  // the download ends with its eighth byte
  Hc11_Line l(o);
  l.Boot("12345678");
  EXPECT_EQ(l.board.Current_State(), State::Boot_Window);
  l.Take(0.5);
  EXPECT_EQ(l.board.Current_State(), State::Command);

  std::string block(128, '\0');
  for (int i = 0; i < 128; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(i + 1);
  l.Send("f" + Addr16(0xFE80) + block, 1.0);
  EXPECT_EQ(l.Take(1.5), Prompt);
  EXPECT_EQ(l.board.Flash()[0xFE80], 1);
  EXPECT_EQ(l.board.Flash()[0xFEFF], 128);

  l.Send("d" + Addr16(0xFE80), 2.0);
  const std::string reply = l.Take(3.0);
  ASSERT_EQ(reply.size(), 134u);
  EXPECT_EQ(reply.substr(0, 3), "d" + Addr16(0xFE80));
  EXPECT_EQ(reply.substr(3, 128), block);
  EXPECT_EQ(reply.substr(131), Prompt);

  l.Send("c", 4.0);
  EXPECT_EQ(l.Take(7.0), Prompt);
  EXPECT_EQ(l.board.Flash()[0xFE80], 0xFF);
  ASSERT_EQ(l.board.Commands().size(), 3u);
  EXPECT_EQ(l.board.Commands()[0].address, 0xFE80u);
}

TEST(SimHc11, EepromAndIdentificationLoaders) {
  {
    Hc11_Line l({});
    l.Boot("xLOADER=EEPROMx");
    l.Take(0.5);
    EXPECT_EQ(l.board.Loader(), Hc11_Loader::Eeprom);
    const std::string block(128, '\x5A');
    l.Send("f" + Addr16(0xFF80) + block, 1.0);
    EXPECT_EQ(l.Take(1.5), Prompt);
    EXPECT_EQ(l.board.Eeprom()[0x180], 0x5A);
    EXPECT_EQ(l.board.Flash()[0xFF80], 0xFF);

    l.Send("d" + Addr16(0xFF80), 2.0);
    const std::string reply = l.Take(3.0);
    ASSERT_EQ(reply.size(), 134u);
    EXPECT_EQ(reply.substr(0, 128), block);
    EXPECT_EQ(reply.substr(131), Prompt);
    l.Send("c", 4.0);  // not the EEPROM loader's
    EXPECT_EQ(l.Take(7.0), "");
  }
  {
    Board_Options o;
    o.manufacturer_id = 0xBF;
    o.device_id = 0xB5;
    Hc11_Line l(o);
    l.Boot("LOADER=ID");
    l.Take(0.5);
    l.Send("i", 1.0);
    EXPECT_EQ(l.Take(1.5), std::string("\0\xBF\xB5\0", 4));
  }
}

TEST(SimHc11, TheEepromLoaderKeepsAddressesOutsideItsAreaOutOfItsMemory) {
  // Addresses come off the line; below 0xFE00 they lie before the EEPROM.
  Hc11_Line l({});
  l.Boot("xLOADER=EEPROMx");
  l.Take(0.5);
  std::vector<std::pair<std::int64_t, std::int64_t>> stored;
  l.board.on_memory = [&](sim::Memory, std::int64_t address, std::int64_t count) {
    stored.emplace_back(address, count);
  };
  std::string block(128, '\0');
  for (int i = 0; i < 128; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(i + 1);

  l.Send("f" + Addr16(0x0400) + block, 1.0);
  EXPECT_EQ(l.Take(1.5), Prompt);
  // Straddling the area's start: only the upper half lands, at its start.
  l.Send("f" + Addr16(0xFDC0) + block, 2.0);
  EXPECT_EQ(l.Take(2.5), Prompt);
  EXPECT_EQ(l.board.Eeprom()[0], 65);
  EXPECT_EQ(l.board.Eeprom()[63], 128);
  EXPECT_EQ(l.board.Eeprom()[64], 0xFF);
  EXPECT_EQ(stored, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 64}}));
  EXPECT_EQ(l.board.Stats().out_of_range, 128u + 64u);

  l.Send("d" + Addr16(0x0000), 3.0);
  EXPECT_EQ(l.Take(4.0), std::string(128, '\xFF') + std::string(3, '\0') + Prompt);
}

TEST(SimHc11, WithoutModemLinesThePingAndTheIdleSessionStandInForTheReset) {
  Board_Options o;
  o.start = sim::Start_State::Bootloader;
  o.rom_ping = 0.1;
  o.session_idle = 2.0;
  Hc11_Line l(o);
  EXPECT_EQ(l.Take(0.25), std::string(3, '\0'));  // at 0.001, 0.101, 0.201
  l.Send(
      "\xFF"
      "LOADER",
      0.35);
  // The ping of 0.3 s, then no more once the key is in.
  EXPECT_EQ(l.Take(1.0), std::string(1, '\0') +
                             "LOADER"
                             "BL_HC11" +
                             Prompt);
  l.Send("l" + std::string(32, ' '), 1.0);
  EXPECT_EQ(l.Take(1.5), Prompt);
  // Two seconds after the last answer the ROM waits again and says so.
  EXPECT_EQ(l.Take(3.0), "");
  EXPECT_EQ(l.Take(3.1), std::string(1, '\0'));
  EXPECT_EQ(l.board.Current_State(), State::Boot_Window);
}

TEST(SimHc11, BoardsimOptions) {
  auto p = sim::Parse_Options({"--family", "hc11", "--boot-key", "0xAA", "--loader-max", "256",
                               "--boot-baud", "7812", "--flash-baud=19200", "--id", "0xBF,0xB5,3",
                               "--session-idle", "0", "--delay", "i=0.5"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.board.family, sim::Family::HC11);
  EXPECT_EQ(p.board.boot_key, 0xAA);
  EXPECT_EQ(p.board.loader_max, 256);
  EXPECT_EQ(p.board.boot_baud, 7812);
  EXPECT_EQ(p.board.flash_baud, 19200);
  EXPECT_EQ(p.board.manufacturer_id, 0xBF);
  EXPECT_EQ(p.board.device_id, 0xB5);
  EXPECT_EQ(p.board.protection_mask, 3);
  EXPECT_EQ(p.board.command_delay["i"], 0.5);
  // The family's defaults, except what was given.
  EXPECT_EQ(p.board.flash_size, 0x10000);
  EXPECT_EQ(p.board.eeprom_size, 512);
  EXPECT_EQ(p.board.banner, "BL_SIM-HC11 V1.0");
  EXPECT_EQ(p.board.start, sim::Start_State::Bootloader);
  EXPECT_EQ(p.board.session_idle, 0.0);

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--family", "z80"},
                                              {"--boot-key", "256"},
                                              {"--id", "1,2"},
                                              {"--id", "1,2,3,4"},
                                              {"--loader-max", "0"}}) {
    EXPECT_NE(sim::Parse_Options(bad).error, "") << bad[0] << " " << bad[1];
  }
  EXPECT_EQ(sim::Parse_Options({}).board.family, sim::Family::AVR);
}
