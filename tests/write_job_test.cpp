// The write job on the simulated board and the virtual clock: the whole
// road of a write, each step that can fail and what the user then sees, the
// decision to read the target file again, the erase, and the compare after
// the write.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>

#include <sys/file.h>

#include <chrono>

#include "bootloader/operations/write_job.h"
#include "core/wire.h"
#include "image/image_files.h"
#include "lock_holder.h"
#include "lock_pause.h"
#include "mainwindow/form.h"
#include "mainwindow/handlers.h"
#include "mainwindow/readiness.h"
#include "write_job_fixture.h"

using namespace wj;

namespace {

const std::string Port_Box_Text = " Schnittstelle wird geöffnet...";
const std::string Reset_Command(Avr_Reset_Command);

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

class Job : public Write_Job_Test {
 public:
  Job() { Choose_Type(Avr_Type); }

  // The write job as -PROG -END runs it.
  void Run_Job() {
    s.End_After_Flash = true;
    BUT_Flash_Click(c);
  }

  // Lets the board carry out what is still on its way to it.
  void Settle() {
    clock.Advance(2.0);
    port.Bytes_Waiting();
  }
};

TEST_F(Job, WritesTheSampleLeavesTheBoardRunningAndEndsUnderEnd) {
  Attach_Board();
  Run_Job();

  EXPECT_EQ(board->Flash(), expected);
  EXPECT_EQ(Status().rfind("Flash beschrieben!\r\nDauer: ", 0), 0u) << Status();
  EXPECT_TRUE(w.ended);
  EXPECT_TRUE(w.boxes.empty());
  Expect_Idle();

  // Only blocks that hold data go out; the start text before them, the
  // end text after them, and "r" sends the board back to its firmware.
  EXPECT_EQ(port.sent.back(), 'r');
  Settle();
  EXPECT_EQ(Commands(), "l" + std::string(Data_Blocks().size(), 'f') + "l" + "r");
  EXPECT_EQ(board->Current_State(), sim::State::Firmware);
  EXPECT_EQ(board->Display().substr(0, 14), "Update beendet");

  ASSERT_FALSE(w.status_history.empty());
  EXPECT_EQ(w.status_history.front(), Port_Box_Text);
  EXPECT_NE(w.Text(Ctl::LAB_Fileinfo).find("Beispiel-Firmware ATmega128"), std::string::npos);
  EXPECT_EQ(s.Image_Reload, 0);
  EXPECT_EQ(s.Target_File_Date, File_Date_Text(target));
}

TEST_F(Job, WithoutEndTheProgramStaysAfterASuccessfulWrite) {
  Attach_Board();
  BUT_Flash_Click(c);
  EXPECT_EQ(board->Flash(), expected);
  EXPECT_FALSE(w.ended);
}

TEST_F(Job, ABootloaderThatAlreadyWaitsIsWrittenWithoutResetOrBanner) {
  auto o = Avr_Board();
  o.start = sim::Start_State::Bootloader;
  o.idle_prompt = 0.05;
  Attach_Board(o);
  bool banner_shown = false;
  w.on_events = [&] { banner_shown = banner_shown || !w.Text(Ctl::LAB_Bootloader).empty(); };

  Run_Job();

  EXPECT_EQ(board->Flash(), expected);
  EXPECT_EQ(port.sent.find(Reset_Command), std::string::npos);
  EXPECT_EQ(port.sent.find("boot"), std::string::npos);
  EXPECT_FALSE(banner_shown);
  EXPECT_TRUE(w.ended);
}

// --- each failing step: its own report, the close-down, no end ------------
// (A silent board, a board that falls silent and the user's break are in the
// table of stopped operations.)

TEST_F(Job, NoPortGivesTheMessageAndSendsNothing) {
  Attach_Board();
  Set_Ini("COM", "comport", "aus");
  Run_Job();

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Bitte eine gültige Schnittstelle auswählen");
  EXPECT_EQ(w.boxes[0].title, "Verbindung");
  EXPECT_EQ(Status(), "");
  EXPECT_TRUE(port.sent.empty());
  EXPECT_FALSE(w.ended);
  Expect_Idle();
}

TEST_F(Job, AMissingTargetFileIsReportedAndTheBoardOnlyGetsR) {
  Attach_Board();
  w.Set_Text(Ctl::TXT_Flashfile, Path("fehlt.hex"));
  Run_Job();

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Fehler in der Zieldatei");
  EXPECT_EQ(port.sent, "r");
  EXPECT_EQ(s.Image_Reload, 1);
  EXPECT_FALSE(w.ended);
  Expect_Idle();
}

// --- the erase ------------------------------------------------------------

TEST_F(Job, EraseOnClearsTheWholeFlashBeforeTheFirstBlock) {
  auto o = Avr_Board();
  o.erase_time = 10.0;
  auto& b = Attach_Board(o);
  std::fill(b.Flash().begin(), b.Flash().end(), std::uint8_t{0x00});
  Set_Ini("FLASH", "chip_erase 1", "1");
  std::vector<int> bar;  // the progress bar while the erase waits
  bool erasing = false;
  port.on_write = [&](const std::string& bytes) { erasing = bytes == "c"; };
  w.on_events = [&] {
    if (erasing && w.Text(Ctl::LAB_Status) == "lösche Flash...") bar.push_back(w.Progress());
  };
  Run_Job();

  EXPECT_EQ(Commands().substr(0, 3), "lcf");
  EXPECT_EQ(board->Flash(), expected);
  EXPECT_TRUE(w.ended);

  // The bar rises four steps a second while the board erases for 10 s.
  ASSERT_FALSE(bar.empty());
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
  EXPECT_EQ(bar.front(), 0);
  EXPECT_GE(bar.back(), 38);
  EXPECT_LE(bar.back(), 43);
}

TEST_F(Job, EraseOffSendsNoEraseAndLeavesTheBlankBlocksAlone) {
  auto& b = Attach_Board();
  std::fill(b.Flash().begin(), b.Flash().end(), std::uint8_t{0x00});
  Set_Ini("FLASH", "chip_erase 1", "0");
  Run_Job();

  EXPECT_EQ(Commands().find('c'), std::string::npos);
  for (std::int64_t a : Data_Blocks()) {
    EXPECT_TRUE(std::equal(expected.begin() + a, expected.begin() + a + Avr_Block,
                           board->Flash().begin() + a))
        << "block 0x" << std::hex << a;
  }
  EXPECT_EQ(board->Flash()[0x10000], 0x00);  // a blank block of the image
}

TEST_F(Job, AMissingOrUnreadableEraseKeyMeansNoErase) {
  struct Case {
    const char* value;  // nullptr: the key is removed
    const char* box;
  };
  for (const Case& k : {Case{nullptr, "Fehler beim Lesen der INI-Datei >chip_erase 1<"},
                        Case{"ja", "Ungültiger Wert in der INI-Datei >chip_erase 1<"}}) {
    SCOPED_TRACE(k.box);
    w.boxes.clear();
    Attach_Board();
    if (k.value == nullptr) {
      std::string ini = Read_File(s.Ini_Path());
      const auto p = ini.find("chip_erase 1=0\r\n");
      ASSERT_NE(p, std::string::npos);
      ini.erase(p, 16);
      Write_File(s.Ini_Path(), ini);
    } else {
      Set_Ini("FLASH", "chip_erase 1", k.value);
    }
    Run_Job();
    EXPECT_EQ(Commands().find('c'), std::string::npos);
    EXPECT_EQ(board->Flash(), expected);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, k.box);
  }
}

