// Start-up, activation, first paint and shutdown of the main window.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "by_id_port.h"
#include "form_fixture.h"
#include "mainwindow/file_choice.h"
#include "mainwindow/form.h"
#include "mainwindow/handlers.h"

namespace {

// Fixture for start-up tests: it sends the device-type box's click to the real handler and has the
// size, timer and centring hooks write to a log. Tests can then check which of those steps ran and
// in what order, and what the window held at each one.
class Form_Load_Test : public Form_Test {
 protected:
  Form_Load_Test() {
    // Selecting a type during start-up then loads that type's data, as a user's pick would;
    // RestoredTypeIsLoaded and CommandLineReplacesWhatWasRestored depend on this through Mem_Size,
    // Flash_Baud and Boot_Key.
    w.on_click[Ctl::CMB_Flashtyp] = [this] { CMB_Flashtyp_Click(c); };
    // The height arrives in twips; 5095 in the expected logs is the value Form_Load passes.
    hooks.set_height = [this](int twips) { log.push_back("height " + std::to_string(twips)); };
    // Besides logging, the timer hook records the title and the number of listed types at that
    // moment, so StartsUpInItsOrder can show that the title is already set and the type list still
    // empty.
    hooks.start_timer = [this] {
      log.push_back("timer");
      title_at_timer = w.title;
      types_at_timer = w.List_Count(Ctl::CMB_Flashtyp);
    };
    hooks.centre_window = [this] {
      log.push_back("centre");
      types_at_centre = w.List_Count(Ctl::CMB_Flashtyp);
    };
  }
  // Runs Form_Load on the fixture's shared state and hooks; false means start-up gave up and ended
  // the window.
  bool Load(const std::string& command_line = "") { return Form_Load(c, hooks, command_line); }

  std::vector<std::string> log;
  std::string title_at_timer;
  // -1 marks a hook that never ran, since a real count is never negative.
  int types_at_timer = -1, types_at_centre = -1;
};

TEST_F(Form_Load_Test, WithoutBootIniOnlyTheProgrammfehlerBoxAndTheEnd) {
  for (bool as_folder : {false, true}) {
    SCOPED_TRACE(as_folder ? "boot.ini is a folder" : "no boot.ini");
    // remove_all clears both a plain file and the folder left by the previous round, so each round
    // starts without boot.ini.
    std::filesystem::remove_all(Path("boot.ini"));
    if (as_folder) std::filesystem::create_directory(Path("boot.ini"));
    // w, log and the ended flag are shared by both rounds and have to be reset by hand.
    w.boxes.clear();
    w.ended = false;
    log.clear();

    // -PROG is passed to show that a missing boot.ini stops start-up even when writing was asked
    // for: Auto_Program stays false below.
    EXPECT_FALSE(Load("-PROG"));

    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, "Erforderliche INI-Datei nicht im Programmverzeichnis vorhanden");
    EXPECT_EQ(w.boxes[0].title, "Programmfehler");
    EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Critical);
    EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Ok);
    EXPECT_TRUE(w.ended);
    // Only the height is set before boot.ini is read; timer and centring never come.
    EXPECT_EQ(log, std::vector<std::string>{"height 5095"});
    EXPECT_TRUE(port.events.empty());
    EXPECT_EQ(w.List_Count(Ctl::CMB_COMPORT), 0);
    EXPECT_EQ(w.title, "");
    EXPECT_FALSE(s.Auto_Program);
  }
}

// A save cut short by a kill or a crash can leave its temporary file in the
// program directory; start-up removes those of the files the program saves
// there (boot.ini, images), whatever process id they carry, and nothing else.
TEST_F(Form_Load_Test, RemovesTheTemporaryFilesOfSavesThatNeverEnded) {
  // Temporary names follow "." + saved name + ".tmp-" + process id + "-" + counter; the rows show
  // the image names matched in any case, boot.ini only in lower case, and a zero-padded id, an
  // extra extension or a name the program does not save are left alone.
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".boot.ini.tmp-" + std::to_string(::getppid()) + "-0", true},
      {".boot.ini.tmp-32000-7", true},
      {".fw.hex.tmp-32000-7", true},
      {".FW.HEX.tmp-32000-7", true},
      {".Flash Read.Bin.tmp-1-0", true},
      {".eeprom.eep.tmp-1-0", true},
      {".notes.tmp-32000-7", false},
      {".fw.hex.bak.tmp-1-0", false},
      {".BOOT.INI.tmp-1-0", false},
      {".boot.ini.tmp-032000-1", false},
      {"notes.tmp", false},
  };
  // Every file gets content, so the outcome does not rest on the files being empty.
  for (const auto& k : cases) Make_File(k.name, std::string(2000, 'x'));

  EXPECT_TRUE(Load());

  for (const auto& k : cases) {
    EXPECT_EQ(std::filesystem::exists(Path(k.name)), !k.removed) << k.name;
  }
}

