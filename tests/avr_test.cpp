// The AVR bootloader link on the simulated board, the fake port and the
// virtual clock: the hand-shake, the banner check, the display text and the
// four block transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/link/avr.h"
#include "bootloader/link/display.h"
#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "core/wire.h"
#include "test_world.h"

namespace {

const std::string Prompt(Bootloader_Prompt);
const std::string Reset_Command(Avr_Reset_Command);
const std::string Port_Name = "/dev/ttyUSB0";

long Count(const std::string& text, const std::string& word) {
  long n = 0;
  for (auto p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

class Avr : public ::testing::Test, public Test_World {
 protected:
  Avr() : Test_World("avr_test_") {}
  void SetUp() override {
    Write_Boot_Ini("[LCD]\r\nstart=Los\r\nende=Fertig\r\n");
    s.Boot_Prompt = Prompt;
    s.Device.Flash_Baud_Settings = "19200,n,8,1";
    s.Device.Flash_Baud = "19200";
    s.Device.Block_Size = 128;
    s.Device.Mem_Size = 0x8000;
    s.Device.EE_Size = 512;
    s.Device.Boot_Cycles = 10;
    s.Device.Boot_Delay = 0.1;
    w.Set_Text(Ctl::CMB_COMPORT, Port_Name);
  }

  // A simulated board of the device type's geometry behind the open port.
  sim::Board& Attach(sim::Board_Options o = {}) {
    o.block_size = std::max<std::int64_t>(s.Device.Block_Size, 1);
    o.flash_size = std::max<std::int64_t>(s.Device.Mem_Size, 0);
    o.eeprom_size = std::max<std::int64_t>(s.Device.EE_Size, 0);
    Attach_Board(o);
    Open();
    return *board;
  }
  sim::Board& In_Bootloader(sim::Board_Options o = {}) {
    o.start = sim::Start_State::Bootloader;
    return Attach(o);
  }
  void Open() {
    port.Open_Port(Port_Name);
    port.Apply_Settings(s.Device.Flash_Baud_Settings);
    port.events.clear();
  }

  // A pattern without blank blocks.
  void Fill_Image(std::int32_t last) {
    for (std::int32_t i = 0; i <= last; ++i)
      s.Image_Buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    s.Image_Last_Index = last;
  }
};

// ---------------------------------------------------------------------------
// Bootloader entry

TEST_F(Avr, WaitingBootloaderAnnouncesItselfAndNothingIsSent) {
  sim::Board_Options o;
  o.idle_prompt = 0.05;
  In_Bootloader(o);
  port.Queue_Reply("stale\r\n>", clock.Seconds());  // waiting before: discarded
  EXPECT_EQ(Start_Boot_Loader(c), 2);
  EXPECT_EQ(port.sent, "");
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Bootloader prüfen...");
  EXPECT_EQ(w.Text(Ctl::LAB_Bootloader), "");
  ASSERT_FALSE(port.events.empty());
  EXPECT_EQ(port.events.front().kind, Port_Event::Kind::Settings);
  EXPECT_EQ(port.events.front().text, "19200,n,8,1");
  EXPECT_LT(clock.Seconds(), 36000.1);
}

TEST_F(Avr, FirmwareRestartsAndAnswersTheWakeUpWord) {
  Attach();
  EXPECT_EQ(Start_Boot_Loader(c), 1);
  EXPECT_EQ(port.sent, Reset_Command + "boot");
  EXPECT_EQ(s.Op_Status, Op_Timeout);  // the listening ran out; cleared later
  EXPECT_EQ(w.status_history.back(), "Atmel-CPU einschalten");
  EXPECT_EQ(w.progress_history, (std::vector<int>{0, 10}));
  EXPECT_EQ(Get_Boot_Loader_Answer(c), 1);
  EXPECT_EQ(w.Text(Ctl::LAB_Bootloader), "BL_SIM-AVR V1.0\r\n>");
  EXPECT_EQ(board->Current_State(), sim::State::Command);
}

TEST_F(Avr, BoardSwitchedOnLateMeetsALaterWakeUpWord) {
  sim::Board_Options o;
  o.start = sim::Start_State::Off;
  o.power_on_after = 0.75;
  Attach(o);
  EXPECT_EQ(Start_Boot_Loader(c), 1);
  const long words = Count(port.sent, "boot");
  EXPECT_GE(words, 4);
  EXPECT_LT(words, 10);
  EXPECT_EQ(Get_Boot_Loader_Answer(c), 1);
}

TEST_F(Avr, NoAnswerUsesEveryCycleAndTheBannerCheckFails) {
  struct Case {
    std::uint8_t boot_key;
    const char* text;
  } cases[] = {{0, "Initalisierung Bootlader fehlgeschlagen!"},
               {0x55, "download Bootlader fehlgeschlagen!"}};
  for (const auto& k : cases) {
    sim::Board_Options o;
    o.silent = true;
    Attach(o);
    port.Clear_Sent();
    w.progress_history.clear();
    s.Device.Boot_Cycles = 5;
    s.Device.Boot_Key = k.boot_key;
    EXPECT_EQ(Start_Boot_Loader(c), 1);
    EXPECT_EQ(Count(port.sent, "boot"), 5);
    EXPECT_EQ(w.progress_history, (std::vector<int>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(Get_Boot_Loader_Answer(c), 0);
    EXPECT_EQ(w.Text(Ctl::LAB_Status), k.text);
  }
}

TEST_F(Avr, BreakDuringTheHandShake) {
  Attach(sim::Board_Options{});
  // In a pause after a wake-up word: 0 at once, no further word.
  w.on_events = [&] {
    if (Count(port.sent, "boot") == 1) s.Op_Status = Op_Broken;
  };
  EXPECT_EQ(Start_Boot_Loader(c), 0);
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Aktion abgebrochen");
  EXPECT_EQ(port.sent, Reset_Command + "boot");

  // During the listening time it ends the listening only: the reset command
  // and one word still go out.
  Attach(sim::Board_Options{});
  port.Clear_Sent();
  long calls = 0;
  w.on_events = [&] {
    if (++calls == 2) s.Op_Status = Op_Broken;
  };
  EXPECT_EQ(Start_Boot_Loader(c), 0);
  EXPECT_EQ(port.sent, Reset_Command + "boot");
}

TEST_F(Avr, BreakWithoutBootDelayIsSeenByTheBannerCheck) {
  sim::Board_Options o;
  o.silent = true;
  Attach(o);
  s.Device.Boot_Delay = 0;
  s.Device.Boot_Cycles = 3;
  long calls = 0;
  w.on_events = [&] {
    if (++calls == 2) s.Op_Status = Op_Broken;
  };
  EXPECT_EQ(Start_Boot_Loader(c), 1);
  EXPECT_EQ(Count(port.sent, "boot"), 3);
  EXPECT_EQ(Get_Boot_Loader_Answer(c), 0);
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Atmel-CPU einschalten");  // no text of its own
}

TEST_F(Avr, OneWireEchoNeedsFourteenWaitingBytes) {
  struct Case {
    const char* banner;  // with the prompt and the echo: 12 or 22 bytes
    bool single_line;
    long words;
  } cases[] = {{"BL_1A", false, 1}, {"BL_1A", true, 6}, {"BL_SIM-AVR V1.0", true, 1}};
  for (const auto& k : cases) {
    sim::Board_Options o;
    o.echo = true;
    o.banner = k.banner;
    Attach(o);
    port.Clear_Sent();
    s.Device.Boot_Cycles = 6;
    s.Device.Single_Line = k.single_line;
    EXPECT_EQ(Start_Boot_Loader(c), 1) << k.banner;
    EXPECT_EQ(Count(port.sent, "boot"), k.words) << k.banner << k.single_line;
    EXPECT_EQ(Get_Boot_Loader_Answer(c), 1);
    EXPECT_EQ(w.Text(Ctl::LAB_Bootloader), std::string(k.banner) + Prompt);
  }
}

TEST_F(Avr, BannerIsShownFromItsBLOn) {
  sim::Board_Options o;
  o.extra_before = std::string("\0\xFF\x1B[1mjunk", 10);
  o.banner_pad_before = 5;
  o.banner = "BL_\xE4vr";  // ä in the board's code page
  o.extra_after = "tail";
  Attach(o);
  ASSERT_EQ(Start_Boot_Loader(c), 1);
  ASSERT_EQ(Get_Boot_Loader_Answer(c), 1);
  EXPECT_EQ(w.Text(Ctl::LAB_Bootloader), "BL_\xC3\xA4vr\r\n>tail");
}

TEST_F(Avr, BannerLongerThanTheBufferNeverOverflowsIt) {
  s.Device.Flash_Baud_Settings = "115200,n,8,1";
  {
    sim::Board_Options o;
    o.banner_pad_after = 3000;
    Attach(o);
    ASSERT_EQ(Start_Boot_Loader(c), 1);
    ASSERT_EQ(Get_Boot_Loader_Answer(c), 1);
    const std::string shown = w.Text(Ctl::LAB_Bootloader);
    EXPECT_EQ(shown.size(), 2001u);
    EXPECT_EQ(shown.substr(0, 15), "BL_SIM-AVR V1.0");
    EXPECT_EQ(port.Bytes_Waiting(), 0u);  // the rest was dropped
  }
  {
    sim::Board_Options o;
    o.banner_pad_before = 2500;  // "BL_" lies beyond the buffer
    Attach(o);
    w.Set_Text(Ctl::LAB_Bootloader, "");
    ASSERT_EQ(Start_Boot_Loader(c), 1);
    EXPECT_EQ(Get_Boot_Loader_Answer(c), 0);
    EXPECT_EQ(w.Text(Ctl::LAB_Status), "Initalisierung Bootlader fehlgeschlagen!");
  }
}

// ---------------------------------------------------------------------------
// Display text

TEST_F(Avr, DisplayTextIsFittedToThirtyTwoCharacters) {
  const std::string ten = "Guten Tag!";
  struct Case {
    std::string text, shown;
    // clang-format off
  } cases[] = {
      {ten + std::string(90, '\0'), ten + std::string(22, '\0')},  // as Read_Ini returns it
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(32, 'a') + "12345678", std::string(32, 'a')},
      {"abc", "abc" + std::string(29, ' ')},
      // UTF-8 in the program, Windows-1252 on the wire: both as bytes.
      {"Gr\xC3\xB6\xC3\x9F" "e", "Gr\xF6\xDF" "e" + std::string(27, ' ')},
  };
  // clang-format on
  for (const auto& k : cases) {
    In_Bootloader();
    port.Clear_Sent();
    s.Op_Status = Op_Timeout;  // as the hand-shake may leave it
    Send_LCD_Text(c, k.text);
    EXPECT_EQ(port.sent, "l" + k.shown);
    EXPECT_EQ(board->Display(), k.shown);
    EXPECT_EQ(s.Op_Status, Op_Running);
  }
}

TEST_F(Avr, DisplayWaitDropsAMissingAnswerAndABreak) {
  sim::Board_Options o;
  o.silent = true;
  Attach(o);
  // The command and its prompt on the line at 19200 Bd, then 0.2 s.
  const double shortest = 36 * 10 / 19200.0 + 0.2;
  struct Case {
    double start, ends_after;
  } cases[] = {{36000.3, shortest}, {36000.6, 0.9}};
  for (const auto& k : cases) {
    clock.Set(k.start);
    s.Op_Status = Op_Broken;  // cleared before the wait
    Send_LCD_Text(c, "x");
    EXPECT_NEAR(clock.Seconds() - k.start, k.ends_after, 0.002);
    EXPECT_EQ(s.Op_Status, Op_Running);
  }
  w.on_events = [&] { s.Op_Status = Op_Broken; };
  const double t = clock.Seconds();
  Send_LCD_Text(c, "x");
  EXPECT_EQ(clock.Seconds(), t);
  EXPECT_EQ(s.Op_Status, Op_Running);
}

// At a slow speed the command and its prompt take longer on the line than
// the shortest wait: the wait covers their line time at the link's speed
// (an AVR type's flash settings; a 68HC11 type's block-command speed in its
// bootstrap frame) plus 0.2 s, so that the prompt is never left for the next
// command.
TEST_F(Avr, TheDisplayWaitCoversTheLineTimeOfTheCommandAndItsPrompt) {
  struct Case {
    const char* flash_settings;
    std::uint8_t boot_key;  // 0: AVR
    const char* boot_settings;
    const char* flash_baud;
    double line;  // seconds for the 33 bytes of the command and the 3 of the prompt
  } cases[] = {
      {"600,n,8,1", 0, "", "", 36 * 10 / 600.0},
      {"1200,e,8,2", 0, "", "", 36 * 12 / 1200.0},
      {"50,n,8,1", 0, "", "", 36 * 10 / 50.0},
      {"19200,n,8,1", 0xFF, "1200,n,8,2", "600", 36 * 11 / 600.0},
      {"19200,n,8,1", 0xFF, "1200,n,8,2", "schnell", 36 * 11 / 1200.0},  // stays at the boot speed
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.flash_settings + std::string(" ") + k.boot_settings + " " + k.flash_baud);
    s.Device.Flash_Baud_Settings = k.flash_settings;
    s.Device.Boot_Key = k.boot_key;
    s.Device.Boot_Baud_Settings = k.boot_settings;
    s.Device.Flash_Baud = k.flash_baud;
    sim::Board_Options o;
    o.silent = true;
    Attach(o);
    clock.Set(36000.3);
    Send_LCD_Text(c, "Lesen");
    EXPECT_NEAR(clock.Seconds() - 36000.3, std::max(0.2, k.line + 0.2), 0.002);
  }

  // A board at 600 Bd: its prompt comes 0.6 s after the text goes out, after
  // the half second, and the read that follows gets its own answer.
  s.Device = {};
  s.Device.Flash_Baud_Settings = "600,n,8,1";
  s.Device.Block_Size = 16;
  s.Device.Mem_Size = 64;
  clock.Set(36000.3);
  In_Bootloader();
  for (std::size_t i = 0; i < 64; ++i) board->Flash()[i] = static_cast<std::uint8_t>(i * 13 + 5);
  Send_LCD_Text(c, "Lesen");
  EXPECT_EQ(port.Bytes_Waiting(), 0u);
  EXPECT_GT(clock.Seconds() - 36000.3, 0.6);
  EXPECT_EQ(board->Display(), "Lesen" + std::string(27, ' '));
  ASSERT_EQ(Read_Flash_Atmel(c), 1) << Status();
  EXPECT_TRUE(std::equal(board->Flash().begin(), board->Flash().end(), s.Image_Buffer.begin()));
}

// ---------------------------------------------------------------------------
// Block transfers

TEST_F(Avr, FlashWriteLeavesOutBlankBlocksWhereverTheDataIs) {
  s.Device.Flash_Baud_Settings = "115200,n,8,1";
  In_Bootloader();
  std::fill(s.Image_Buffer.begin(), s.Image_Buffer.begin() + 0x400, 0xFF);
  s.Image_Buffer[0x80] = 0x00;         // first byte of a block
  s.Image_Buffer[0x100 + 127] = 0xFE;  // last byte
  s.Image_Buffer[0x180 + 63] = 0x12;   // in the middle
  s.Image_Last_Index = 0x3FF;          // 0x200-0x3FF blank
  s.Op_Start_Time = 36000;
  EXPECT_EQ(Write_Flash_Atmel(c), 1);
  EXPECT_EQ(Addresses('f'), (std::vector<std::uint32_t>{0x80, 0x100, 0x180}));
  EXPECT_TRUE(
      std::equal(board->Flash().begin(), board->Flash().begin() + 0x400, s.Image_Buffer.begin()));
  // Every block's address was shown, the skipped ones too.
  EXPECT_EQ(w.status_history.front(), "schreibe Flashadresse\r\n0x0");
  EXPECT_EQ(
      std::count_if(w.status_history.begin(), w.status_history.end(),
                    [](const std::string& t) { return t.rfind("schreibe Flashadresse", 0) == 0; }),
      8);
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Flash beschrieben!\r\nDauer: 0 sec");
  EXPECT_EQ(board->Display(), "Fertig" + std::string(26, '\0'));
  EXPECT_FALSE(Closed());
}

TEST_F(Avr, FlashWriteLastBlockCarriesTheBytesAfterTheRange) {
  s.Device.Block_Size = 256;
  In_Bootloader();
  Fill_Image(300);
  std::fill(s.Image_Buffer.begin() + 301, s.Image_Buffer.begin() + 512, 0x5A);
  EXPECT_EQ(Write_Flash_Atmel(c), 1);
  EXPECT_EQ(Addresses('f'), (std::vector<std::uint32_t>{0x0, 0x100}));
  EXPECT_TRUE(
      std::equal(board->Flash().begin(), board->Flash().begin() + 512, s.Image_Buffer.begin()));
  EXPECT_EQ(board->Flash()[512], 0xFF);
  // Progress runs to the last index: 0 and 256 of 300.
  EXPECT_EQ(w.progress_history, (std::vector<int>{0, 85}));
}

TEST_F(Avr, FlashReadTakesTheDataAndDropsTheTrailingBytes) {
  s.Device.Block_Size = 256;
  s.Device.Mem_Size = 0x800;
  sim::Board_Options o;
  o.split_prompt = 2.0;  // the answer's last byte comes 2 s later
  In_Bootloader(o);
  for (std::size_t i = 0; i < 0x800; ++i) board->Flash()[i] = static_cast<std::uint8_t>(i * 13 + 5);
  s.Image_Reload = 0;
  EXPECT_EQ(Read_Flash_Atmel(c), 1);
  EXPECT_EQ(Addresses('d'),
            (std::vector<std::uint32_t>{0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700}));
  EXPECT_TRUE(std::equal(board->Flash().begin(), board->Flash().end(), s.Image_Buffer.begin()));
  EXPECT_TRUE(std::all_of(s.Image_Buffer.begin() + 0x800, s.Image_Buffer.begin() + 0x1000,
                          [](std::uint8_t b) { return b == 0xFF; }));
  // Each wait ended only when the whole answer was there.
  const auto& cmds = board->Commands();
  for (std::size_t i = 1; i < cmds.size(); ++i) EXPECT_GT(cmds[i].time - cmds[i - 1].time, 2.0);
  EXPECT_EQ(port.events.front().kind, Port_Event::Kind::Settings);
  EXPECT_EQ(s.Image_Reload, 0);
  EXPECT_EQ(w.progress_history.back(), 0x700 * 100 / 0x800);
  EXPECT_EQ(w.status_history.front(), "lese Flashadresse\r\n0x0");
  EXPECT_EQ(w.Text(Ctl::LAB_Status).rfind("Flash gelesen!\r\nDauer: ", 0), 0u);
}

TEST_F(Avr, EepromTransfers) {
  s.Device.Flash_Baud_Settings = "115200,n,8,1";
  struct Case {
    std::string mode, line;
  } cases[] = {{"write", "schreibe EEpromdaten"},
               {"erase", "lösche EEpromdaten"},
               {"", "lösche EEpromdaten"}};
  for (const auto& k : cases) {
    In_Bootloader();
    w.status_history.clear();
    Fill_Image(511);
    EXPECT_EQ(Write_EEprom_Atmel(c, 512, k.mode), 1);
    EXPECT_EQ(Addresses('E'), (std::vector<std::uint32_t>{0, 128, 256, 384}));
    EXPECT_TRUE(std::equal(board->Eeprom().begin(), board->Eeprom().end(), s.Image_Buffer.begin()));
    EXPECT_EQ(w.status_history[0], k.line + "\r\n0x0");
    EXPECT_EQ(w.status_history[3], k.line + "\r\n0x180");
    EXPECT_EQ(w.Text(Ctl::LAB_Status).rfind("Eeprom beschrieben!\r\nDauer:", 0), 0u);
    EXPECT_TRUE(port.events.empty() || port.events.front().kind != Port_Event::Kind::Settings);
  }
  std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), 0xFF);
  s.Image_Reload = 0;
  EXPECT_EQ(Read_EEprom_Atmel(c, 512), 1);
  EXPECT_EQ(Addresses('e'), (std::vector<std::uint32_t>{0, 128, 256, 384}));
  EXPECT_TRUE(std::equal(board->Eeprom().begin(), board->Eeprom().end(), s.Image_Buffer.begin()));
  EXPECT_EQ(s.Image_Reload, 1);
  EXPECT_EQ(w.Text(Ctl::LAB_Status).rfind("EEprom gelesen!\r\nDauer:", 0), 0u);
}

TEST_F(Avr, LatePromptDoesNotAcknowledgeTheNextCommand) {
  sim::Board_Options o;
  o.command_delay["l"] = 1.5;   // the display's prompt comes after its wait
  o.command_delay["f"] = 30.0;  // and the block is never acknowledged in time
  In_Bootloader(o);
  Send_LCD_Text(c, "Start");
  clock.Advance(1.5);                   // the write job's other steps
  ASSERT_GE(port.Bytes_Waiting(), 3u);  // the late prompt waits
  Fill_Image(127);
  EXPECT_EQ(Write_Flash_Atmel(c), 0);
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Fehler: TimeOut");
}

// A read right after the display text: the display's prompt must not be
// taken for the first bytes of the first block. Sent just before the half
// second, or after a prompt that is still waiting, the text still waits for
// its own prompt; a prompt later than any wait moves the answer, and the
// read fails rather than report moved data.
TEST_F(Avr, ALateDisplayPromptNeverMovesTheDataOfARead) {
  struct Case {
    const char* name;
    double start;          // time of day when the text goes out
    double display_delay;  // of the board's prompt
    bool stale;            // a prompt waits before the text goes out
    int result;
  } cases[] = {
      {"just before the half second", 36000.49, 0.0, false, 1},
      {"after a waiting prompt", 36000.3, 0.0, true, 1},
      {"prompt after the wait", 36000.3, 1.0, false, 0},
  };
  for (const auto& k : cases) {
    s.Device.Mem_Size = 0x400;
    sim::Board_Options o;
    o.command_delay["l"] = k.display_delay;
    // The board's time starts with the clock's.
    clock.Set(k.start);
    In_Bootloader(o);
    for (std::size_t i = 0; i < 0x400; ++i)
      board->Flash()[i] = static_cast<std::uint8_t>(i * 13 + 5);
    std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), 0xFF);
    ASSERT_EQ(clock.Seconds(), k.start);
    if (k.stale) port.Queue_Reply(Prompt, k.start);
    Send_LCD_Text(c, "Lesen");
    EXPECT_EQ(Read_Flash_Atmel(c), k.result) << k.name;
    if (k.result == 1) {
      EXPECT_TRUE(std::equal(board->Flash().begin(), board->Flash().begin() + 0x400,
                             s.Image_Buffer.begin()))
          << k.name;
    } else {
      EXPECT_EQ(w.Text(Ctl::LAB_Status), "Fehler: TimeOut") << k.name;
      EXPECT_FALSE(port.Port_Is_Open()) << k.name;
      EXPECT_EQ(Addresses('d'), std::vector<std::uint32_t>{0}) << k.name;
    }
  }
}

