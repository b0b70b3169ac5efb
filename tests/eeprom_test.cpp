// The EEPROM operations on the simulated AVR board: read into a file, write
// from a file of each accepted form, erase, the confirmation, and the ways
// they stop short that are their own. A silent board, a board that falls
// silent and the user's break: stopped_operation_test.
#include <gtest/gtest.h>

#include "bootloader/operations/tools.h"
#include "mainwindow/handlers.h"
#include "write_job_fixture.h"

using namespace wj;

namespace {

// The save dialog of a read must offer these three caption and pattern pairs, .eep first, so a
// name's extension picks the form it is saved in.
const std::string Read_Filter =
    "EEPROM-Format (*.eep)|*.eep|Binär-Format (*.bin)|*.bin|HEX-Format (*.hex)|*.hex";
// The open dialog of a write has one caption for all three patterns, so any accepted form shows at
// once.
const std::string Write_Filter = "Binär (*.bin) / Hex (*.hex) / EEP (*.eep)|*.bin;*.hex;*.eep";
const std::string Write_Question = "Wollen Sie das EEprom des µControllers wirklich überschreiben?";
const std::string Erase_Question = "Wollen Sie das EEprom des µControllers wirklich löschen?";
// The status a write leaves when the chosen file is of no accepted form.
const std::string Checking = "prüfe Zieldatei...";

// 512 bytes in blocks of 128 make four blocks, which is why every AVR address list below is 0,
// 128, 256, 384.
constexpr std::size_t EE_Size = 512;
constexpr std::int64_t EE_Block = 128;

// An Intel HEX file of the bytes from address 0, 16 to a record.
std::string Hex_File(const std::string& bytes) {
  // Each record holds count, address, type 00 and up to 16 data bytes; the last record is shorter
  // when the size is not a multiple of 16, and an end record closes the file.
  std::string out;
  char line[64];
  for (std::size_t a = 0; a < bytes.size(); a += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - a);
    // The checksum covers the count and both address bytes; type 00 adds nothing. For a = 16 and n
    // = 16 it starts at 16 + 0 + 16 = 32.
    unsigned sum = static_cast<unsigned>(n + (a >> 8) + (a & 0xFF));
    std::snprintf(line, sizeof line, ":%02zX%04zX00", n, a);
    out += line;
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[a + i]);
      sum += b;
      std::snprintf(line, sizeof line, "%02X", b);
      out += line;
    }
    // The outer mask turns a sum whose low byte is 0 into 00, not 100.
    std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += line;
  }
  return out + ":00000001FF\r\n";
}

// The first AVR type with an EEPROM of 512 bytes in blocks of 128.
class EEprom : public Write_Job_Test {
 public:
  // The ini values for the type are set before the type is chosen. Since 13 is odd, i * 13 + 5
  // takes every byte value once in each 256 bytes, so a block written at the wrong address shows.
  EEprom() {
    Set_Ini("FLASH", "eesize 1", std::to_string(EE_Size));
    Set_Ini("FLASH", "blocksize 1", std::to_string(EE_Block));
    Choose_Type(Avr_Type);
    for (std::size_t i = 0; i < EE_Size; ++i)
      data.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
  }

  // The EEPROM starts all zero, so an erase's 0xFF and a write that never happened are both told
  // apart from the start state.
  sim::Board& Board_With_EEprom(sim::Board_Options o = Avr_Board()) {
    o.eeprom_size = static_cast<std::int64_t>(EE_Size);
    o.block_size = EE_Block;
    auto& b = Attach_Board(o);
    std::fill(b.Eeprom().begin(), b.Eeprom().end(), std::uint8_t{0x00});
    return b;
  }

  // A copy of the board's EEPROM as a string, so it compares directly with data.
  std::string Board_EEprom() const {
    return std::string(board->Eeprom().begin(), board->Eeprom().end());
  }