TEST_F(Form_Load_Test, StartsUpInItsOrder) {
  // Each value is preset to the opposite of what start-up must leave, so the checks below prove
  // that Form_Load sets them.
  s.Image_Reload = 0;
  s.Loader_Reload = 0;
  w.Set_Visible(Ctl::MNU_Tools, false);

  EXPECT_TRUE(Load());

  // gtest builds the streamed message only when the check fails, that is only when a box exists,
  // so boxes[0] is valid there.
  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].text;
  EXPECT_FALSE(w.ended);
  EXPECT_EQ(s.Boot_Prompt, "\r\n>");
  EXPECT_EQ(s.Image_Reload, 1);
  EXPECT_EQ(s.Loader_Reload, 1);
  EXPECT_TRUE(w.Visible(Ctl::MNU_Tools));
  // The port list, and the stored port opened and stored back.
  EXPECT_EQ(w.List_Count(Ctl::CMB_COMPORT), 3);
  // The list starts with "aus" (no port) ahead of the fake port's names, which is why the stored
  // port sits at position 2.
  EXPECT_EQ(w.List_Item(Ctl::CMB_COMPORT, 0), "aus");
  EXPECT_EQ(w.List_Item(Ctl::CMB_COMPORT, 2), "/dev/ttyUSB0");
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyUSB0");
  EXPECT_TRUE(port.Port_Is_Open());
  EXPECT_EQ(port.open_name, "/dev/ttyUSB0");
  EXPECT_EQ(Ini("COM", "comport"), "/dev/ttyUSB0");
  // The title: the blank comes from the literal.
  EXPECT_EQ(w.title, "Muster GmbH Ostrelon V2.20");
  // The customer name is kept without the blank that the title puts after it.
  EXPECT_EQ(s.Customer_Name, "Muster GmbH");
  // Height first, the timer once the title is set, centring before the
  // device types are listed.
  EXPECT_EQ(log, (std::vector<std::string>{"height 5095", "timer", "centre"}));
  // When the timer starts the title is already final but no device type is listed yet; the same
  // holds when the window is centred.
  EXPECT_EQ(title_at_timer, "Muster GmbH Ostrelon V2.20");
  EXPECT_EQ(types_at_timer, 0);
  EXPECT_EQ(types_at_centre, 0);
  // The device types in their order; none chosen, and the direct load ran
  // for "no type" (its last_type is -1).
  ASSERT_EQ(w.List_Count(Ctl::CMB_Flashtyp), 3);
  EXPECT_EQ(w.List_Item(Ctl::CMB_Flashtyp, 0), "ATmega128");
  EXPECT_EQ(w.List_Item(Ctl::CMB_Flashtyp, 2), "MC68HC11 29F010");
  EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), -1);
  // With no type chosen the box shows its placeholder text instead of an entry.
  EXPECT_EQ(w.Text(Ctl::CMB_Flashtyp), "bitte wählen...");
  EXPECT_TRUE(w.Enabled(Ctl::CMB_Flashtyp));
  EXPECT_EQ(Ini("FLASH", "last_type"), "-1");
  EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), "");
  EXPECT_FALSE(s.Auto_Program);
  EXPECT_FALSE(s.End_After_Flash);
}