// What follows a read's data is the board's own: a board that ends its
// answers otherwise than with the prompt is read block for block, in the
// time a board ending with the prompt takes (no wait for bytes that never
// come), also on a one-wire link; a board ending with the prompt is read
// even where its blocks begin with the prompt's last bytes.
TEST_F(Avr, AReadAnswerInItsPlaceIsTakenWhateverFollowsItsData) {
  struct Case {
    const char* name;
    std::optional<std::string> end;  // after the data; none: the prompt
    bool one_wire;
    std::string block_begins;  // the first bytes of every block
  } cases[] = {
      {"the prompt", std::nullopt, false, "\xA5"},
      {"the prompt, blocks beginning with its last bytes", std::nullopt, false, ">"},
      {"the prompt, blocks beginning with LF >", std::nullopt, false, "\n>"},
      {"> CR LF", ">\r\n", false, "\xA5"},
      {"three zero bytes", std::string(3, '\0'), false, "\xA5"},
      {"the prompt, one wire", std::nullopt, true, "\xA5"},
      {"> CR LF, one wire", ">\r\n", true, "\xA5"},
  };
  // The time of the first case on each kind of link.
  std::optional<double> cost[2];
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    s.Device.Mem_Size = 0x800;
    s.Device.Single_Line = k.one_wire;
    sim::Board_Options o;
    o.read_end = k.end;
    o.echo = k.one_wire;
    In_Bootloader(o);
    for (std::size_t i = 0; i < 0x800; ++i)
      board->Flash()[i] = static_cast<std::uint8_t>(i * 13 + 5);
    for (std::size_t i = 0; i < 512; ++i) board->Eeprom()[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t b = 0; b < 0x800; b += 128)
      std::copy(k.block_begins.begin(), k.block_begins.end(), board->Flash().begin() + b);
    for (std::size_t b = 0; b < 512; b += 128)
      std::copy(k.block_begins.begin(), k.block_begins.end(), board->Eeprom().begin() + b);
    std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), 0xFF);

    const double start = clock.Seconds();
    ASSERT_EQ(Read_Flash_Atmel(c), 1) << Status();
    const double took = clock.Seconds() - start;
    EXPECT_TRUE(std::equal(board->Flash().begin(), board->Flash().end(), s.Image_Buffer.begin()));
    EXPECT_EQ(Status().rfind("Flash gelesen!", 0), 0u) << Status();
    if (!cost[k.one_wire]) cost[k.one_wire] = took;
    EXPECT_NEAR(took, *cost[k.one_wire], 1e-6);

    ASSERT_EQ(Read_EEprom_Atmel(c, 512), 1) << Status();
    EXPECT_TRUE(std::equal(board->Eeprom().begin(), board->Eeprom().end(), s.Image_Buffer.begin()));
    EXPECT_EQ(Addresses('d').size(), 16u);
    EXPECT_EQ(Addresses('e').size(), 4u);
  }
}

