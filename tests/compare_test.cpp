// The flash compare on the simulated board: the verdicts, the difference
// box and its Yes/No flow, the ways it stops that are its own, and its
// close-down on the adapter's lines. A silent board, a board that falls
// silent and the user's break: stopped_operation_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "bootloader/operations/write_job.h"
#include "mainwindow/handlers.h"
#include "write_job_fixture.h"

using namespace wj;

namespace {

const std::string Identical = "Flash-Inhalt und Zieldatei\r\nsind identisch!";
const std::string Different = "Flash-Inhalt und Zieldatei\r\nsind unterschiedlich!";
const std::string Port_Box_Text = " Schnittstelle wird geöffnet...";

class Compare : public Write_Job_Test {
 public:
  static constexpr std::size_t File_Size = 0x400;

  Compare() {
    Choose_Type(Avr_Type);
    file.resize(File_Size);
    for (std::size_t i = 0; i < File_Size; ++i)
      file[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    target = Path("ziel.bin");
    Write_File(target, file);
    w.Set_Text(Ctl::TXT_Flashfile, target);
  }

  // A board whose flash holds the file, and 0x00 behind it.
  sim::Board& Board_With_File(sim::Board_Options o = Avr_Board()) {
    auto& b = Attach_Board(o);
    std::fill(b.Flash().begin(), b.Flash().end(), std::uint8_t{0x00});
    std::copy(file.begin(), file.end(), b.Flash().begin());
    return b;
  }

  std::string file;
};

TEST_F(Compare, EqualFlashIsIdenticalAndNothingBehindTheFileIsLookedAt) {
  Board_With_File();
  MNU_Flash_Compare_Click(c);

  EXPECT_EQ(Status(), Identical);
  EXPECT_TRUE(w.boxes.empty());
  Expect_Idle();

  // The file image is kept, the buffer holds the flash and is stale now.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), s.Compare_Buffer.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  EXPECT_EQ(s.Image_Buffer[File_Size], 0x00);
  EXPECT_EQ(s.Image_Reload, 1);

  // The board: the start text, the whole flash read, the end text, no "r",
  // bootstrap mode off and a reset pulse; the port stays open.
  std::string commands = Commands();
  EXPECT_EQ(commands,
            "l" + std::string(static_cast<std::size_t>(Avr_Flash / Avr_Block), 'd') + "l");
  EXPECT_EQ(Line_Events(), (std::vector<std::string>{"mode-", "reset+", "reset-"}));
  EXPECT_TRUE(port.Port_Is_Open());
  EXPECT_EQ(w.status_history.front(), Port_Box_Text);
}

struct Box_Case {
  const char* name;
  std::vector<Msg_Result> answers;
  std::size_t boxes;
};

void PrintTo(const Box_Case& k, std::ostream* os) { *os << k.name; }

class Difference : public Compare, public ::testing::WithParamInterface<Box_Case> {};

TEST_P(Difference, EachDifferenceAsksAndNoEndsTheComparison) {
  auto& b = Board_With_File();
  file[0x1F3] = 0x0A;
  b.Flash()[0x1F3] = 0xFF;
  file[0x300] = 0x55;
  b.Flash()[0x300] = 0x54;
  Write_File(target, file);
  w.box_answers.assign(GetParam().answers.begin(), GetParam().answers.end());

  MNU_Flash_Compare_Click(c);

  ASSERT_EQ(w.boxes.size(), GetParam().boxes);
  EXPECT_EQ(w.boxes[0].text,
            "Fehler beim Vergleich\r\nan Adresse: 0x1F3 Datei: 0x0A Flash: 0xFF\r\n\r\n"
            "Vergleichen fortsetzen?");
  EXPECT_EQ(w.boxes[0].title, "Fehler beim Vergleich!");
  EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Yes_No);
  EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Critical);
  if (GetParam().boxes > 1) {
    EXPECT_EQ(w.boxes[1].text,
              "Fehler beim Vergleich\r\nan Adresse: 0x300 Datei: 0x55 Flash: 0x54\r\n\r\n"
              "Vergleichen fortsetzen?");
  }
  EXPECT_EQ(Status(), Different);
  Expect_Idle();
}

