// The simulated board on its own: the line's timing, the firmware and the
// bootloader, the block commands and every way it can misbehave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/wire.h"
#include "sim/board.h"
#include "sim/options.h"
#include "sim_line.h"

using sim::Board;
using sim::Board_Options;
using sim::State;

namespace {

const std::string Prompt(Bootloader_Prompt);
const std::string Reset_Command(Avr_Reset_Command);

// Packs the address big-endian into four bytes, so Addr(8) is 00 00 00 08 and a read command is 5
// bytes long.
std::string Addr(std::uint32_t a) {
  return {static_cast<char>(a >> 24), static_cast<char>(a >> 16), static_cast<char>(a >> 8),
          static_cast<char>(a)};
}

// A board already in its bootloader, with 1024 bytes of flash, 64 bytes of EEPROM and a block size
// chosen per test.
Board_Options In_Bootloader(std::int64_t block = 16) {
  Board_Options o;
  o.start = sim::Start_State::Bootloader;
  o.block_size = block;
  o.flash_size = 1024;
  o.eeprom_size = 64;
  return o;
}

}  // namespace

// At 10000 baud each byte takes 1 ms. The five command bytes ("d" plus a four-byte address) are in
// by 5 ms. The answer is 16 flash bytes plus the 3-byte prompt, 19 bytes in all, arriving from 6
// ms to 24 ms. The first scheduled event is the first command byte landing at 1 ms.
TEST(SimBoard, EveryByteCostsTenBitsInBothDirections) {
  Board_Options o = In_Bootloader(16);
  Sim_Line l(o);
  for (int i = 0; i < 16; ++i)
    l.board.Flash()[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  l.Send("d" + Addr(0), 0.0);
  // The command reaches the board at 5 ms; the answer's first byte is back
  // at 6 ms, its 19th and last at 24 ms.
  EXPECT_DOUBLE_EQ(l.board.Next_Event(), 0.001);
  EXPECT_EQ(l.Take(0.0059), "");
  // The first answer byte is flash[0], which the loop above set to 0.
  EXPECT_EQ(l.Take(0.006), std::string(1, '\0'));
  // By 23.9 ms bytes 2 to 18 are in: the 15 remaining data bytes and the first 2 prompt bytes.
  EXPECT_EQ(l.Take(0.0239).size(), 17u);
  EXPECT_EQ(l.Take(0.02401), Prompt.substr(2));
  // Once nothing is queued or in flight, the next event lies at infinity.
  EXPECT_TRUE(std::isinf(l.board.Next_Event()));
  const auto& st = l.board.Stats();
  EXPECT_EQ(st.rx_bytes, 5u);
  EXPECT_EQ(st.tx_bytes, 19u);
  EXPECT_NEAR(st.busy, 0.024, 1e-9);
  EXPECT_EQ(st.blocks_read, 1u);
}

// A frame of 12 bits costs 1.2 ms at 10000 baud. The five command bytes take 6 ms, and the first
// answer byte ends 1.2 ms after that.
TEST(SimBoard, AByteCostsTheFrameItIsToldOf) {
  Sim_Line l(In_Bootloader(16));
  l.board.Set_Baud(10000, 0.0, 12.0);  // even parity and two stop bits
  l.Send("d" + Addr(0), 0.0);
  // 1.2 ms a byte: the command is in at 6 ms, the answer's first byte back
  // at 7.2 ms.
  EXPECT_DOUBLE_EQ(l.board.Next_Event(), 0.0012);
  EXPECT_EQ(l.Take(0.0071), "");
  EXPECT_EQ(l.Take(0.0073).size(), 1u);
}

// Restart_time and boot_window are set so the board passes through Starting into Boot_Window
// before the wake-up word at 0.3 s.
TEST(SimBoard, FirmwareRestartsIntoTheBootloaderOnTheResetCommand) {
  Board_Options o;
  o.restart_time = 0.05;
  o.boot_window = 0.5;
  Sim_Line l(o);
  EXPECT_EQ(l.board.Current_State(), State::Firmware);
  l.Send("boot", 0.0);  // the firmware does not know the word
  l.Send(Reset_Command, 0.1);
  l.board.Advance(0.1135);
  EXPECT_EQ(l.board.Current_State(), State::Starting);
  l.board.Advance(0.17);
  EXPECT_EQ(l.board.Current_State(), State::Boot_Window);
  l.Send("boot", 0.3);
  // Only one banner and prompt appear, so the "boot" sent to the firmware at 0 s produced no
  // output.
  EXPECT_EQ(l.Take(1.0), o.banner + Prompt);
  EXPECT_EQ(l.board.Current_State(), State::Command);
  // A running bootloader answers the wake-up word again.
  l.Send("xboot", 1.0);
  EXPECT_EQ(l.Take(2.0), o.banner + Prompt);
  // "r" starts the firmware.
  l.Send("r", 2.0);
  // The single "r" byte is in by 2.001 s, so the firmware is running at 2.01 s.
  l.board.Advance(2.01);
  EXPECT_EQ(l.board.Current_State(), State::Firmware);
}

TEST(SimBoard, BootloaderThatHearsNoWakeUpWordStartsTheFirmware) {
  Board_Options o;
  o.boot_window = 0.5;
  Sim_Line l(o);
  l.Send(Reset_Command, 0.0);
  l.board.Advance(0.5);
  EXPECT_EQ(l.board.Current_State(), State::Boot_Window);
  // The window opened after the reset and lasts 0.5 s, so at 0.57 s it has closed and the firmware
  // runs.
  l.board.Advance(0.57);
  EXPECT_EQ(l.board.Current_State(), State::Firmware);
  l.Send("boot", 1.0);
  EXPECT_EQ(l.Take(2.0), "");
}

TEST(SimBoard, ResetLineAndSupply) {
  Board_Options o;
  o.start = sim::Start_State::Off;
  o.power_on_after = 2.0;
  Sim_Line l(o);
  l.Send("boot", 0.0);
  l.board.Advance(1.9);
  EXPECT_EQ(l.board.Current_State(), State::Off);
  l.board.Advance(2.0);
  EXPECT_EQ(l.board.Current_State(), State::Boot_Window);
  // Raising the second line holds the board in Reset, and bytes arriving while it is held are
  // dropped.
  l.board.Set_Lines(false, true, 2.1);
  EXPECT_EQ(l.board.Current_State(), State::Reset);
  l.Send("boot", 2.2);
  l.board.Advance(2.5);
  EXPECT_EQ(l.Take(2.5), "");  // held in reset: lost
  l.board.Set_Lines(false, false, 3.0);
  // Releasing the line restarts the board, and after restart_time it is in Boot_Window again.
  l.board.Advance(3.0 + o.restart_time);
  EXPECT_EQ(l.board.Current_State(), State::Boot_Window);
  l.Send("boot", 3.1);
  EXPECT_EQ(l.Take(4.0), o.banner + Prompt);
}

TEST(SimBoard, BlockCommandsWriteReadEraseDisplay) {
  Board_Options o = In_Bootloader(4);
  o.program_time = 0.1;
  o.erase_time = 1.0;
  Sim_Line l(o);
  std::vector<std::pair<sim::Memory, std::int64_t>> landed;
  double landed_at = -1;
  // landed_at stays -1 when the output queue is empty at the callback, which shows the memory is
  // written before the prompt is queued.
  l.board.on_memory = [&](sim::Memory m, std::int64_t a, std::int64_t) {
    landed.push_back({m, a});
    landed_at = l.board.Pending_Output().empty() ? -1 : l.board.Pending_Output().back().time;
  };
  // 9 bytes reach the board at 9 ms, programming ends at 109 ms, the prompt
  // is back at 112 ms.
  l.Send("f" + Addr(8) + "ABCD", 0.0);
  // Nine bytes are in at 9 ms, programming takes 100 ms, and the 3-byte prompt ends at 112 ms, so
  // nothing is back at 109.9 ms.
  EXPECT_EQ(l.Take(0.1099), "");
  EXPECT_EQ(l.Take(0.11201), Prompt);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].first, sim::Memory::Flash);
  EXPECT_EQ(landed_at, -1);  // before the prompt was queued
  EXPECT_EQ(std::string(l.board.Flash().begin() + 8, l.board.Flash().begin() + 12), "ABCD");
  EXPECT_NEAR(l.board.Stats().busy, 0.112, 1e-9);

  // At 64 bytes of EEPROM, address 60 covers the last four bytes. The read that follows returns
  // what was just written.
  l.Send("E" + Addr(60) + "wxyz", 1.0);  // the last 4 EEPROM bytes
  l.Send("e" + Addr(60), 1.0);
  EXPECT_EQ(l.Take(2.0), Prompt + "wxyz" + Prompt);

  // Past the end of a memory: nothing is written, 0xFF is read.
  l.Send("E" + Addr(62) + "1234", 2.0);
  l.Send("e" + Addr(62), 2.0);
  EXPECT_EQ(l.Take(3.0), Prompt + "12\xFF\xFF" + Prompt);
  EXPECT_EQ(l.board.Stats().out_of_range, 2u);

  l.Send("l" + std::string("Hallo") + std::string(27, '\0'), 3.0);
  EXPECT_EQ(l.Take(4.0), Prompt);
  EXPECT_EQ(l.board.Display(), "Hallo" + std::string(27, '\0'));

  // The erase takes erase_time, 1 s, so the prompt comes after 4.9 s and before 5.1 s, and
  // flash[8] is 0xFF again.
  l.Send("c", 4.0);
  EXPECT_EQ(l.Take(4.9), "");
  EXPECT_EQ(l.Take(5.1), Prompt);
  EXPECT_EQ(l.board.Flash()[8], 0xFF);

  // f, E, e, E, e, l and c make seven recorded commands.
  ASSERT_EQ(l.board.Commands().size(), 7u);
  EXPECT_EQ(l.board.Commands()[0].letter, 'f');
  EXPECT_EQ(l.board.Commands()[0].address, 8u);
}