// Stable names under /dev/serial/by-id/ run past a hundred characters: the
// stored port is opened whole, and a plain start leaves it stored.
TEST_F(Form_Load_Test, StoredPortIsOpenedWholeAtAnyLength) {
  // 99, 100 and 117 lie on both sides of a hundred characters; By_Id_Port_Name builds a name of
  // exactly the asked length, as the ASSERT confirms.
  for (const std::size_t length : {99u, 100u, 117u}) {
    const std::string name = By_Id_Port_Name(length);
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), length);
    // The port is added to the fake's list so that opening it can succeed.
    port.ports.push_back(name);
    Write_Boot_Ini_With({{"COM", "comport", name}});

    EXPECT_TRUE(Load());
    EXPECT_TRUE(port.Port_Is_Open());
    EXPECT_EQ(port.open_name, name);
    EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), name);
    // The whole stored value is compared, so a write-back cut short at any length fails here.
    EXPECT_EQ(Read_Ini_Whole(w, s.Ini_Path(), "COM", "comport"), name);
  }
  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].text;
}

// The access code is compared as a number: a leading zero, surrounding blanks or a ".0" still show
// the menu, an extra digit does not; an empty or missing value also raises one box.
TEST_F(Form_Load_Test, ToolsMenuFollowsTheAccessCode) {
  struct Case {
    const char* tool_pw;
    bool shown;
    bool reported;
  } cases[] = {
      {OST_TOOL_ACCESS_CODE, true, false},
      {"0" OST_TOOL_ACCESS_CODE, true, false},
      {"  " OST_TOOL_ACCESS_CODE "  ", true, false},
      {OST_TOOL_ACCESS_CODE ".0", true, false},
      {OST_TOOL_ACCESS_CODE "1", false, false},
      {"0000", false, false},
      {"Geheim", false, false},
      {"", false, true},
      {"<missing>", false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tool_pw);
    Write_Boot_Ini_With({{"MISC", "tool_pw", k.tool_pw}});
    w.boxes.clear();
    // The menu starts in the opposite state of what is expected, so leftover state from the
    // previous row cannot pass the check.
    w.Set_Visible(Ctl::MNU_Tools, !k.shown);
    EXPECT_TRUE(Load());
    EXPECT_EQ(w.Visible(Ctl::MNU_Tools), k.shown);
    EXPECT_EQ(w.boxes.size(), k.reported ? 1u : 0u);
    EXPECT_FALSE(w.ended);
  }
}

// save_ziel controls whether the file is restored, save_type whether the type is restored,
// last_type gives its position, and disable_device_select greys out the type box; e.g. row
// "0","1","2","1" selects position 2 and disables the box but leaves the file box empty.
TEST_F(Form_Load_Test, RestoresFileAndTypeOnlyWhenAsked) {
  const std::string file = Make_File("ziel.hex");
  struct Case {
    const char* save_ziel;
    const char* save_type;
    const char* last_type;
    const char* disable;
    std::string file_box;
    int type;
    bool type_box_enabled;
    int boxes;
  } cases[] = {
      {"0", "0", "1", "0", "", -1, true, 0},
      {"1", "1", "1", "0", file, 1, true, 0},
      {"1", "0", "2", "0", file, -1, true, 0},
      {"0", "1", "2", "1", "", 2, false, 0},
      {"1", "1", "-1", "0", file, -1, true, 0},
      // A position the list does not hold leaves the box unchosen.
      {"0", "1", "3", "0", "", -1, true, 0},
      {"0", "1", "-2", "0", "", -1, true, 0},
      // Not a number: reported, and taken as 0.
      {"ja", "1", "x", "vielleicht", "", -1, true, 4},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.save_ziel) + "/" + k.save_type + "/" + k.last_type + "/" +
                 k.disable);
    Write_Boot_Ini_With({{"MISC", "save_ziel", k.save_ziel},
                         {"FLASH", "save_type", k.save_type},
                         {"FLASH", "last_type", k.last_type},
                         {"MISC", "disable_device_select", k.disable},
                         {"PATH", "zielfile", file}});
    // Each row starts from an empty type list and file box and a fresh Shared; Program_Dir is set
    // again so Load finds the fixture's boot.ini.
    w.List_Clear(Ctl::CMB_Flashtyp);
    w.Set_Text(Ctl::TXT_Flashfile, "");
    w.boxes.clear();
    s = Shared{};
    s.Program_Dir = dir;

    EXPECT_TRUE(Load());

    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), k.file_box);
    EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), k.type);
    EXPECT_EQ(w.Enabled(Ctl::CMB_Flashtyp), k.type_box_enabled);
    EXPECT_EQ(w.boxes.size(), static_cast<std::size_t>(k.boxes));
    // Image_Reload is set to 1 in every row, whatever the restore does.
    EXPECT_EQ(s.Image_Reload, 1);
  }
}