// A reply pushed out of step by bytes that came before it (a prompt later
// than its wait, whole or only its last bytes where the display's wait took
// the first) fails the read as a silent board does, whatever the board
// sends after a block's data: no done text, no further command.
TEST_F(Avr, AReadAnswerPushedByALatePromptFailsTheRead) {
  for (const std::string& pushed : {Prompt, std::string("\n>"), std::string(">")}) {
    for (const std::optional<std::string>& end : {std::optional<std::string>{}, {">\r\n"}}) {
      for (const bool eeprom : {false, true}) {
        SCOPED_TRACE(::testing::PrintToString(pushed) +
                     (end ? ", ending > CR LF" : ", ending with the prompt") +
                     (eeprom ? ", EEPROM" : ", flash"));
        s.Device.Mem_Size = 0x800;
        sim::Board_Options o;
        o.read_end = end;
        In_Bootloader(o);
        for (std::size_t i = 0; i < 0x800; ++i)
          board->Flash()[i] = static_cast<std::uint8_t>(i * 13 + 5);
        w.status_history.clear();
        Send_LCD_Text(c, "Lesen");
        // Right after the first command, before its answer.
        port.on_write = [&](const std::string&) {
          port.Reply_After(pushed, 0.0001);
          port.on_write = nullptr;
        };
        EXPECT_EQ(eeprom ? Read_EEprom_Atmel(c, 512) : Read_Flash_Atmel(c), 0);
        EXPECT_EQ(Status(), "Fehler: TimeOut");
        EXPECT_FALSE(port.Port_Is_Open());
        EXPECT_EQ(Addresses(eeprom ? 'e' : 'd'), std::vector<std::uint32_t>{0});
        for (const auto& text : w.status_history)
          EXPECT_EQ(text.find("gelesen"), std::string::npos) << text;
      }
    }
  }
}