TEST_F(Job, AnEraseThatIsNeverAcknowledgedTimesOutAfter25Seconds) {
  auto o = Avr_Board();
  o.command_delay["c"] = 60.0;
  Attach_Board(o);
  Set_Ini("FLASH", "chip_erase 1", "1");
  double erase_sent = 0;
  port.on_write = [&](const std::string& bytes) {
    if (bytes == "c") erase_sent = clock.Seconds();
  };
  Run_Job();

  EXPECT_EQ(Status(), "Fehler beim Flash löschen");
  EXPECT_EQ(Commands().find('f'), std::string::npos);
  EXPECT_EQ(port.sent.back(), 'r');
  EXPECT_FALSE(w.ended);
  // A whole-second start: between 24.5 and 25.5 s after the command.
  const double ended = port.events.back().time;
  EXPECT_GE(ended - erase_sent, 24.5);
  EXPECT_LE(ended - erase_sent, 25.6);
  Expect_Idle();
}

TEST_F(Job, BreakDuringTheErase) {
  auto o = Avr_Board();
  o.erase_time = 10.0;
  Attach_Board(o);
  Set_Ini("FLASH", "chip_erase 1", "1");
  bool erasing = false;
  port.on_write = [&](const std::string& bytes) { erasing = erasing || bytes == "c"; };
  w.on_events = [&] {
    if (erasing) BUT_Break_Click(c);
  };
  Run_Job();

  EXPECT_EQ(Status(), "Aktion abgebrochen");
  EXPECT_EQ(Commands().find('f'), std::string::npos);
  EXPECT_FALSE(w.ended);
  Expect_Idle();
}