// File names are bytes (Latin-1 and UTF-8 beside each other), hence the
// escapes.
TEST_F(Form_Load_Test, RestoredNameIsTheStoredBytes) {
  // The same name exists in Latin-1 and in UTF-8, so both bytes name real files.
  const std::string latin1 = Make_File("fw\xE4.hex");
  Make_File("fw\xC3\xA4.hex");
  const struct {
    std::string stored, file_box;
  } cases[] = {
      {dir + "/fw\xC3\xA4.hex", dir + "/fw\xC3\xA4.hex"},
      {"file://" + dir + "/fw%E4.hex", latin1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored);
    Write_Boot_Ini_With({{"MISC", "save_ziel", "1"}, {"PATH", "zielfile", k.stored}});
    EXPECT_TRUE(Load());
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), k.file_box);
  }
  EXPECT_TRUE(w.boxes.empty());
}

// Linux paths run long, and the escaped form takes three characters for
// every byte it escapes: a stored name is read whole.
TEST_F(Form_Load_Test, RestoredNameIsReadWholeAtAnyLength) {
  const std::string deep =
      "Kunden/Müller Steuerungstechnik GmbH/Baureihe 2026-12/Firmware-Freigaben";
  std::filesystem::create_directories(Path(deep));
  // Each name has 150 characters in a folder path with blanks and non-ASCII letters, pushing every
  // stored value past 200 characters.
  const std::string utf8 = Make_File(deep + "/" + std::string(150, 'a') + ".hex");
  const std::string latin1 = Make_File(deep + "/" + std::string(150, '\xE4') + ".hex");
  const struct {
    std::string stored, file_box;
  } cases[] = {
      {utf8, utf8},
      {Zielfile_Value(latin1), latin1},
      {"  " + utf8, utf8},  // leading blanks go, as from every value
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored);
    ASSERT_GT(k.stored.size(), 200u);
    Write_Boot_Ini_With({{"MISC", "save_ziel", "1"}, {"PATH", "zielfile", k.stored}});
    EXPECT_TRUE(Load());
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), k.file_box);
  }
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Form_Load_Test, RestoredTypeIsLoaded) {
  // Position 1 is the second AVR type; its click handler loads the memory size and baud rate
  // checked below, and start-up writes last_type back.
  Write_Boot_Ini_With({{"FLASH", "save_type", "1"}, {"FLASH", "last_type", "1"}});
  EXPECT_TRUE(Load());
  EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), 1);
  EXPECT_EQ(s.Device.Mem_Size, 65536);
  EXPECT_EQ(s.Device.Flash_Baud, "57600");
  EXPECT_EQ(Ini("FLASH", "last_type"), "1");
}

TEST_F(Form_Load_Test, OptionTicksFollowTheirKeys) {
  // Going by the checks, switchstart ticks MNU_Switch, always_file_check MNU_Flashrelaod,
  // save_ziel MNU_Startload, delete eeprom MNU_EE_Erase_Flag, compare_after_write its item and
  // save_type MNU_Flash; only 1 ticks, and a leading blank is allowed.
  Write_Boot_Ini_With({{"COM", "switchstart", "1"},
                       {"MISC", "always_file_check", "0"},
                       {"MISC", "save_ziel", " 1"},
                       {"MISC", "delete eeprom", "2"},
                       {"MISC", "compare_after_write", "1"},
                       {"FLASH", "save_type", "nein"},
                       {"PATH", "zielfile", "/nirgends/x.hex"}});
  for (Ctl item : {Ctl::MNU_Switch, Ctl::MNU_Flashrelaod, Ctl::MNU_Startload,
                   Ctl::MNU_EE_Erase_Flag, Ctl::MNU_Compare_After_Write, Ctl::MNU_Flash}) {
    // Each tick starts opposite to what is expected.
    w.Set_Checked(item, item == Ctl::MNU_Flashrelaod);
  }
  EXPECT_TRUE(Load());
  EXPECT_TRUE(w.Checked(Ctl::MNU_Switch));
  EXPECT_FALSE(w.Checked(Ctl::MNU_Flashrelaod));
  EXPECT_TRUE(w.Checked(Ctl::MNU_Startload));
  EXPECT_FALSE(w.Checked(Ctl::MNU_EE_Erase_Flag));
  EXPECT_TRUE(w.Checked(Ctl::MNU_Compare_After_Write));
  EXPECT_FALSE(w.Checked(Ctl::MNU_Flash));
  // The file box is restored even though the file does not exist.
  EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), "/nirgends/x.hex");
  // "nein" is reported once for the tick and once for the restore.
  EXPECT_EQ(w.boxes.size(), 2u);
}

