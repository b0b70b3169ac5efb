// The options menu and the Tools access code, against a real boot.ini.
#include <gtest/gtest.h>

#include "form_fixture.h"
#include "mainwindow/form.h"
#include "mainwindow/options.h"
#include "settings/settings_store.h"

namespace {

struct Option_Case {
  const char* name;
  void (*click)(Context&);
  Ctl item;
  const char* section;
  const char* key;
};

const Option_Case kOptions[] = {
    {"MNU_Switch", MNU_Switch_Click, Ctl::MNU_Switch, "COM", "switchstart"},
    {"MNU_Startload", MNU_Startload_Click, Ctl::MNU_Startload, "MISC", "save_ziel"},
    {"MNU_Flash", MNU_Flash_Click, Ctl::MNU_Flash, "FLASH", "save_type"},
    {"MNU_Flashrelaod", MNU_Flashrelaod_Click, Ctl::MNU_Flashrelaod, "MISC", "always_file_check"},
    {"MNU_EE_Erase_Flag", MNU_EE_Erase_Flag_Click, Ctl::MNU_EE_Erase_Flag, "MISC", "delete eeprom"},
    {"MNU_Compare_After_Write", MNU_Compare_After_Write_Click, Ctl::MNU_Compare_After_Write, "MISC",
     "compare_after_write"},
};

class Options_Test : public Form_Test {
 protected:
  std::map<std::string, std::string> Option_Keys() {
    std::map<std::string, std::string> m;
    for (const auto& o : kOptions) m[o.key] = Ini(o.section, o.key);
    m["tool_pw"] = Ini("MISC", "tool_pw");
    return m;
  }

  // Whether a new run of the program on the same boot.ini shows the Tools
  // menu (which it shows before start-up decides when told so).
  bool Tools_Shown_At_Next_Start(bool shown_before) {
    Shared s2;
    s2.Program_Dir = dir;
    Form_Window w2;
    Counting_Port port2{clock};
    Context c2{s2, w2, port2, clock};
    w2.Set_Visible(Ctl::MNU_Tools, shown_before);
    EXPECT_TRUE(Form_Load(c2, {}, ""));
    EXPECT_TRUE(w2.boxes.empty());
    return w2.Visible(Ctl::MNU_Tools);
  }
};

TEST_F(Options_Test, EachToggleFlipsItsTickAndWritesOnlyItsKey) {
  for (const auto& o : kOptions) {
    SCOPED_TRACE(o.name);
    Write_Boot_Ini(kBootIni);
    w.Set_Checked(o.item, false);
    const auto before = Option_Keys();

    o.click(c);
    EXPECT_TRUE(w.Checked(o.item));
    auto expected = before;
    expected[o.key] = std::string("1");  // a literal here: false -Wrestrict of GCC 12 at -O3
    EXPECT_EQ(Option_Keys(), expected);

    o.click(c);
    EXPECT_FALSE(w.Checked(o.item));
    EXPECT_EQ(Option_Keys(), before);
    EXPECT_TRUE(w.boxes.empty());
  }
}

TEST_F(Options_Test, TheKeyIsWrittenWhateverItHeld) {
  // A tick that disagrees with the file: the click writes the tick's new
  // state, and a missing key is created.
  Write_Boot_Ini_With({{"MISC", "delete eeprom", "<missing>"}, {"MISC", "save_ziel", "1"}});
  w.Set_Checked(Ctl::MNU_EE_Erase_Flag, false);
  MNU_EE_Erase_Flag_Click(c);
  EXPECT_EQ(Ini("MISC", "delete eeprom"), "1");
  w.Set_Checked(Ctl::MNU_Startload, false);
  MNU_Startload_Click(c);
  EXPECT_EQ(Ini("MISC", "save_ziel"), "1");
  MNU_Startload_Click(c);
  EXPECT_EQ(Ini("MISC", "save_ziel"), "0");
}

TEST_F(Options_Test, AccessCodeIsComparedAsANumber) {
  struct Case {
    std::string value;
    bool match;
  } cases[] = {
      {OST_TOOL_ACCESS_CODE, true},
      {"00" OST_TOOL_ACCESS_CODE, true},
      {" " OST_TOOL_ACCESS_CODE " ", true},
      {OST_TOOL_ACCESS_CODE ".0", true},
      {std::string(OST_TOOL_ACCESS_CODE) + std::string(80, '\0'), true},
      {OST_TOOL_ACCESS_CODE ".5", false},
      {OST_TOOL_ACCESS_CODE "0", false},
      {"-" OST_TOOL_ACCESS_CODE, false},
      {"0000", false},
      {"", false},
      {"abc", false},
      {OST_TOOL_ACCESS_CODE "x", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Is_Access_Code(k.value), k.match) << '"' << k.value.c_str() << '"';
  }
}

TEST_F(Options_Test, PasswordEntryShowsOrHidesTheToolsMenu) {
  struct Case {
    std::string entry;
    bool shown;
  } cases[] = {
      {OST_TOOL_ACCESS_CODE, true},
      {"1234", false},
      {" 0" OST_TOOL_ACCESS_CODE, true},
      {"0000", false},    // the preset, confirmed
      {"Geheim", false},  // stored as entered, no error
      // Judged whole, whatever the length.
      {std::string(100, '0') + OST_TOOL_ACCESS_CODE, true},
      {OST_TOOL_ACCESS_CODE + std::string(100, ' ') + "x", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.entry);
    w.Set_Visible(Ctl::MNU_Tools, !k.shown);
    w.input_answers = {k.entry};
    mnu_password_Click(c);
    EXPECT_EQ(w.Visible(Ctl::MNU_Tools), k.shown);
    // Stored as entered (leading blanks are not kept by boot.ini), and so
    // judged at the next start.
    EXPECT_EQ(Read_Ini_Whole(w, s.Ini_Path(), "MISC", "tool_pw"),
              k.entry[0] == ' ' ? k.entry.substr(1) : k.entry);
    EXPECT_EQ(Tools_Shown_At_Next_Start(!k.shown), k.shown);
  }
  EXPECT_EQ(w.inputs.back(), "Passwort zum Freischalten des 'Tool-Menüs'");
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Options_Test, CancelledPasswordChangesNothing) {
  const std::string before = Boot_Ini();
  w.Set_Visible(Ctl::MNU_Tools, true);
  w.input_answers = {""};
  mnu_password_Click(c);
  EXPECT_TRUE(w.Visible(Ctl::MNU_Tools));
  EXPECT_EQ(Boot_Ini(), before);
}

TEST_F(Options_Test, EnteredCodeHoldsAtTheNextStart) {
  Write_Boot_Ini_With({{"MISC", "tool_pw", "0"}});
  w.input_answers = {OST_TOOL_ACCESS_CODE};
  mnu_password_Click(c);
  ASSERT_TRUE(w.Visible(Ctl::MNU_Tools));
  EXPECT_TRUE(Tools_Shown_At_Next_Start(false));

  // A wrong entry hides it at once and at the next start.
  w.input_answers = {"4711"};
  mnu_password_Click(c);
  EXPECT_FALSE(w.Visible(Ctl::MNU_Tools));
  EXPECT_FALSE(Tools_Shown_At_Next_Start(true));
}

}  // namespace
