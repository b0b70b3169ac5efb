/*
 * Checks, step by step, how starting and ending a board operation changes the window's controls,
 * through a window that logs each enable, show, text and progress change in order. Lock_Controls
 * and Unlock_Controls bracket an operation. Disable_Menus and Enable_Menus switch the
 * board-operation menu items, with Enable_Menus reading the checksum key of the selected device
 * type from boot.ini. The fixture writes that boot.ini and fills the type list. The last test
 * shows the calls keep no count: one unlock after two locks returns the window to idle.
 */
#include <gtest/gtest.h>

#include "bootloader/operations/locking.h"
#include "fake_window.h"
#include "test_world.h"

namespace {

// Records every change of the window's controls, in order.
class Recording_Window : public Fake_Window {
 public:
  // Entries read like "disable CMB_COMPORT" or "progress 0".
  std::vector<std::string> log;
  // Each override logs first and then delegates, so the fake window's state stays what the test
  // expects to read back.
  void Set_Enabled(Ctl c, bool on) override {
    log.push_back(std::string(on ? "enable " : "disable ") + Ctl_Name(c));
    Fake_Window::Set_Enabled(c, on);
  }
  void Set_Visible(Ctl c, bool on) override {
    log.push_back(std::string(on ? "show " : "hide ") + Ctl_Name(c));
    Fake_Window::Set_Visible(c, on);
  }
  void Set_Text(Ctl c, const std::string& text) override {
    log.push_back(std::string("text ") + Ctl_Name(c) + "=" + text);
    Fake_Window::Set_Text(c, text);
  }
  void Set_Progress(int value) override {
    log.push_back("progress " + std::to_string(value));
    Fake_Window::Set_Progress(value);
  }
};

// Device selection is allowed; checksum keys exist for "checksum 1" and "checksum 2" but not for
// "checksum 3".
class Locking : public ::testing::Test, public Test_World_Of<Recording_Window> {
 protected:
  Locking() : Test_World_Of("ost-locking-") {
    Write_Boot_Ini(
        "[MISC]\r\ndisable_device_select=0\r\n[FLASH]\r\nchecksum 1=1\r\nchecksum 2=0\r\n");
    // The list positions 0, 1 and 2 later select "checksum 1", "checksum 2" and the missing
    // "checksum 3".
    List_Types({"AVR", "HC11", "without checksum key"});
  }
};

TEST_F(Locking, LockAndUnlockInTheirOrder) {
  w.Set_Text(Ctl::LAB_Status, "bleibt");
  w.log.clear();
  // Lock leaves the status label alone but clears the bootloader and file-info labels and resets
  // the progress to 0.
  Lock_Controls(c);
  EXPECT_EQ(w.log,
            (std::vector<std::string>{
                "hide SHP_Flashbutton", "disable CMB_COMPORT", "disable CMB_Flashtyp",
                "disable TXT_Flashfile", "disable BUT_FileOpen", "disable BUT_End",
                "disable BUT_Flash", "show BUT_Break", "disable CMD_RESCAN", "disable CMD_USB",
                "text LAB_Bootloader=", "text LAB_Fileinfo=", "progress 0"}));

  w.Set_Text(Ctl::LAB_Fileinfo, "Ergebnis");
  w.Set_Progress(40);
  w.log.clear();
  // Unlock re-enables the controls and hides Break, but restores neither the cleared texts nor
  // SHP_Flashbutton.
  Unlock_Controls(c);
  EXPECT_EQ(w.log, (std::vector<std::string>{"enable CMB_COMPORT", "enable CMB_Flashtyp",
                                             "enable TXT_Flashfile", "enable BUT_FileOpen",
                                             "enable BUT_End", "enable BUT_Flash", "hide BUT_Break",
                                             "enable CMD_RESCAN", "enable CMD_USB"}));
  // The operation's last texts stay readable; the frame waits for the timer.
  EXPECT_EQ(w.Text(Ctl::LAB_Fileinfo), "Ergebnis");
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "bleibt");
  EXPECT_EQ(w.Progress(), 40);
  EXPECT_FALSE(w.Visible(Ctl::SHP_Flashbutton));
  EXPECT_TRUE(w.boxes.empty());
}