TEST_F(Form_Load_Test, MissingKeysAreReportedAndStartUpGoesOn) {
  Write_Boot_Ini_With({{"MISC", "customer", "<missing>"},
                       {"MISC", "show_info", "<missing>"},
                       {"COM", "comport", "<missing>"},
                       {"FLASH", "types", "<missing>"}});
  EXPECT_TRUE(Load());
  EXPECT_FALSE(w.ended);
  // With no customer the title has no name and no leading blank.
  EXPECT_EQ(w.title, "Ostrelon V2.20");
  EXPECT_EQ(w.List_Count(Ctl::CMB_Flashtyp), 0);
  // Without a stored port the box shows "aus" and no port is opened.
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "aus");
  EXPECT_FALSE(port.Port_Is_Open());
  const auto texts = w.Box_Texts();
  for (const char* key : {"show_info", "comport", "customer", "types"}) {
    // Each missing key has its own box naming the key between > and <.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        std::string("Fehler beim Lesen der INI-Datei >") + key + "<"),
              texts.end())
        << key;
  }
}

TEST_F(Form_Load_Test, TypeCountIsRoundedAndBounded) {
  struct Case {
    const char* types;
    int listed;
    bool reported;
  } cases[] = {{"2", 2, false},   {"2.5", 2, false}, {"2.51", 3, false}, {"3abc", 3, false},
               {"abc", 0, false}, {"-4", 0, false},  {"99999", 0, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.types);
    Write_Boot_Ini_With({{"FLASH", "types", k.types}});
    // The list and the boxes are cleared so each row counts only its own load.
    w.List_Clear(Ctl::CMB_Flashtyp);
    w.boxes.clear();
    EXPECT_TRUE(Load());
    EXPECT_EQ(w.List_Count(Ctl::CMB_Flashtyp), k.listed);
    EXPECT_EQ(w.boxes.size(), k.reported ? 1u : 0u);
  }
}

TEST_F(Form_Load_Test, CommandLineReplacesWhatWasRestored) {
  const std::string stored = Make_File("alt.hex");
  const std::string named = Make_File("neu datei.hex");
  Write_Boot_Ini_With({{"MISC", "save_ziel", "1"},
                       {"PATH", "zielfile", stored},
                       {"FLASH", "save_type", "1"},
                       {"FLASH", "last_type", "0"}});
  // -FLASH02 picks position 2, -FILE takes a quoted name with a blank, -PROG and -END set the
  // flags below; all of them override the restored file and type 0.
  EXPECT_TRUE(Load("-COMCOM7 -FLASH02 -FILE\"" + named + "\" -PROG -END"));
  EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), named);
  EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), 2);
  // Boot_Key 255 comes from the data of type 2, loaded through the click.
  EXPECT_EQ(s.Device.Boot_Key, 255);
  EXPECT_EQ(Ini("FLASH", "last_type"), "2");
  // -COM changes only what the box shows.
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "COM7 ");
  EXPECT_EQ(port.open_name, "/dev/ttyUSB0");
  EXPECT_EQ(Ini("COM", "comport"), "/dev/ttyUSB0");
  EXPECT_TRUE(s.Auto_Program);
  EXPECT_TRUE(s.End_After_Flash);
  // Writing waits for activation: Load alone never runs the job.
  EXPECT_EQ(write_job.runs, 0);
}