  // The end state every operation shares, success or not: idle, a restart pulse, and the write
  // menu usable again.
  void Expect_Closed_Down() {
    Expect_Idle();
    Expect_Restart_Pulse();
    EXPECT_TRUE(w.Enabled(Ctl::MNU_EEprom_Write));
  }

  std::string data;
};

// --- read ------------------------------------------------------------------

TEST_F(EEprom, ReadSavesTheWholeEEpromInTheFormatOfTheName) {
  // Each pass gets a fresh board and clears what the window and port recorded, so the counts below
  // cover that pass only.
  for (const char* name : {"ee.eep", "ee.bin"}) {
    SCOPED_TRACE(name);
    auto& b = Board_With_EEprom();
    std::copy(data.begin(), data.end(), b.Eeprom().begin());
    port.events.clear();
    w.boxes.clear();
    w.dialogs.clear();
    const std::string path = Path(name);
    w.dialog_answers = {path};
    // Cleared so that the check for 1 below shows the read set it.
    s.Image_Reload = 0;
    MNU_EEprom_Read_Click(c);

    ASSERT_EQ(w.dialogs.size(), 1u);
    EXPECT_TRUE(w.dialogs[0].save);
    EXPECT_EQ(w.dialogs[0].filter, Read_Filter);
    // 'e' marks the board's read requests, one for each block start.
    EXPECT_EQ(Addresses('e'), (std::vector<std::uint32_t>{0, 128, 256, 384}));
    const std::string saved = Read_File(path);
    // A .bin name gets the raw bytes and no message; .eep is saved as Intel HEX, decoded back
    // here, and the user is told its range, 0x0 to 0x1FF, that is 512 - 1.
    if (std::string(name).ends_with(".bin")) {
      EXPECT_EQ(saved, data);
      EXPECT_TRUE(w.boxes.empty());
    } else {
      const auto image = Hex_Image(saved, EE_Size);
      EXPECT_EQ(std::string(image.begin(), image.end()), data);
      ASSERT_EQ(w.boxes.size(), 1u);
      EXPECT_EQ(w.boxes[0].text, "Die Daten befindet sich an Adresse 0x0 bis 0x1FF");
    }
    EXPECT_EQ(Status(), "Datei gespeichert!");
    EXPECT_EQ(s.Image_Reload, 1);
    Expect_Closed_Down();
  }
}

TEST_F(EEprom, ReadAsksBeforeReplacingAFileAndCancelSavesNothing) {
  Board_With_EEprom();
  const std::string path = Path("old.eep");
  Write_File(path, "old");
  // No brings the dialog back; Cancel there ends without saving.
  w.dialog_answers = {path, std::nullopt};
  w.box_answers = {Msg_Result::No};
  MNU_EEprom_Read_Click(c);

  EXPECT_EQ(w.dialogs.size(), 2u);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Datei exisitert, vorhandene Datei überschreiben?");
  EXPECT_EQ(w.boxes[0].icon, Msg_Icon::None);
  EXPECT_EQ(Read_File(path), "old");
  // The board was still read: the status starts with the read message and its duration; rfind at 0
  // tests the prefix.
  EXPECT_EQ(Status().rfind("EEprom gelesen!\r\nDauer: ", 0), 0u) << Status();
  Expect_Closed_Down();
}

// --- write and erase ----------------------------------------------------------