// Replies given by hand: the prompt after a write, or an answer of a given
// length after a read, some time after the command.
struct Scripted {
  Fake_Port& port;
  double delay;
  std::string reply;
  std::size_t block;
  double sent_at = -1;
  long commands = 0;
  void Install() {
    port.on_write = [this](const std::string& bytes) {
      if (bytes.size() == 5) {
        ++commands;
        sent_at = port.events.back().time;
        if (bytes[0] == 'd' || bytes[0] == 'e') port.Reply_After(reply, delay);
      } else if (bytes.size() == block) {
        port.Reply_After(reply, delay);
      }
    };
  }
};

TEST_F(Avr, TimeOutsAndTheirBoundaries) {
  enum Member { Flash_Write, Eeprom_Write, Flash_Read };
  struct Case {
    const char* name;
    Member member;
    double start;  // time of day when the command goes out
    double delay;  // of the answer; infinity: none
    int result;
    double ends_after;  // seconds after the command (time-outs)
  } cases[] = {
      {"flash write, prompt at 10 s", Flash_Write, 36000.7, 10.0, 1, 0},
      {"flash write, prompt in the pass past 10 s", Flash_Write, 36000.7, 10.0005, 0, 10.0005},
      {"flash write, no prompt", Flash_Write, 36000.7, 1e9, 0, 10.001},
      {"eeprom write from .4", Eeprom_Write, 36000.4, 1e9, 0, 4.601},
      {"eeprom write from .6", Eeprom_Write, 36000.6, 1e9, 0, 5.401},
      {"eeprom write from .5 (even)", Eeprom_Write, 36000.5, 1e9, 0, 4.501},
      {"eeprom write, prompt at 4.5 s", Eeprom_Write, 36000.4, 4.5, 1, 0},
      {"flash read from .4", Flash_Read, 36000.4, 1e9, 0, 9.601},
      {"flash read, answer at 9 s", Flash_Read, 36000.4, 9.0, 1, 0},
  };
  for (const auto& k : cases) {
    port.Attach(nullptr);
    Open();
    port.Clear_Sent();
    s.Device.Block_Size = 16;
    s.Device.Mem_Size = 16;
    Fill_Image(15);
    clock.Set(k.start);
    Scripted script{port, k.delay, k.member == Flash_Read ? std::string(16, 'x') + Prompt : Prompt,
                    16};
    script.Install();
    int result = -1;
    switch (k.member) {
      case Flash_Write: result = Write_Flash_Atmel(c); break;
      case Eeprom_Write: result = Write_EEprom_Atmel(c, 16, "write"); break;
      case Flash_Read: result = Read_Flash_Atmel(c); break;
    }
    port.on_write = nullptr;
    EXPECT_EQ(result, k.result) << k.name;
    EXPECT_EQ(script.commands, 1) << k.name;
    if (k.result == 0) {
      EXPECT_EQ(w.Text(Ctl::LAB_Status), "Fehler: TimeOut") << k.name;
      EXPECT_EQ(s.Op_Status, Op_Timeout) << k.name;
      EXPECT_FALSE(port.Port_Is_Open()) << k.name;
      ASSERT_TRUE(Closed()) << k.name;
      EXPECT_NEAR(port.events.back().time - script.sent_at, k.ends_after, 0.0011) << k.name;
    }
  }
}