// --- reading the target file again, or not --------------------------------

struct Reload_Case {
  const char* name;
  void (*between)(Job&);
  bool reloads;
};

void PrintTo(const Reload_Case& k, std::ostream* os) { *os << k.name; }

class Reload : public Job, public ::testing::WithParamInterface<Reload_Case> {};

TEST_P(Reload, TheSecondJobReadsTheFileOnlyWhenItMust) {
  Attach_Board();
  Run_Job();
  ASSERT_EQ(board->Flash(), expected);
  ASSERT_EQ(Loads(), 1);
  const std::string first_date = s.Target_File_Date;

  // A byte changed in memory only: the board gets it when the file is not
  // read again, and the file's byte when it is.
  s.Image_Buffer[0x200] ^= 0xFF;
  GetParam().between(*this);
  Attach_Board();
  Run_Job();

  EXPECT_EQ(Loads(), GetParam().reloads ? 2 : 1);
  if (GetParam().reloads) {
    EXPECT_EQ(board->Flash()[0x200], expected[0x200]);
  } else {
    EXPECT_EQ(board->Flash()[0x200], expected[0x200] ^ 0xFF);
    EXPECT_EQ(s.Target_File_Date, first_date);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Job, Reload,
    ::testing::Values(
        Reload_Case{"Unchanged", [](Job&) {}, false},
        Reload_Case{"AlwaysFileCheck", [](Job& t) { t.Set_Ini("MISC", "always_file_check", "1"); },
                    true},
        Reload_Case{"NewModificationTime",
                    [](Job& t) {
                      std::filesystem::last_write_time(
                          t.target,
                          std::filesystem::last_write_time(t.target) + std::chrono::seconds(2));
                    },
                    true},
        Reload_Case{"NoDateNotedYet", [](Job& t) { t.s.Target_File_Date.clear(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Job, AFileThatVanishedIsReadAgainAndReportedAndItsDateKept) {
  Attach_Board();
  Run_Job();
  ASSERT_EQ(Loads(), 1);
  const std::string date = s.Target_File_Date;

  std::filesystem::remove(target);
  w.boxes.clear();
  Run_Job();

  EXPECT_EQ(Loads(), 2);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Fehler in der Zieldatei");
  EXPECT_EQ(s.Target_File_Date, date);
  EXPECT_EQ(s.Image_Reload, 1);
}

TEST_F(Job, AnEmptyNameForcesTheReloadWhichFails) {
  Attach_Board();
  s.Image_Reload = 0;
  w.Set_Text(Ctl::TXT_Flashfile, "");
  Run_Job();

  EXPECT_EQ(Loads(), 1);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Fehler in der Zieldatei");
  EXPECT_FALSE(w.ended);
}

// --- the compare after the write -------------------------------------------

TEST_F(Job, CompareAfterWriteReplacesTheDoneTextSoEndDoesNotEnd) {
  Attach_Board();
  w.Set_Checked(Ctl::MNU_Compare_After_Write, true);
  Run_Job();

  EXPECT_EQ(Status(), "Flash-Inhalt und Zieldatei\r\nsind identisch!");
  EXPECT_FALSE(w.ended);
  EXPECT_TRUE(w.boxes.empty());
  Expect_Idle();

  // The done text came first, then the compare's own road.
  const auto& h = w.status_history;
  const auto done = std::find_if(h.begin(), h.end(), [](const std::string& t) {
    return t.rfind("Flash beschrieben!", 0) == 0;
  });
  ASSERT_NE(done, h.end());
  const auto opening = std::find(done, h.end(), Port_Box_Text);
  ASSERT_NE(opening, h.end());
  EXPECT_NE(std::find(opening, h.end(), "Vergleiche Datei mit Flashinhalt..."), h.end());

  // The whole flash was read back; the compare pulses the reset line, and
  // the job's own close-down still sends "r".
  EXPECT_EQ(Count(Commands(), "d"), static_cast<std::size_t>(Avr_Flash / Avr_Block));
  EXPECT_EQ(Line_Events(), (std::vector<std::string>{"mode-", "reset+", "reset-"}));
  EXPECT_EQ(port.sent.back(), 'r');
  EXPECT_EQ(s.Image_Reload, 1);
}

TEST_F(Job, NoCompareWhenTheWriteFailed) {
  auto o = Avr_Board();
  o.stop_after_blocks = 1;
  Attach_Board(o);
  w.Set_Checked(Ctl::MNU_Compare_After_Write, true);
  Run_Job();

  EXPECT_EQ(Status(), "Fehler: TimeOut");
  EXPECT_EQ(Commands().find('d'), std::string::npos);
  EXPECT_TRUE(Line_Events().empty());
}

// --- the 68HC11 family ------------------------------------------------------

class Hc11_Job : public Write_Job_Test {
 public:
  Hc11_Job() {
    target = Path("HC11_Beispiel.hex");
    Write_File(target, Read_File(Source_Path("samples/firmware/HC11_Beispiel.hex")));
    expected = Hex_Image(Read_File(target), 0x10000);
    w.Set_Text(Ctl::TXT_Flashfile, target);
    Choose_Type(Hc11_Type);
    s.End_After_Flash = true;
  }

  static std::vector<std::string> Download_Then_Close_Down() {
    return {"mode+", "reset-", "reset+", "reset-", "mode-", "reset+", "reset-"};
  }
};

TEST_F(Hc11_Job, AMissingLoaderStopsTheJobAndTheBoardIsRestartedByTheLines) {
  BUT_Flash_Click(c);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Fehler in der Bootloaderdatei");
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Fehler in Bootloader");
  EXPECT_EQ(Line_Events(), (std::vector<std::string>{"mode-", "reset+", "reset-"}));
  EXPECT_TRUE(port.sent.empty());
  EXPECT_FALSE(w.ended);
}

TEST_F(Hc11_Job, WritesTheSampleThroughTheBootstrapDownloadAndRestartsTheBoard) {
  Install_Hc11_Loader();
  Attach_Board(Hc11_Board());
  BUT_Flash_Click(c);

  EXPECT_EQ(board->Flash(), expected);
  EXPECT_EQ(w.Text(Ctl::LAB_Status).rfind("Flash beschrieben!\r\nDauer: ", 0), 0u)
      << w.Text(Ctl::LAB_Status);
  EXPECT_TRUE(w.ended);
  EXPECT_TRUE(w.boxes.empty());
  Expect_Idle();
  EXPECT_EQ(s.Loader_Reload, 0);
  EXPECT_EQ(board->Downloaded(), Read_File(Source_Path("samples/loader/hc11_flash.bin")));
  EXPECT_EQ(board->Stats().garbled, 0u);

  // The type erases first (chip_erase 5=1), so only blocks holding data go
  // out; the display texts around them.
  std::size_t data_blocks = 0;
  for (std::int64_t a = 0; a < 0x10000; a += 128) {
    const auto first = expected.begin() + a;
    if (std::any_of(first, first + 128, [](std::uint8_t b) { return b != 0xFF; })) ++data_blocks;
  }
  EXPECT_EQ(Commands(), "lc" + std::string(data_blocks, 'f') + "l");
  EXPECT_EQ(board->Commands()[2].address, 0xFF80u);  // the vectors first
  EXPECT_EQ(board->Display().substr(0, 14), "Update beendet");
  EXPECT_TRUE(Status_Seen("HC11-System resetten"));

  // Bootstrap mode off and a reset pulse: the board runs its firmware.
  EXPECT_EQ(Line_Events(), Download_Then_Close_Down());
  clock.Advance(2.0);
  port.Bytes_Waiting();
  EXPECT_EQ(board->Current_State(), sim::State::Firmware);
}

TEST_F(Hc11_Job, ALoaderThatDoesNotAnswerFailsTheBannerCheckAndNothingIsWritten) {
  Install_Hc11_Loader();
  sim::Board_Options o = Hc11_Board();
  o.boot_key = 0x55;  // the ROM expects another key: the loader never runs
  Attach_Board(o);
  BUT_Flash_Click(c);

  EXPECT_EQ(w.Text(Ctl::LAB_Status), "download Bootlader fehlgeschlagen!");
  EXPECT_TRUE(board->Commands().empty());
  // Nothing after the burst: no display text, no block.
  EXPECT_EQ(port.sent, "\xFF" + Read_File(Source_Path("samples/loader/hc11_flash.bin")));
  EXPECT_EQ(Line_Events(), Download_Then_Close_Down());
  EXPECT_FALSE(w.ended);
  Expect_Idle();
}

// --- boot.ini locked by another process ---------------------------------------

// Another process keeps boot.ini's lock for good (a stopped instance;
// "flock boot.ini sleep 600"), and the values start-up stores are the ones
// already there: the unattended write of "-FLASH00 -FILE ... -PROG -END"
// is held up by one wait of a read, writes the board, tells nothing and
// ends; the readiness timer waits no more. On the virtual clock.
TEST(Unattended_With_Boot_Ini_Locked, TheWriteIsHeldUpByOneWaitOnly) {
  Test_World world("ost-locked-");
  Context& c = world.c;
  world.Write_Sample_Boot_Ini();
  world.Set_Ini("COM", "comport", Port_Name);
  const std::string target =
      world.Make_File("ATmega128_Beispiel.hex", Read_File(Source_Path(Sample_Avr)));
  world.Attach_Board(Write_Job_Test::Avr_Board());
  world.w.on_click[Ctl::CMB_Flashtyp] = [&] { CMB_Flashtyp_Click(c); };
  Form_Hooks hooks;
  hooks.write_job = [&] { BUT_Flash_Click(c); };
  const std::string before = world.Boot_Ini();

  const Counted_Lock_Pause pause(&world.clock);
  const Lock_Holder holder(world.Path("boot.ini"), LOCK_EX);
  ASSERT_TRUE(holder.Locked());
  ASSERT_TRUE(Form_Load(c, hooks, "-FLASH00 -FILE\"" + target + "\" -PROG -END"));
  Form_Activate(c, hooks);
  for (int tick = 0; tick < 8; ++tick) Timer1_Timer(c, hooks);

  EXPECT_EQ(pause.waited, std::chrono::milliseconds(2000));
  EXPECT_EQ(world.board->Flash(), Hex_Image(Read_File(target), Avr_Flash));
  EXPECT_TRUE(world.w.ended);
  EXPECT_TRUE(world.w.boxes.empty()) << world.w.boxes[0].text;
  EXPECT_EQ(world.Boot_Ini(), before);
}

// --- the sample images ------------------------------------------------------

TEST_F(Write_Job_Test, TheSampleImagesCarryTheirTextAndACorrectChecksum) {
  struct Sample {
    const char* file;
    int type;
    const char* info_start;
  };
  for (const Sample& m :
       {Sample{"samples/firmware/ATmega128_Beispiel.hex", Avr_Type,
               "(C) Ostrelon Steuerungstechnik\r\n"},
        Sample{"samples/firmware/HC11_Beispiel.hex", Hc11_Type, "Ostrelon GmbH\r\n"}}) {
    SCOPED_TRACE(m.file);
    const std::string copy = Path(std::filesystem::path(m.file).filename().string());
    Write_File(copy, Read_File(Source_Path(m.file)));
    w.Set_Text(Ctl::TXT_Flashfile, copy);
    Choose_Type(m.type);
    MNU_Checksum_Click(c);

    EXPECT_EQ(w.Text(Ctl::LAB_Fileinfo).rfind(m.info_start, 0), 0u) << w.Text(Ctl::LAB_Fileinfo);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_NE(w.boxes[0].text.find("Die Checksummen sind gleich!"), std::string::npos)
        << w.boxes[0].text;
    EXPECT_EQ(w.Text(Ctl::LAB_Status), "Checksummen sind\r\ngleich");
  }
}

}  // namespace
