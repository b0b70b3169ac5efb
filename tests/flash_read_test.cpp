// Reading the board's flash into a file on the simulated AVR board: what the
// file holds, the save dialog with its overwrite question, and the ways the
// operation stops short that are its own. A silent board, a board that falls
// silent and the user's break: stopped_operation_test.
#include <gtest/gtest.h>

#include "bootloader/operations/tools.h"
#include "image/image_files.h"
#include "mainwindow/handlers.h"
#include "write_job_fixture.h"

using namespace wj;

namespace {

const std::string Save_Filter = "HEX-Format (*.hex)|*.hex|Binär-Format (*.bin)|*.bin";
const std::string Overwrite = "Datei exisitert, vorhandene Datei überschreiben?";

class Flash_Read : public Write_Job_Test {
 public:
  Flash_Read() { Choose_Type(Avr_Type); }

  // A board whose flash holds the sample firmware.
  sim::Board& Board_With_Sample(sim::Board_Options o = Avr_Board()) {
    auto& b = Attach_Board(o);
    std::copy(expected.begin(), expected.end(), b.Flash().begin());
    return b;
  }

  // The window came back to idle and the board got its restart pulse; the
  // AVR bootloader gets no "r".
  void Expect_Closed_Down() {
    Expect_Idle();
    Expect_Restart_Pulse();
    EXPECT_EQ(Commands().find('r'), std::string::npos);
  }
};

TEST_F(Flash_Read, TheWholeFlashGoesIntoTheFileInTheFormatOfItsName) {
  for (const char* name : {"flash.bin", "flash.HEX"}) {
    SCOPED_TRACE(name);
    Board_With_Sample();
    port.events.clear();
    w.boxes.clear();
    const std::string path = Path(name);
    s.Dialog_File_Name = "last.bin";
    w.dialog_answers = {path};
    MNU_Flash_Read_Click(c);

    ASSERT_EQ(w.dialogs.size(), 1u);
    EXPECT_TRUE(w.dialogs[0].save);
    EXPECT_EQ(w.dialogs[0].filter, Save_Filter);
    EXPECT_FALSE(w.dialogs[0].overwrite_prompt);
    // The dialog starts with the name it had last time, and keeps the new one.
    EXPECT_EQ(w.dialogs[0].file_name, "last.bin");
    EXPECT_EQ(s.Dialog_File_Name, path);
    w.dialogs.clear();

    const std::string saved = Read_File(path);
    const std::vector<std::uint8_t> image =
        std::string(name).ends_with(".bin") ? std::vector<std::uint8_t>(saved.begin(), saved.end())
                                            : Hex_Image(saved, static_cast<std::size_t>(Avr_Flash));
    EXPECT_EQ(saved.size() == static_cast<std::size_t>(Avr_Flash),
              std::string(name).ends_with(".bin"));
    EXPECT_EQ(image, expected);
    EXPECT_EQ(Status(), "Datei gespeichert!");
    // The start text, the blocks and the end text.
    EXPECT_EQ(Commands(),
              "l" + std::string(static_cast<std::size_t>(Avr_Flash / Avr_Block), 'd') + "l");
    EXPECT_EQ(s.Image_Reload, 1);
    EXPECT_TRUE(port.Port_Is_Open());
    Expect_Closed_Down();
  }
  // The HEX writer names the range it saved.
  EXPECT_EQ(w.boxes.back().text, "Die Daten befindet sich an Adresse 0x0 bis 0x1FFFF");
}

TEST_F(Flash_Read, TheFileInformationIsThatOfTheFirmwareOnTheBoard) {
  Board_With_Sample();
  w.Set_Text(Ctl::TXT_Flashfile, "");
  w.dialog_answers = {std::nullopt};
  MNU_Flash_Read_Click(c);

  // The same text as the firmware file itself gives.
  Shared s2;
  s2.Program_Dir = dir;
  Fake_Window w2;
  Context c2{s2, w2, port, clock};
  s2.Device = s.Device;
  w2.Set_Text(Ctl::TXT_Flashfile, target);
  ASSERT_EQ(Check_Ziel_Datei(c2), 1);
  Show_File_Info(c2);
  ASSERT_FALSE(w2.Text(Ctl::LAB_Fileinfo).empty());
  EXPECT_EQ(w.Text(Ctl::LAB_Fileinfo), w2.Text(Ctl::LAB_Fileinfo));
}

TEST_F(Flash_Read, AnExistingFileIsReplacedOnlyAfterYesAndNoBringsTheDialogBack) {
  Board_With_Sample();
  const std::string path = Path("old.bin");
  Write_File(path, "old");
  w.dialog_answers = {path, path};
  w.box_answers = {Msg_Result::No, Msg_Result::Yes};
  MNU_Flash_Read_Click(c);

  EXPECT_EQ(w.dialogs.size(), 2u);
  ASSERT_EQ(w.boxes.size(), 2u);
  for (const auto& b : w.boxes) {
    EXPECT_EQ(b.text, Overwrite);
    EXPECT_EQ(b.title, "Warnung");
    EXPECT_EQ(b.buttons, Msg_Buttons::Yes_No);
  }
  EXPECT_EQ(Read_File(path).size(), static_cast<std::size_t>(Avr_Flash));
  Expect_Closed_Down();
}

TEST_F(Flash_Read, CancelOrAnEmptyNameSavesNothingAndKeepsTheReadsText) {
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    SCOPED_TRACE(answer ? "empty name" : "cancel");
    Board_With_Sample();
    port.events.clear();
    w.dialog_answers = {answer};
    w.boxes.clear();
    MNU_Flash_Read_Click(c);

    EXPECT_EQ(Status().rfind("Flash gelesen!\r\nDauer: ", 0), 0u) << Status();
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_FALSE(Status_Seen("Datei wird gespeichert..."));
    Expect_Closed_Down();
  }
}