// The block waits test the status byte before their deadline: a break seen
// in the pass that passes the deadline is a break, not a time-out.
TEST_F(Avr, BreakInThePassThatPassesTheDeadlineIsABreak) {
  enum Member { Flash_Write, Eeprom_Write, Flash_Read };
  struct Case {
    const char* name;
    Member member;
    double start;     // time of day when the command goes out
    double deadline;  // of the block wait
  } cases[] = {
      {"flash write", Flash_Write, 36000.7, 36010.7},
      {"eeprom write", Eeprom_Write, 36000.7, 36006.0},
      {"flash read", Flash_Read, 36000.7, 36011.0},
  };
  for (const auto& k : cases) {
    port.Attach(nullptr);
    Open();
    port.Clear_Sent();
    s.Device.Block_Size = 16;
    s.Device.Mem_Size = 32;
    Fill_Image(31);
    clock.Set(k.start);
    Scripted script{port, 1e9, "", 16};
    script.Install();
    w.on_events = [&] {
      if (script.commands > 0 && clock.Seconds() > k.deadline) s.Op_Status = Op_Broken;
    };
    int result = -1;
    switch (k.member) {
      case Flash_Write: result = Write_Flash_Atmel(c); break;
      case Eeprom_Write: result = Write_EEprom_Atmel(c, 32, "write"); break;
      case Flash_Read: result = Read_Flash_Atmel(c); break;
    }
    port.on_write = nullptr;
    w.on_events = nullptr;
    EXPECT_EQ(result, 0) << k.name;
    EXPECT_EQ(script.commands, 1) << k.name;
    EXPECT_EQ(s.Op_Status, Op_Broken) << k.name;
    EXPECT_EQ(w.Text(Ctl::LAB_Status), "Aktion abgebrochen") << k.name;
    EXPECT_FALSE(port.Port_Is_Open()) << k.name;
    EXPECT_NEAR(clock.Seconds(), k.deadline, 0.0011) << k.name;
  }
}