TEST_F(EEprom, NoToTheQuestionLeavesEverythingAlone) {
  // Write and erase share one handler; No must leave port, dialogs, status, label, image buffer
  // and reload flag exactly as set here.
  for (const char* mode : {"write", "erase"}) {
    SCOPED_TRACE(mode);
    Board_With_EEprom();
    w.boxes.clear();
    w.status_history.clear();
    s.Image_Buffer[0] = 0x12;
    s.Image_Reload = 0;
    w.Set_Text(Ctl::LAB_Fileinfo, "info");
    w.box_answers = {Msg_Result::No};
    bool locked = false;
    // Checked at each event pass, so a break button shown and hidden again within the call still
    // counts.
    w.on_events = [&] { locked = locked || w.Visible(Ctl::BUT_Break); };
    Write_Erase_EEprom(c, mode);

    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, std::string(mode) == "write" ? Write_Question : Erase_Question);
    EXPECT_EQ(w.boxes[0].title, "Warnung");
    EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Yes_No);
    EXPECT_EQ(w.boxes[0].icon, Msg_Icon::None);
    EXPECT_FALSE(locked);
    EXPECT_FALSE(w.Visible(Ctl::BUT_Break));
    EXPECT_TRUE(port.events.empty());
    EXPECT_TRUE(w.dialogs.empty());
    EXPECT_TRUE(w.status_history.empty());
    EXPECT_EQ(w.Text(Ctl::LAB_Fileinfo), "info");
    EXPECT_EQ(s.Image_Buffer[0], 0x12);
    EXPECT_EQ(s.Image_Reload, 0);
  }
}

TEST_F(EEprom, EraseWritesFourBlocksOfFF) {
  Board_With_EEprom();
  s.Image_Buffer[5] = 0x00;
  MNU_EEprom_Clear_Click(c);

  EXPECT_TRUE(w.dialogs.empty());
  EXPECT_EQ(Addresses('E'), (std::vector<std::uint32_t>{0, 128, 256, 384}));
  EXPECT_EQ(Board_EEprom(), std::string(EE_Size, '\xFF'));
  // 0x180 is 384, the last block's start, seen as progress.
  EXPECT_TRUE(Status_Seen("lösche EEpromdaten\r\n0x180"));
  EXPECT_EQ(Status(), "EEprom gelöscht");
  EXPECT_EQ(s.Image_Reload, 1);
  EXPECT_TRUE(port.Port_Is_Open());
  Expect_Closed_Down();
}

TEST_F(EEprom, WriteTakesRawAndHexFilesByTheirNamesInAnyCase) {
  // "eeeep" has no dot; it ends in "eep" and is written as HEX, so the last three characters
  // decide, in either case.
  for (const char* name : {"ee.bin", "EE.BIN", "ee.hex", "ee.HEX", "ee.eep", "eeeep"}) {
    SCOPED_TRACE(name);
    Board_With_EEprom();
    port.events.clear();
    w.dialogs.clear();
    const std::string path = Path(name);
    // Only a tail of bin or BIN gets the raw bytes; every other name gets the HEX form.
    const std::string tail = std::string(name).substr(std::string(name).size() - 3);
    Write_File(path, tail == "bin" || tail == "BIN" ? data : Hex_File(data));
    w.dialog_answers = {path};
    MNU_EEprom_Write_Click(c);

    ASSERT_EQ(w.dialogs.size(), 1u);
    EXPECT_FALSE(w.dialogs[0].save);
    EXPECT_EQ(w.dialogs[0].filter, Write_Filter);
    EXPECT_EQ(s.Dialog_File_Name, path);
    EXPECT_EQ(Board_EEprom(), data);
    EXPECT_TRUE(Status_Seen("schreibe EEpromdaten\r\n0x0"));
    EXPECT_EQ(Status(), "EEprom beschrieben");
    Expect_Closed_Down();
  }
}