INSTANTIATE_TEST_SUITE_P(
    Compare, Difference,
    ::testing::Values(Box_Case{"YesGoesOn", {Msg_Result::Yes, Msg_Result::Yes}, 2},
                      Box_Case{"NoStops", {Msg_Result::No}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Compare, BreakDuringTheBannerCheckStaysABreak) {
  Board_With_File();
  // The banner is waiting once the hand-shake has ended; the banner check
  // then waits its second out, and the break comes in that second.
  double banner_seen = 0;
  w.on_events = [&] {
    if (port.Bytes_Waiting() < 10) return;
    if (banner_seen == 0) banner_seen = clock.Seconds();
    if (clock.Seconds() - banner_seen > 0.15) BUT_Break_Click(c);
  };
  MNU_Flash_Compare_Click(c);

  EXPECT_EQ(Status(), "Aktion abgebrochen!");
  EXPECT_FALSE(Status_Seen("Aktion abgebrochen"));  // not the hand-shake's break
  EXPECT_EQ(port.sent.find('d'), std::string::npos);
  Expect_Idle();
}

TEST_F(Compare, WithoutATargetFileNothingGoesToTheBoardAndNoVerdictFollows) {
  struct Case {
    const char* name;
    int reload;
    std::size_t boxes;  // "Fehler in der Zieldatei" when a load was tried
  };
  for (const Case& k : {Case{"not loaded", 1, 1}, Case{"loaded, then removed", 0, 0}}) {
    SCOPED_TRACE(k.name);
    Board_With_File();
    w.boxes.clear();
    w.status_history.clear();
    port.Clear_Sent();
    w.Set_Text(Ctl::TXT_Flashfile, "");
    s.Image_Reload = k.reload;
    MNU_Flash_Compare_Click(c);

    EXPECT_EQ(w.boxes.size(), k.boxes);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_NE(Status(), Identical);
    EXPECT_NE(Status(), Different);
    Expect_Idle();
  }
}

TEST_F(Compare, NoPortGivesOnlyTheMessage) {
  Board_With_File();
  Set_Ini("COM", "comport", "aus");
  MNU_Flash_Compare_Click(c);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Bitte eine gültige Schnittstelle auswählen");
  EXPECT_EQ(Status(), "");
  EXPECT_TRUE(port.sent.empty());
  Expect_Idle();
}

TEST_F(Compare, A68HC11BoardIsReadOverItsMemoryMap) {
  const std::string hc11 = Path("HC11_Beispiel.hex");
  Write_File(hc11, Read_File(Source_Path("samples/firmware/HC11_Beispiel.hex")));
  const auto image = Hex_Image(Read_File(hc11), 0x10000);
  w.Set_Text(Ctl::TXT_Flashfile, hc11);
  Choose_Type(Hc11_Type);
  Install_Hc11_Loader();

  auto& b = Attach_Board(Hc11_Options());
  std::copy(image.begin(), image.end(), b.Flash().begin());
  // Internal RAM: the board holds something there, but it is never read.
  b.Flash()[0x0100] = 0x12;
  MNU_Flash_Compare_Click(c);

  EXPECT_EQ(Status(), Identical);
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(s.Image_Buffer[0x0100], 0xFF);
  EXPECT_EQ(b.Commands().front().letter, 'l');
  EXPECT_EQ(b.Commands()[1].address, 0xFE00u);
  EXPECT_EQ(b.Stats().blocks_read, 488u);
  EXPECT_EQ(Line_Events(), (std::vector<std::string>{"mode+", "reset-", "reset+", "reset-", "mode-",
                                                     "reset+", "reset-"}));
  Expect_Idle();

  // A byte the board lost is a difference.
  b.Flash()[0x2000] ^= 0xFF;
  MNU_Flash_Compare_Click(c);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_NE(w.boxes[0].text.find("an Adresse: 0x2000 Datei: 0x"), std::string::npos)
      << w.boxes[0].text;
  EXPECT_EQ(Status(), Different);
}

}  // namespace