// With a one-byte block and 1 s of programming, the read waits behind the write and then returns
// the freshly programmed "Z".
TEST(SimBoard, CommandsQueueBehindProgramming) {
  Board_Options o = In_Bootloader(1);
  o.program_time = 1.0;
  Sim_Line l(o);
  l.Send("f" + Addr(0) + "Z", 0.0);
  l.Send("d" + Addr(0), 0.0);
  // The read is answered only after the block is programmed, with its data.
  EXPECT_EQ(l.Take(1.0), "");
  EXPECT_EQ(l.Take(2.0), Prompt + "Z" + Prompt);
}

TEST(SimBoard, Misbehaviour) {
  struct Case {
    const char* name;
    std::function<void(Board_Options&)> set;
    // Each expected string is the output for the wake-up word, then the write's prompt, then the
    // read's data and prompt.
    std::string expect;  // what the host has after "boot", "f" and "d"
  };
  const std::string banner = "BL_SIM-AVR V1.0";
  const std::string data = "WXYZ";
  // clang-format off
  const Case cases[] = {
      {"normal", [](Board_Options&) {}, banner + Prompt + Prompt + data + Prompt},
      {"silent", [](Board_Options& o) { o.silent = true; }, ""},
      {"extra",
       [](Board_Options& o) {
         // Whole strings: GCC 12 at -O3 takes the assignment of a
         // one-character literal here for an overlapping copy (-Wrestrict).
         o.extra_before = std::string("<");
         o.extra_after = std::string("?");
       },
       "<" + banner + Prompt + "?<" + Prompt + "?<" + data + Prompt + "?"},
      {"banner pads", [](Board_Options& o) { o.banner_pad_before = 2; o.banner_pad_after = 3; },
       ".." + banner + "..." + Prompt + Prompt + data + Prompt},
      {"stop after one block", [](Board_Options& o) { o.stop_after_blocks = 1; },
       banner + Prompt + Prompt},
  };
  // clang-format on
  const std::string write = "f" + Addr(0) + data;
  const std::string read = "d" + Addr(0);
  // Each case starts from a fresh board, so options from one case do not carry into the next.
  for (const auto& k : cases) {
    Board_Options o = In_Bootloader(4);
    k.set(o);
    Sim_Line l(o);
    l.Send("boot", 0.0);
    l.Send(write, 0.1);
    l.Send(read, 0.2);
    EXPECT_EQ(l.Take(5.0), k.expect) << k.name;
  }
}