TEST_F(Avr, BreakDuringAReadKeepsTheBlocksReadBefore) {
  s.Device.Block_Size = 256;
  s.Device.Mem_Size = 0x400;
  In_Bootloader();
  for (std::size_t i = 0; i < 0x400; ++i) board->Flash()[i] = static_cast<std::uint8_t>(i);
  w.on_events = [&] {
    if (board->Commands().size() >= 2) s.Op_Status = Op_Broken;
  };
  EXPECT_EQ(Read_Flash_Atmel(c), 0);
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Aktion abgebrochen");
  EXPECT_FALSE(port.Port_Is_Open());
  EXPECT_TRUE(
      std::equal(board->Flash().begin(), board->Flash().begin() + 256, s.Image_Buffer.begin()));
  EXPECT_TRUE(std::all_of(s.Image_Buffer.begin() + 256, s.Image_Buffer.begin() + 0x400,
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(board->Display(), std::string(32, ' '));  // no end text after a failure
}

TEST_F(Avr, DurationCountsAcrossMidnight) {
  struct Case {
    double op_start, now;
  } cases[] = {{86390, 86429.8}, {86390, 29.8}};  // a clock that goes on, one that restarts
  for (const auto& k : cases) {
    clock.Set(k.now);
    In_Bootloader();
    Fill_Image(127);
    s.Op_Start_Time = k.op_start;
    ASSERT_EQ(Write_Flash_Atmel(c), 1);
    EXPECT_EQ(w.Text(Ctl::LAB_Status), "Flash beschrieben!\r\nDauer: 40 sec");
  }
}

TEST_F(Avr, BoardThatVanishesMidWrite) {
  sim::Board_Options o;
  o.vanish_after_blocks = 3;
  In_Bootloader(o);
  Fill_Image(8 * 128 - 1);
  EXPECT_EQ(Write_Flash_Atmel(c), 0);
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Fehler: TimeOut");
  EXPECT_EQ(s.Op_Status, Op_Timeout);
  EXPECT_FALSE(port.Port_Is_Open());
  EXPECT_TRUE(board->Vanished());
  EXPECT_TRUE(
      std::equal(board->Flash().begin(), board->Flash().begin() + 3 * 128, s.Image_Buffer.begin()));
  EXPECT_EQ(board->Flash()[3 * 128], 0xFF);
}

TEST_F(Avr, OneWireBlockTransfersLookPastTheirEcho) {
  s.Device.Single_Line = true;
  s.Device.Flash_Baud_Settings = "115200,n,8,1";
  sim::Board_Options o;
  o.echo = true;
  o.program_time = 0.5;
  In_Bootloader(o);
  // Data that holds the prompt: its echo must not acknowledge the block.
  Fill_Image(4 * 128 - 1);
  for (int b = 0; b < 4; ++b)
    std::copy(Prompt.begin(), Prompt.end(), s.Image_Buffer.begin() + b * 128 + 10);
  const double start = clock.Seconds();
  ASSERT_EQ(Write_Flash_Atmel(c), 1);
  EXPECT_GE(clock.Seconds() - start, 4 * 0.5);
  EXPECT_TRUE(
      std::equal(board->Flash().begin(), board->Flash().begin() + 512, s.Image_Buffer.begin()));

  // Reads are not shifted by the echo of their command.
  std::fill(s.Image_Buffer.begin(), s.Image_Buffer.begin() + 0x8000, 0xFF);
  s.Device.Mem_Size = 512;
  ASSERT_EQ(Read_Flash_Atmel(c), 1);
  EXPECT_TRUE(
      std::equal(board->Flash().begin(), board->Flash().begin() + 512, s.Image_Buffer.begin()));
}

TEST_F(Avr, RefusesBlocksOutsideTheImageBuffer) {
  enum Member { Flash_Write, Eeprom_Write, Eeprom_Read, Flash_Read };
  struct Case {
    const char* name;
    Member member;
    std::int32_t block, size;
  } cases[] = {
      {"block size 0", Flash_Write, 0, 0},
      {"negative block size", Eeprom_Write, -4, 512},
      {"flash past 0x100000", Flash_Read, 256, 0x100001},
      {"eeprom past 0x100000", Eeprom_Read, 16, 0x100010},
      {"block reaching past", Eeprom_Write, 0x100000, 0x100001},
  };
  for (const auto& k : cases) {
    Attach();
    port.Clear_Sent();
    w.boxes.clear();
    s.Device.Block_Size = k.block;
    s.Device.Mem_Size = k.size;
    s.Image_Last_Index = 100;
    int result = -1;
    switch (k.member) {
      case Flash_Write: result = Write_Flash_Atmel(c); break;
      case Eeprom_Write: result = Write_EEprom_Atmel(c, k.size, "write"); break;
      case Eeprom_Read: result = Read_EEprom_Atmel(c, k.size); break;
      case Flash_Read: result = Read_Flash_Atmel(c); break;
    }
    EXPECT_EQ(result, 0) << k.name;
    EXPECT_EQ(port.sent, "") << k.name;
    EXPECT_TRUE(port.events.empty()) << k.name;  // not even the line settings
    EXPECT_EQ(s.Op_Status, Op_Timeout) << k.name;
    ASSERT_EQ(w.boxes.size(), 1u) << k.name;
    EXPECT_EQ(w.boxes[0].title, "Achtung");
    EXPECT_EQ(w.Text(Ctl::LAB_Status), w.boxes[0].text);
  }
}

TEST(BlockRange, Boundaries) {
  EXPECT_EQ(Block_Range_Problem(256, 0xFFFFF), "");        // last block ends at 0xFFFFF
  EXPECT_EQ(Block_Range_Problem(1, 0x100000), "");         // the buffer's last byte
  EXPECT_EQ(Block_Range_Problem(256, -1), "");             // nothing to move
  EXPECT_EQ(Block_Range_Problem(0x100001, 0x100000), "");  // one block, exactly the buffer
  EXPECT_NE(Block_Range_Problem(256, 0x100000), "");
  EXPECT_NE(Block_Range_Problem(0x100002, 0), "");
  EXPECT_NE(Block_Range_Problem(0, 10), "");
  EXPECT_NE(Block_Range_Problem(128, 0x7FFFFFFF), "");
}

TEST(TransferText, ProgressAndAddresses) {
  EXPECT_EQ(Progress_Percent(50, 200), 25);
  EXPECT_EQ(Progress_Percent(300, 200), 100);
  EXPECT_EQ(Progress_Percent(-1, 200), 0);
  EXPECT_EQ(Progress_Percent(5, 0), 0);
  EXPECT_EQ(Block_Status_Text("lese EEprom", 0), "lese EEprom\r\n0x0");
  EXPECT_EQ(Block_Status_Text("x", 0xFE00), "x\r\n0xFE00");
}

// A read's reply is out of step where it begins as one pushed by a late
// prompt does; the bytes after its data are left to the board.
TEST(TransferText, AReadReplyIsOutOfStepWhereItBeginsAsAPushedOneDoes) {
  struct Case {
    std::string head, tail;
    bool in_step;
  } cases[] = {
      // clang-format off
      {"\x05" "ab", Prompt,               true},
      {"\x05" "ab", ">\r\n",              true},
      {"\x05" "ab", std::string(3, '\0'), true},
      {"\r\nx",     "xyz",                true},  // the prompt's first bytes lead: no push ends so
      {Prompt,      "xyz",                false},
      {Prompt,      Prompt,               false}, // the reply's own prompt follows the bytes taken
      {"\n>a",      "xyz",                false},
      {">ab",       ">\r\n",              false},
      {">",         "xyz",                false},
      {"\n>a",      Prompt,               true},  // blocks that begin so, of a board ending
      {">ab",       Prompt,               true},  // with the prompt
      // clang-format on
  };
  for (const auto& k : cases)
    EXPECT_EQ(Reply_In_Step(Prompt, k.head, k.tail), k.in_step)
        << ::testing::PrintToString(k.head + k.tail);
}

TEST(TransferText, PromptWatchFindsASplitPromptAndSkipsTheEcho) {
  Prompt_Watch a(Prompt);
  a.Add("xx\r");
  a.Add("\n");
  EXPECT_FALSE(a.Seen());
  a.Add(">");
  EXPECT_TRUE(a.Seen());

  Prompt_Watch b(Prompt, 4);
  b.Add("\r\n>");  // within the echo
  b.Add("y\r");
  EXPECT_FALSE(b.Seen());
  b.Add("\n>");
  EXPECT_TRUE(b.Seen());

  Prompt_Watch none("");
  EXPECT_TRUE(none.Seen());
}

}  // namespace
