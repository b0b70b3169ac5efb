// The readiness lights, the blinking frame and the push-button start.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>

#include "bootloader/operations/locking.h"
#include "core/input_hold.h"
#include "form_fixture.h"
#include "mainwindow/readiness.h"

namespace {

// Fixture for the readiness timer: the form fixture's window with its port and type lists filled
// and a real file on disk to choose.
class Readiness_Test : public Form_Test {
 protected:
  Readiness_Test() {
    // The order sets the indices the cases use: 0 is "aus", 1 and 2 are device paths.
    for (const char* p : {"aus", "/dev/ttyS0", "/dev/ttyUSB0"}) w.List_Add(Ctl::CMB_COMPORT, p);
    for (const char* t : {"ATmega128", "ATmega64"}) w.List_Add(Ctl::CMB_Flashtyp, t);
    // The file exists on disk, so light three can go green; one test removes it to watch the light
    // turn red.
    file = Make_File("ziel.hex");
  }
  // Port, type and an existing file chosen; nothing runs.
  void Make_Ready() {
    w.Set_List_Index(Ctl::CMB_COMPORT, 1);
    w.Set_List_Index(Ctl::CMB_Flashtyp, 0);
    w.Set_Text(Ctl::TXT_Flashfile, file);
  }
  // Reads the four step lights in order, true for green, and fails the test for any colour other
  // than green or red.
  std::vector<bool> Lights() {
    std::vector<bool> green;
    for (Ctl l : {Ctl::LAB_Nr1, Ctl::LAB_Nr2, Ctl::LAB_Nr3, Ctl::LAB_Nr4}) {
      const Rgb col = w.Fore_Color(l);
      EXPECT_TRUE(col == Light_Green || col == Light_Red);
      green.push_back(col == Light_Green);
    }
    return green;
  }
  std::string file;
};

TEST_F(Readiness_Test, LightsAndFrameFollowTheSteps) {
  struct Case {
    const char* name;
    int port, type;
    std::string file_box;
    bool busy;
    std::vector<bool> lights;
    bool frame_blinks;
  } cases[] = {
      {"nothing chosen, port aus", 0, -1, "", false, {false, false, false, false}, false},
      {"all chosen, idle", 1, 0, "<file>", false, {true, true, true, false}, true},
      {"no port selection counts as chosen",
       -1,
       1,
       "<file>",
       false,
       {true, true, true, false},
       true},
      {"port aus", 0, 1, "<file>", false, {false, true, true, false}, false},
      {"no type", 2, -1, "<file>", false, {true, false, true, false}, false},
      {"file missing", 2, 1, "<dir>/fehlt.hex", false, {true, true, false, false}, false},
      {"a folder is no file", 2, 1, "<dir>", false, {true, true, false, false}, false},
      {"operation running", 1, 0, "<file>", true, {true, true, true, true}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string name = k.file_box;
    if (name == "<file>") name = file;
    if (name.rfind("<dir>", 0) == 0) name = dir + name.substr(5);
    w.Set_List_Index(Ctl::CMB_COMPORT, k.port);
    w.Set_List_Index(Ctl::CMB_Flashtyp, k.type);
    w.Set_Text(Ctl::TXT_Flashfile, name);
    w.Set_Visible(Ctl::BUT_Break, k.busy);
    // The frame is hidden before the first tick, so a visible frame afterwards is that tick's
    // doing.
    w.Set_Visible(Ctl::SHP_Flashbutton, false);

    // Three ticks show the blinking: show, hide, show again. A case that does not blink keeps the
    // frame hidden at every tick.
    Timer1_Timer(c, hooks);
    EXPECT_EQ(Lights(), k.lights);
    EXPECT_EQ(w.Visible(Ctl::SHP_Flashbutton), k.frame_blinks);
    Timer1_Timer(c, hooks);
    EXPECT_FALSE(w.Visible(Ctl::SHP_Flashbutton));
    Timer1_Timer(c, hooks);
    EXPECT_EQ(w.Visible(Ctl::SHP_Flashbutton), k.frame_blinks);
    // A name that exists or not is left in the box.
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), name);
  }
  // No case, ready or busy, starts the write job or opens a message box.
  EXPECT_EQ(write_job.runs, 0);
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Readiness_Test, DeletedFileTurnsLightThreeRedAndStopsTheFrame) {
  Make_Ready();
  Timer1_Timer(c, hooks);
  ASSERT_TRUE(w.Visible(Ctl::SHP_Flashbutton));
  // The file goes between two ticks, with the frame already blinking.
  std::filesystem::remove(file);
  Timer1_Timer(c, hooks);
  EXPECT_EQ(w.Fore_Color(Ctl::LAB_Nr3), Light_Red);
  EXPECT_FALSE(w.Visible(Ctl::SHP_Flashbutton));
}