// The write's 6 bytes are in at 6 ms and its answer waits the 2 s command delay. The first two
// prompt bytes are back by 2.008 s, and the rest of the prompt comes split_prompt (0.5 s) later,
// at about 2.507 s.
TEST(SimBoard, DelaysAndSplitPrompt) {
  Board_Options o = In_Bootloader(1);
  o.command_delay["f"] = 2.0;
  o.split_prompt = 0.5;
  Sim_Line l(o);
  l.Send("f" + Addr(0) + "A", 0.0);  // at the board at 6 ms
  EXPECT_EQ(l.Take(2.0069), "");
  EXPECT_EQ(l.Take(2.0081), "\r\n");
  EXPECT_EQ(l.Take(2.5069), "");
  EXPECT_EQ(l.Take(2.5071), ">");
  // Other commands are not delayed.
  l.Send("d" + Addr(0), 3.0);
  // The read is not delayed: 5 bytes in by 3.005 s, then "A\r\n" by 3.008 s, with ">" again held
  // back by the split.
  EXPECT_EQ(l.Take(3.0081), "A\r\n");
}

// With echo on, each sent byte comes back as it goes out. By 4.9 ms four bytes have returned, and
// the fifth returns at 5 ms, followed by the erased byte 0xFF and the prompt.
TEST(SimBoard, OneWireEchoComesBackAsTheByteGoesOut) {
  Board_Options o = In_Bootloader(1);
  o.echo = true;
  Sim_Line l(o);
  l.Send("d" + Addr(0), 0.0);
  EXPECT_EQ(l.Take(0.0049), "d" + Addr(0).substr(0, 3));
  EXPECT_EQ(l.Take(0.1), Addr(0).substr(3) + "\xFF" + Prompt);
}