TEST_F(EEprom, WriteThatCannotGetItsFileSendsNothingToTheBoard) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // relative to the directory
    std::string file;                   // written when not empty
    const char* status;
    int op_status;
  };
  // No answer stands for Cancel; a null status means none is checked. The broken record claims 16
  // bytes, holds 2 and has no checksum.
  const Case cases[] = {
      {"cancelled", std::nullopt, "", "Aktion abgebrochen", Op_Broken},
      {"missing", std::string("none.bin"), "", "Fehler: Datei exisitert nicht", Op_File_Error},
      {"no accepted form", std::string("ee.txt"), "data", Checking.c_str(), Op_Not_Loaded},
      {"broken hex", std::string("ee.hex"), ":10000000FFFF\r\n", nullptr, Op_Not_Loaded},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Board_With_EEprom();
    port.events.clear();
    port.Clear_Sent();
    if (!k.file.empty()) Write_File(Path(*k.answer), k.file);
    w.dialog_answers = {k.answer ? std::optional<std::string>(Path(*k.answer)) : std::nullopt};
    MNU_EEprom_Write_Click(c);

    if (k.status) {
      EXPECT_EQ(Status(), k.status);
    }
    EXPECT_NE(Status(), "EEprom beschrieben");
    EXPECT_EQ(s.Op_Status, k.op_status);
    EXPECT_TRUE(port.sent.empty());
    // Still the zeros Board_With_EEprom put there: not one byte reached the board.
    EXPECT_EQ(Board_EEprom(), std::string(EE_Size, '\0'));
    Expect_Closed_Down();
  }
}

// With a reset under way, all three handlers return before any port traffic, message or status.
TEST_F(EEprom, NothingHappensWhileTheBoardResetHoldsTheLine) {
  Board_With_EEprom();
  s.Reset_Running = true;
  MNU_EEprom_Read_Click(c);
  MNU_EEprom_Write_Click(c);
  MNU_EEprom_Clear_Click(c);

  EXPECT_TRUE(port.events.empty());
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_TRUE(w.status_history.empty());
}

// --- the 68HC11 family ------------------------------------------------------

class Hc11_EEprom : public EEprom {
 public:
  Hc11_EEprom() {
    Choose_Type(Hc11_Type);
    // The marker text after the 40 bytes is what the board's download record is searched for,
    // showing this loader was sent.
    Write_File(Path("loader/hc11_eeprom.bin"), std::string(40, '\x86') + "LOADER=EEPROM");
  }

  // A banner other than the default makes the loader unrecognised, as the last test uses.
  sim::Board& Hc11_Board(const std::string& banner = "BL_SIM-HC11 EE") {
    sim::Board_Options o;
    o.family = sim::Family::HC11;
    o.flash_size = 0x20000;
    o.eeprom_size = static_cast<std::int64_t>(EE_Size);
    o.boot_key = 0xFF;
    o.banner = banner;
    auto& b = Attach_Board(o);
    std::fill(b.Eeprom().begin(), b.Eeprom().end(), std::uint8_t{0x00});
    return b;
  }

  // The blocks the board got, with the EEPROM loader running.
  void Expect_EEprom_Blocks(char letter) {
    EXPECT_NE(board->Downloaded().find("LOADER=EEPROM"), std::string::npos);
    // 0xFE00 plus 512 is 0x10000, so the four blocks of 128 fill the EEPROM range up to 0xFFFF.
    EXPECT_EQ(Addresses(letter), (std::vector<std::uint32_t>{0xFE00, 0xFE80, 0xFF00, 0xFF80}));
  }
};

TEST_F(Hc11_EEprom, EraseDownloadsTheEEpromLoaderAndWritesFFFromFE00) {
  Hc11_Board();
  MNU_EEprom_Clear_Click(c);

  Expect_EEprom_Blocks('f');
  EXPECT_EQ(Board_EEprom(), std::string(EE_Size, '\xFF'));
  EXPECT_EQ(Status(), "EEprom gelöscht");
  Expect_Closed_Down();
}