// The value is read as a number. 1 and 1.0 fix the type box, other numbers leave it enabled. Text,
// an empty value and a missing key each report a box and also leave it enabled.
TEST_F(Locking, DeviceSelectionCanBeFixed) {
  struct Case {
    std::string value;
    bool enabled;
    std::string box;
  } cases[] = {
      {"disable_device_select=1", false, ""},
      {"disable_device_select=1.0", false, ""},
      {"disable_device_select=0", true, ""},
      {"disable_device_select=2", true, ""},
      {"disable_device_select=ja", true,
       "Ungültiger Wert in der INI-Datei >disable_device_select<"},
      {"disable_device_select=", true, "Fehler beim Lesen der INI-Datei"},
      {"", true, "Fehler beim Lesen der INI-Datei >disable_device_select<"},
  };
  for (const auto& k : cases) {
    Write_Boot_Ini("[MISC]\r\n" + k.value + "\r\n");
    w.boxes.clear();
    Lock_Controls(c);
    Unlock_Controls(c);
    EXPECT_EQ(w.Enabled(Ctl::CMB_Flashtyp), k.enabled) << k.value;
    EXPECT_EQ(w.Box_Texts(),
              k.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.box})
        << k.value;
    // Whatever the key holds, unlocking returns Flash and Break to their idle states.
    EXPECT_TRUE(w.Enabled(Ctl::BUT_Flash));
    EXPECT_FALSE(w.Visible(Ctl::BUT_Break));
  }
}

TEST_F(Locking, DisableMenusSwitchesOffEveryBoardOperation) {
  w.log.clear();
  // BUT_Flash is switched off together with the menu items; MNU_Switch is left as it was.
  Disable_Menus(c);
  EXPECT_EQ(w.log, (std::vector<std::string>{"disable MNU_Flash_Read", "disable MNU_EEprom_Clear",
                                             "disable MNU_EEprom_Write", "disable MNU_EEprom_Read",
                                             "disable MNU_Flash_Compare", "disable MNU_Checksum",
                                             "disable MNU_Reset", "disable MNU_ID",
                                             "disable MNU_Flash_Write", "disable BUT_Flash"}));
}

// The key read is "checksum N" with N = position + 1, so -1 asks for "checksum 0". A missing key
// is reported and leaves MNU_Checksum disabled. A Boot_Key of 255 enables MNU_ID and MNU_Switch.
TEST_F(Locking, EnableMenusFollowsTheDeviceType) {
  struct Case {
    int position;
    std::uint8_t boot_key;
    bool checksum, hc11_items;
    std::vector<std::string> boxes;
  } cases[] = {
      {0, 0, true, false, {}},
      {1, 255, false, true, {}},
      {2, 0, false, false, {"Fehler beim Lesen der INI-Datei >checksum 3<"}},
      {-1, 0, false, false, {"Fehler beim Lesen der INI-Datei >checksum 0<"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.position);
    Disable_Menus(c);
    w.boxes.clear();
    w.Set_List_Index(Ctl::CMB_Flashtyp, k.position);
    s.Device.Boot_Key = k.boot_key;
    w.log.clear();
    Enable_Menus(c);
    EXPECT_EQ(w.log, (std::vector<std::string>{
                         "enable MNU_Flash_Read", "enable MNU_Flash_Write",
                         "enable MNU_Flash_Compare", "enable MNU_EEprom_Read", "enable MNU_Reset",
                         "enable MNU_EEprom_Write", "enable MNU_EEprom_Clear", "enable BUT_Flash",
                         std::string(k.checksum ? "enable" : "disable") + " MNU_Checksum",
                         std::string(k.hc11_items ? "enable" : "disable") + " MNU_ID",
                         std::string(k.hc11_items ? "enable" : "disable") + " MNU_Switch"}));
    EXPECT_EQ(w.Box_Texts(), k.boxes);
  }
}

// Two locks and one unlock: the window is idle again, as no nesting depth is counted.
TEST_F(Locking, NoCountingAndNoNesting) {
  // An inner operation's end returns the window to idle at once.
  Disable_Menus(c);
  Lock_Controls(c);
  Disable_Menus(c);
  Lock_Controls(c);
  Enable_Menus(c);
  Unlock_Controls(c);
  EXPECT_FALSE(w.Visible(Ctl::BUT_Break));
  EXPECT_TRUE(w.Enabled(Ctl::BUT_Flash));
  EXPECT_TRUE(w.Enabled(Ctl::CMB_COMPORT));
}

}  // namespace