// After one block the board vanishes during the second write. Neither that write, nor any echo,
// nor the later read gets through, and flash[1] stays erased.
TEST(SimBoard, VanishesLikeAPulledAdapter) {
  Board_Options o = In_Bootloader(1);
  o.vanish_after_blocks = 1;
  o.echo = true;
  Sim_Line l(o);
  l.Send("f" + Addr(0) + "A", 0.0);
  l.Take(1.0);
  EXPECT_FALSE(l.board.Vanished());
  l.Send("f" + Addr(1) + "B", 1.0);
  l.board.Advance(1.01);
  EXPECT_TRUE(l.board.Vanished());
  l.Send("d" + Addr(0), 1.1);
  EXPECT_EQ(l.Take(5.0), "");  // not even the echo
  EXPECT_EQ(l.board.Flash()[1], 0xFF);
}

// Idle, the bootloader sends a prompt every 0.25 s, so the first one is complete shortly after
// 0.25 s.
TEST(SimBoard, IdleBootloaderRepeatsItsPrompt) {
  Board_Options o = In_Bootloader(1);
  o.idle_prompt = 0.25;
  o.program_time = 1.0;
  Sim_Line l(o);
  l.board.Advance(0.0);
  EXPECT_EQ(l.Take(0.2), "");
  EXPECT_EQ(l.Take(0.26), Prompt);
  // Not while a block is programmed: only the block's own prompt.
  l.Send("f" + Addr(0) + "A", 0.3);
  // No idle prompt comes out while the block programs. Only the block's own prompt comes, at about
  // 1.309 s, and the next idle prompt follows between 1.5 s and 1.6 s.
  EXPECT_EQ(l.Take(1.3), "");
  EXPECT_EQ(l.Take(1.31), Prompt);
  EXPECT_EQ(l.Take(1.5), "");
  EXPECT_EQ(l.Take(1.6), Prompt);
}