TEST_F(Form_Load_Test, ActivationRunsTheWriteJobOnce) {
  // show_info 1 makes the first paint open the notice.
  Write_Boot_Ini_With({{"MISC", "show_info", "1"}});
  int notices = 0;
  const auto notice = [&] { ++notices; };
  // While the job runs the window is painted and activated again.
  write_job.body = [&] {
    // Auto_Program is already cleared while the job runs; the nested activation inside the job and
    // the two later ones do not start a second run.
    EXPECT_FALSE(s.Auto_Program);
    Form_Paint(c, notice);
    Form_Activate(c, hooks);
    Form_Paint(c, notice);
  };
  EXPECT_TRUE(Load("-PROG"));
  EXPECT_EQ(write_job.runs, 0);
  Form_Activate(c, hooks);
  Form_Activate(c, hooks);
  Form_Paint(c, notice);
  EXPECT_EQ(write_job.runs, 1);
  // The notice opens only once, on the first paint, even though paint is called three times.
  EXPECT_EQ(notices, 1);
}

TEST_F(Form_Load_Test, WithoutProgActivationWritesNothing) {
  EXPECT_TRUE(Load("-END"));
  Form_Activate(c, hooks);
  EXPECT_EQ(write_job.runs, 0);
  // -END alone still sets End_After_Flash, although nothing is written.
  EXPECT_TRUE(s.End_After_Flash);
}

TEST_F(Form_Test, FirstPaintOpensTheNoticeOnlyWhenAsked) {
  int notices = 0;
  s.Show_Info = 0;
  Form_Paint(c, [&] { ++notices; });
  EXPECT_EQ(notices, 0);
  s.Show_Info = 1;
  // Show_Info is cleared even when there is no notice window to open.
  Form_Paint(c, {});  // no notice window yet: nothing to open, no crash
  EXPECT_EQ(s.Show_Info, 0);
}

TEST_F(Form_Test, EndButtonClosesAnOpenPortAndEnds) {
  BUT_End_Click(c);
  EXPECT_TRUE(w.ended);
  // With no port open, ending closes nothing, so the fake records no event.
  EXPECT_TRUE(port.events.empty());

  w.ended = false;
  ASSERT_TRUE(port.Open_Port("/dev/ttyS0"));
  BUT_End_Click(c);
  EXPECT_TRUE(w.ended);
  EXPECT_FALSE(port.Port_Is_Open());
  // The last port event must be the close.
  EXPECT_EQ(port.events.back().kind, Port_Event::Kind::Close);
}

TEST_F(Form_Test, ClosingTheWindowMidJobClosesThePortAndEnds) {
  ASSERT_TRUE(port.Open_Port("/dev/ttyS0"));
  // The job closes the window while it still runs, as a user closing it mid-write would.
  write_job.body = [&] { Form_Unload(c); };
  // The write menu item runs the job through the fixture's hooks.
  MNU_Flash_Write_Click(c, hooks);
  EXPECT_EQ(write_job.runs, 1);
  EXPECT_TRUE(w.ended);
  EXPECT_FALSE(port.Port_Is_Open());
  // With no port open it ends all the same.
  w.ended = false;
  Form_Unload(c);
  EXPECT_TRUE(w.ended);
}

TEST_F(Form_Test, VersionHistory) {
  // The history file is looked for in the program directory.
  const std::string history = s.Program_Dir + "/history.txt";
  // Missing file: nothing at all.
  MNU_Help_His_Click(c);
  EXPECT_TRUE(w.opened_documents.empty());
  EXPECT_TRUE(w.boxes.empty());

  Make_File("history.txt", "V2.20\n");
  MNU_Help_His_Click(c);
  EXPECT_EQ(w.opened_documents, std::vector<std::string>{history});
  EXPECT_TRUE(w.boxes.empty());

  // The window reports that no program could open the document, which leads to the information box
  // below.
  w.open_document_result = false;  // no viewer for the file
  MNU_Help_His_Click(c);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text,
            "Die Verknüpfung ist in der Registrierung nicht enthalten! Das Dokument kann nicht "
            "gestartet werden!");
  EXPECT_EQ(w.boxes[0].title, "Kommunikation");
  EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Information);
}

}  // namespace