TEST_F(Readiness_Test, NameThatCannotBeLookedUpIsEmptied) {
  // Two links pointing at each other, so looking up "a" never ends in a file.
  std::filesystem::create_symlink("b", Path("a"));
  std::filesystem::create_symlink("a", Path("b"));
  const std::string loop = Path("a");
  const std::string with_nul = file + std::string(1, '\0') + "x";
  // Longer than PATH_MAX, so the lookup fails rather than finding no file.
  const std::string too_long = "/" + std::string(PATH_MAX + 10, 'x');
  std::filesystem::create_symlink("/proc/version", Path("version.hex"));
  const std::string kernel_file = Path("version.hex");

  struct Case {
    std::string name;
    File_Lookup lookup;
  } cases[] = {
      {file, File_Lookup::Present},
      {"", File_Lookup::Absent},
      {dir + "/fehlt.hex", File_Lookup::Absent},
      {file + "/unter.hex", File_Lookup::Absent},  // a file on the way: no such file
      {dir, File_Lookup::Absent},
      {with_nul, File_Lookup::Failed},
      {too_long, File_Lookup::Failed},
      {loop, File_Lookup::Failed},
      {kernel_file, File_Lookup::Absent},  // the loading refuses it as missing
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name.substr(0, 80));
    EXPECT_EQ(Look_Up_File(k.name), k.lookup);

    Make_Ready();
    w.Set_Text(Ctl::TXT_Flashfile, k.name);
    // Cleared first, so a 1 afterwards can only come from this tick.
    s.Image_Reload = 0;
    Timer1_Timer(c, hooks);
    // Only a failed lookup empties the box; a name that is missing or not a regular file stays and
    // only turns light three red.
    const bool failed = k.lookup == File_Lookup::Failed;
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), failed ? "" : k.name);
    // Emptying the box marks the image for reloading; nothing is reported.
    EXPECT_EQ(s.Image_Reload, failed ? 1 : 0);
    EXPECT_EQ(w.Fore_Color(Ctl::LAB_Nr3),
              k.lookup == File_Lookup::Present ? Light_Green : Light_Red);
  }
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Readiness_Test, PushButtonStartsTheWriteJob) {
  struct Case {
    const char* name;
    const char* switchstart;
    bool input;
    bool busy;
    bool reset;
    bool file_read;
    int runs;
    bool input_read;
  } cases[] = {
      {"pressed", "1", true, false, false, false, 1, true},
      {"any number but 0", "2", true, false, false, false, 1, true},
      {"not pressed", "1", false, false, false, false, 0, true},
      {"switched off: the input is not read", "0", true, false, false, false, 0, false},
      {"not a number counts as off", "ja", true, false, false, false, 0, false},
      {"operation running", "1", true, true, false, false, 0, false},
      {"board reset holds the lines", "1", true, false, true, false, 0, false},
      // The job would read the file into the buffer being filled, and its
      // end would switch the held controls back on.
      {"a long file read holds the window", "1", true, false, false, true, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The switchstart value is rewritten for each case, so each tick reads its own case's setting.
    Write_Boot_Ini_With({{"COM", "switchstart", k.switchstart}});
    write_job.runs = 0;
    // Both counters are reset, so runs and switch reads count this tick alone.
    port.switch_reads = 0;
    port.switch_input = k.input;
    w.Set_Visible(Ctl::BUT_Break, k.busy);
    s.Reset_Running = k.reset;
    std::optional<Input_Hold> read;
    // The hold lives until the end of the iteration and is released before the next case.
    if (k.file_read) read.emplace(c, std::initializer_list<Ctl>{Ctl::BUT_Flash});
    Timer1_Timer(c, hooks);
    EXPECT_EQ(write_job.runs, k.runs);
    EXPECT_EQ(port.switch_reads > 0, k.input_read);
  }
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Readiness_Test, ButtonHeldStartsTheNextJobAtTheNextTick) {
  Write_Boot_Ini_With({{"COM", "switchstart", "1"}});
  Make_Ready();
  port.switch_input = true;
  // The job locks the window and lets the timer run inside its waits.
  write_job.body = [&] {
    Disable_Menus(c);
    Lock_Controls(c);
    // A tick while the job holds the window: light four shows the running job, the frame stays
    // off, and no second job starts.
    Timer1_Timer(c, hooks);
    EXPECT_EQ(w.Fore_Color(Ctl::LAB_Nr4), Light_Green);
    EXPECT_FALSE(w.Visible(Ctl::SHP_Flashbutton));
    Enable_Menus(c);
    Unlock_Controls(c);
  };
  Timer1_Timer(c, hooks);
  // Only the outer tick started a job; the nested one inside the body started none.
  EXPECT_EQ(write_job.runs, 1);  // the nested tick started nothing
  // The button is still held, so the next outer tick starts a second job.
  Timer1_Timer(c, hooks);
  EXPECT_EQ(write_job.runs, 2);
  port.switch_input = false;
  Timer1_Timer(c, hooks);
  EXPECT_EQ(write_job.runs, 2);
}

TEST_F(Readiness_Test, MissingSwitchstartIsReportedWithoutPilingUpBoxes) {
  Write_Boot_Ini_With({{"COM", "switchstart", "<missing>"}});
  port.switch_input = true;
  // The window's timer keeps running while a message box is open.
  int nested = 0;
  // Called while a box is open: the first four calls each run one more tick, as the window's timer
  // would.
  w.while_box_open = [&] {
    if (++nested < 5) Timer1_Timer(c, hooks);
  };
  Timer1_Timer(c, hooks);
  // The nested ticks opened no second box while the first was still open.
  EXPECT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Fehler beim Lesen der INI-Datei >switchstart<");
  EXPECT_EQ(write_job.runs, 0);
  // Each later tick reports it again.
  w.while_box_open = nullptr;
  Timer1_Timer(c, hooks);
  EXPECT_EQ(w.boxes.size(), 2u);
}

}  // namespace