// This checks the "--name=value" form, hex sizes, chunk milliseconds converted to seconds (2
// becomes 0.002), escapes in the banner, and that "--delay all=" sets answer_delay rather than a
// per-command entry.
TEST(SimOptions, ParsesEveryOption) {
  // clang-format off
  const auto p = sim::Parse_Options(
      {"--flash", "f.bin", "--eeprom=e.bin", "--flash-size", "0x8000", "--eeprom-size", "512",
       "--block-size", "256", "--baud", "115200", "--chunk-ms", "2", "--program-time", "0.0045",
       "--erase-time", "3", "--restart-time", "0.1", "--boot-window", "2", "--start", "off",
       "--power-on-after", "1.5", "--banner", "BL_X\\x41", "--silent", "--delay", "l=1.2",
       "--delay", "all=0.1", "--split-prompt", "0.02", "--extra-before", "\\r\\n", "--extra-after",
       "zz", "--banner-pad-before", "3000", "--banner-pad-after", "7", "--echo",
       "--stop-after-blocks", "4", "--vanish-after-blocks", "5", "--idle-prompt", "0.05",
       "--max-runtime", "60", "--quiet"});
  // clang-format on
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.server.flash_file, "f.bin");
  EXPECT_EQ(p.server.eeprom_file, "e.bin");
  EXPECT_EQ(p.board.flash_size, 0x8000);
  EXPECT_EQ(p.board.eeprom_size, 512);
  EXPECT_EQ(p.board.block_size, 256);
  EXPECT_EQ(p.server.baud, 115200);
  EXPECT_DOUBLE_EQ(p.server.chunk, 0.002);
  EXPECT_DOUBLE_EQ(p.board.program_time, 0.0045);
  EXPECT_EQ(p.board.start, sim::Start_State::Off);
  EXPECT_DOUBLE_EQ(p.board.power_on_after, 1.5);
  EXPECT_EQ(p.board.banner, "BL_XA");
  EXPECT_TRUE(p.board.silent);
  EXPECT_DOUBLE_EQ(p.board.command_delay.at("l"), 1.2);
  EXPECT_DOUBLE_EQ(p.board.answer_delay, 0.1);
  EXPECT_EQ(p.board.extra_before, "\r\n");
  EXPECT_EQ(p.board.banner_pad_before, 3000u);
  EXPECT_TRUE(p.board.echo);
  EXPECT_EQ(p.board.stop_after_blocks, 4);
  EXPECT_EQ(p.board.vanish_after_blocks, 5);
  EXPECT_DOUBLE_EQ(p.server.max_runtime, 60);
  EXPECT_TRUE(p.server.quiet);

  // "auto" is accepted as a baud rate and stored as -1.
  EXPECT_EQ(sim::Parse_Options({"--baud", "auto"}).server.baud, -1);
  // clang-format off
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--block-size", "0"}, {"--baud", "fast"},
                                             {"--delay", "x=1"}, {"--delay", "f"},
                                             {"--start", "on"}, {"--flash"}, {"--bogus"},
                                             {"--program-time", "-1"}, {"--flash-size", "1e99"}}) {
    // Each of these lists must produce an error. They cover a zero size, text where a number
    // belongs, a bad or missing delay value, an unknown start state, a missing argument, an
    // unknown option, a negative time and a size too large.
    EXPECT_NE(sim::Parse_Options(bad).error, "") << bad[0];
    // clang-format on
  }
  EXPECT_TRUE(sim::Parse_Options({"--help"}).help);
}

TEST(SimOptions, Unescape) {
  // Recognised escapes become their bytes. An invalid "\xZZ" is kept literally, and "\0" yields a
  // NUL.
  EXPECT_EQ(sim::Unescape("a\\r\\n\\t\\\\\\x3E\\xZZ\\0"), std::string("a\r\n\t\\>\\xZZ") + '\0');
  // A trailing lone backslash is kept as it stands.
  EXPECT_EQ(sim::Unescape("end\\"), "end\\");
}