TEST_F(Flash_Read, NoPortGivesOnlyItsMessage) {
  Board_With_Sample();
  Set_Ini("COM", "comport", "aus");
  MNU_Flash_Read_Click(c);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Bitte eine gültige Schnittstelle auswählen");
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(s.Image_Reload, 1);
  Expect_Closed_Down();
}

TEST_F(Flash_Read, NothingHappensWhileTheBoardResetHoldsTheLine) {
  Board_With_Sample();
  s.Reset_Running = true;
  s.Image_Reload = 0;
  MNU_Flash_Read_Click(c);

  EXPECT_TRUE(port.events.empty());
  EXPECT_TRUE(w.status_history.empty());
  EXPECT_EQ(s.Image_Reload, 0);
}

// --- the 68HC11 family ------------------------------------------------------

TEST_F(Flash_Read, A68HC11FileCoversTheWholeMapWithFFWhereNothingIsRead) {
  Choose_Type(Hc11_Type);
  Write_File(Path("loader/hc11_flash.bin"), std::string(200, '\x86'));
  sim::Board_Options o;
  o.family = sim::Family::HC11;
  o.flash_size = 0x10000;
  o.boot_key = 0xFF;
  auto& b = Attach_Board(o);
  for (std::size_t i = 0; i < b.Flash().size(); ++i)
    b.Flash()[i] = static_cast<std::uint8_t>(i * 3 + 1);
  const std::string path = Path("hc11.bin");
  w.dialog_answers = {path};
  MNU_Flash_Read_Click(c);

  const std::string saved = Read_File(path);
  ASSERT_EQ(saved.size(), 0x10000u);
  for (std::size_t a = 0; a < saved.size(); ++a) {
    const bool unread = a < 0x400 || (a >= 0x1000 && a < 0x1800);
    const auto want = unread ? std::uint8_t{0xFF} : b.Flash()[a];
    ASSERT_EQ(static_cast<std::uint8_t>(saved[a]), want) << "address " << a;
  }
  EXPECT_EQ(s.Loader_Reload, 0);
  EXPECT_EQ(Status(), "Datei gespeichert!");
  Expect_Closed_Down();
}

}  // namespace