TEST_F(Hc11_EEprom, ARawFileIsMovedUpToFE00) {
  Hc11_Board();
  const std::string path = Path("ee.bin");
  Write_File(path, data);
  w.dialog_answers = {path};
  MNU_EEprom_Write_Click(c);

  Expect_EEprom_Blocks('f');
  EXPECT_EQ(Board_EEprom(), data);
  // The image buffer's first 512 bytes stay 0xFF: the raw bytes were placed at 0xFE00, not at 0.
  EXPECT_TRUE(std::all_of(s.Image_Buffer.begin(), s.Image_Buffer.begin() + EE_Size,
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(Status(), "EEprom beschrieben");
  EXPECT_EQ(w.boxes.size(), 1u);  // the question only
  Expect_Closed_Down();
}

TEST_F(Hc11_EEprom, AHexFileIsAnnouncedAndOnlyItsEEpromRangeIsSent) {
  Hc11_Board();
  // Records at 0x0000 (not sent) and at 0xFE00.
  std::string hex = Hex_File(std::string(16, '\x11'));
  // An extended linear address record of 0 leads; the inserted record puts four bytes at 0xFE00
  // before the end record.
  hex.insert(0, ":02000004000000FA\r\n");
  hex.insert(hex.rfind(":00000001FF"), ":04FE0000A1B2C3D414\r\n");
  const std::string path = Path("ee.hex");
  Write_File(path, hex);
  w.dialog_answers = {path};
  MNU_EEprom_Write_Click(c);

  // The first box is the write question, the second the range notice.
  ASSERT_EQ(w.boxes.size(), 2u);
  EXPECT_EQ(w.boxes[1].text, "Der Eprominhalt muß sich an Adresse 0xFE00 bis 0xFFFF befinden");
  EXPECT_EQ(w.boxes[1].title, "Information");
  EXPECT_EQ(w.boxes[1].icon, Msg_Icon::Information);
  Expect_EEprom_Blocks('f');
  // Only four bytes come from the file; the fifth is 0xFF where the board had 0, so the rest of
  // the block is sent as 0xFF.
  EXPECT_EQ(Board_EEprom().substr(0, 5), std::string("\xA1\xB2\xC3\xD4\xFF"));
  // The 0x11 bytes at address 0 lie outside the range and never reach the board.
  EXPECT_EQ(Board_EEprom().find('\x11'), std::string::npos);
  EXPECT_EQ(Status(), "EEprom beschrieben");
}

TEST_F(Hc11_EEprom, ReadSavesThe512BytesFromFE00) {
  auto& b = Hc11_Board();
  std::copy(data.begin(), data.end(), b.Eeprom().begin());
  const std::string path = Path("ee.eep");
  w.dialog_answers = {path};
  MNU_EEprom_Read_Click(c);

  Expect_EEprom_Blocks('d');
  // The saved HEX is decoded into 64 KiB so its last 512 bytes, from 0xFE00, can be compared.
  const auto image = Hex_Image(Read_File(path), 0x10000);
  EXPECT_EQ(std::string(image.begin() + 0xFE00, image.end()), data);
  EXPECT_EQ(w.boxes.back().text, "Die Daten befindet sich an Adresse 0xFE00 bis 0xFFFF");
  Expect_Closed_Down();
}

TEST_F(Hc11_EEprom, ARawFileKeepsThe512BytesFromFE00WhateverEesizeSays) {
  // The ini's eesize 5 is set to 256 and the type chosen again; the raw file must still hold all
  // 512 bytes.
  Set_Ini("FLASH", "eesize 5", "256");
  Choose_Type(Hc11_Type);
  auto& b = Hc11_Board();
  std::copy(data.begin(), data.end(), b.Eeprom().begin());
  const std::string path = Path("ee.bin");
  w.dialog_answers = {path};
  MNU_EEprom_Read_Click(c);

  Expect_EEprom_Blocks('d');
  EXPECT_EQ(Read_File(path), data);
  Expect_Closed_Down();
}

TEST_F(Hc11_EEprom, ALoaderWithoutBannerNeverShowsSuccess) {
  // Without the expected banner the loader counts as failed: no erase block is sent and the status
  // reports the failed download.
  Hc11_Board("keine Kennung");
  MNU_EEprom_Clear_Click(c);

  EXPECT_EQ(Status(), "download Bootlader fehlgeschlagen!");
  EXPECT_TRUE(Addresses('f').empty());
  Expect_Closed_Down();
}

}  // namespace
