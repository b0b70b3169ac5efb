// The help windows' rules: the notice's check box, the guides' picture
// clicks and contents, and where the windows place themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "help/help.h"
#include "test_world.h"

namespace {

// Place_Guide works in twips. The guide's left is screen - guide - margin and its top is the
// margin. main goes to guide_left - main when that is at least 0, otherwise to the margin. For
// example, 15360 - 9000 - 100 = 6260, and 6260 - 6300 = -40 is negative, so main goes to 100.
TEST(Help_Placement, GuideAtTheRightEdgeMainWindowBesideItOrAtTheMargin) {
  const struct {
    int screen, guide, main;
    int guide_left, main_left;
  } cases[] = {
      // 1024 pixels at 15 twips: the main window does not fit beside the guide.
      {15360, 9000, 6300, 6260, 100},
      {15360, 8000, 6300, 7260, 960},
      // Exactly fitting: its left edge at 0, not at the margin.
      {15360, 8960, 6300, 6300, 0},
      // A guide wider than the screen.
      {9000, 9500, 6300, -600, 100},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.screen << " " << k.guide << " " << k.main);
    const Guide_Placement p = Place_Guide(k.screen, k.guide, k.main, Guide_Margin_Twips);
    EXPECT_EQ(p.guide, (Point{k.guide_left, 100}));
    EXPECT_EQ(p.main_left, k.main_left);
  }
}

TEST(Help_Placement, CentredOnTheScreen) {
  // Halves are rounded down: (1024 - 367) / 2 = 328.5 gives 328, and (768 - 317) / 2 = 225.5 gives
  // 225.
  EXPECT_EQ(Centred(1024, 768, 367, 317), (Point{328, 225}));
  // A window larger than the screen goes above and left of it, equally.
  EXPECT_EQ(Centred(800, 600, 1000, 700), (Point{-100, -50}));
}

TEST(Help_Pictures, ClickMessagesPerGuideAndPicture) {
  // EXPECT_EQ on const char* compares pointers, so Guide_Picture_Message must return these very
  // constants, not other copies of the same text.
  const char* const set = Guide_Setting_Message;
  const char* const key = Guide_Key_Press_Message;
  // Index 0 and 11 stand for numbers the guides do not have.
  const std::vector<const char*> hc11 = {nullptr, set, set,     set,     key, nullptr,
                                         nullptr, key, nullptr, nullptr, set, nullptr};
  const std::vector<const char*> avr = {nullptr, set,     set,     set,     set, set,
                                        nullptr, nullptr, nullptr, nullptr, set, nullptr};
  // 0 to 11 covers both ends just outside the numbers used. Together with -1 below, this checks
  // that out-of-range numbers give nullptr rather than an indexing error.
  for (int i = 0; i <= 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Guide_Picture_Message(Guide::HC11, i), hc11[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Guide_Picture_Message(Guide::AVR, i), avr[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(Guide_Picture_Message(Guide::AVR, -1), nullptr);
  EXPECT_STREQ(key, "Bitte führen Sie den  Tastendruck im Hauptfenster durch.");
  EXPECT_STREQ(set, "Bitte führen Sie die gewünschte Einstellung im Hauptfenster durch.");
}

// The pictures a guide places on its tabs, in order.
std::vector<int> Placed_Pictures(Guide g) {
  std::vector<int> out;
  for (const Guide_Tab& t : Guide_Of(g).tabs) {
    for (const Guide_Section& s : t.sections)
      out.insert(out.end(), s.pictures.begin(), s.pictures.end());
  }
  return out;
}

TEST(Help_Pictures, EveryPictureIsPlacedOnceAndHasItsDrawing) {
  const std::vector<int> hc11 = Placed_Pictures(Guide::HC11);
  // The order is placement order, which is why 5 comes before 3.
  EXPECT_EQ(hc11, (std::vector<int>{1, 2, 5, 3, 4, 6, 7, 8, 9, 10}));
  const std::vector<int> avr = Placed_Pictures(Guide::AVR);
  EXPECT_EQ(std::set<int>(avr.begin(), avr.end()), (std::set<int>{1, 2, 3, 4, 5, 8, 9, 10}));
  // The set fixes which AVR pictures appear. The size of 8 then shows that none is placed twice,
  // without fixing their order.
  EXPECT_EQ(avr.size(), 8u);

  for (Guide g : {Guide::HC11, Guide::AVR}) {
    for (int p : Placed_Pictures(g)) {
      const std::string asset = Guide_Picture_Asset(g, p);
      SCOPED_TRACE(asset);
      ASSERT_FALSE(asset.empty());
      // OST_SOURCE_DIR points the check at the picture files in the source tree, so each placed
      // number must map to a file that exists there.
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(OST_SOURCE_DIR) /
                                          "src/help/qt/pictures" / asset));
    }
    EXPECT_EQ(Guide_Picture_Asset(g, 0), "");
    EXPECT_EQ(Guide_Picture_Asset(g, 11), "");
  }
  // The AVR guide has no pictures on its connection tab.
  EXPECT_EQ(Guide_Picture_Asset(Guide::AVR, 6), "");
  EXPECT_EQ(Guide_Picture_Asset(Guide::AVR, 7), "");
}

// Sections with an empty heading are left out, so only the titled sections are compared.
std::vector<std::string> Headings(const Guide_Tab& t) {
  std::vector<std::string> out;
  for (const Guide_Section& s : t.sections) {
    if (!s.heading.empty()) out.push_back(s.heading);
  }
  return out;
}

TEST(Help_Guides, TabsAndHeadingsInOrder) {
  const std::vector<std::string> options = {"1. Menü Optionen:",
                                            "Schalter am Flashadapter aktiv:",
                                            "bei Neustart letztbenutze Zieldatei laden:",
                                            "Bei Neustart letztbenutzten Flashtyp vorgeben:",
                                            "Zieldatei bei jedem Flashvorgang neu laden:",
                                            "nach dem Flashen EEprom löschen",
                                            "Tool-Menü Passwort"};
  const struct {
    Guide g;
    const char* title;
    std::vector<std::vector<std::string>> headings;
  } guides[] = {
      {Guide::HC11,
       "Hilfe Motorola HC11",
       {{"1. serielle Schnittstelle:", "2. Typ des Flashbausteins",
         "3. Zieldatei auswählen:", "4. Steuerung flashen:"},
        {"1. serieller Anschluß:", "1. Anschluß an die CPU-Leiterplatte"},
        {"1. Flashvorgang starten:"},
        options}},
      {Guide::AVR,
       "Hilfe Atmel AVR",
       {{"1. serielle Schnittstelle:", "2.Atmel-CPU-Typ:", "3. Zieldatei auswählen:",
         "4. Steuerung flashen:"},
        {"1. serieller Anschluß:", "2. Anschluß an die CPU-Leiterplatte",
         "3. Anschluß an andere Steuerungen"},
        {"1. Flashvorgang starten:"},
        options}},
  };
  for (const auto& k : guides) {
    SCOPED_TRACE(k.title);
    const Guide_Content& g = Guide_Of(k.g);
    EXPECT_EQ(g.title, k.title);
    // The ASSERT stops before tabs[i] and tabs[3] are read when a guide has fewer than four tabs.
    ASSERT_EQ(g.tabs.size(), 4u);
    const char* captions[] = {"Einstellungen", "Anschluß", "Update", "Optionen"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(g.tabs[i].caption, captions[i]);
      EXPECT_EQ(Headings(g.tabs[i]), k.headings[i]);
    }
    // The password option's explanation is the window's own sentence.
    EXPECT_EQ(g.tabs[3].sections.back().text,
              "Hier kann über ein Passwort der Zugang zum Experten Modus freigeschaltet werden.");
    // The three causes of a board that does not answer, line by line.
    std::string update;
    // Section texts are joined with newlines, and each cause is searched with a newline on both
    // sides. Each cause must therefore be a whole line that is not at the very start of the joined
    // text.
    for (const Guide_Section& s : g.tabs[2].sections) update += s.text + "\n";
    for (const char* cause : {"\n- falsche Schnittstelle gewählt\n",
                              "\n- Flasher-Adapter nicht korrekt angeschlossen\n",
                              "\n- Steuerung nicht wieder mit Betriebsspannung versorgt\n"}) {
      EXPECT_NE(update.find(cause), std::string::npos) << cause;
    }
  }
}

TEST(Help_Info, GreyLinesAreTheAreasThatCannotBeWritten) {
  const std::vector<Info_Line>& lines = Info_Lines();
  // Of the 14 lines, exactly four are grey, and all four are the address ranges listed below.
  ASSERT_EQ(lines.size(), 14u);
  std::vector<std::string> grey;
  for (const Info_Line& l : lines) {
    if (l.grey) grey.push_back(l.text);
  }
  EXPECT_EQ(grey, (std::vector<std::string>{
                      "0x0000 - 0x03FF (internes RAM)", "0x0E00 - 0x0FFF (internes EEPROM)",
                      "0x1000 - 0x105F (Register)", "0x1060 - 0x17FF (LCD-Display)"}));
  EXPECT_STREQ(lines.front().text, "Flasher für HC11 - CPU - Module");
  EXPECT_STREQ(lines.back().text, "AT Mega88, AT Mega16");
}

class Notice_Check : public ::testing::Test, public Test_World {
 protected:
  Notice_Check() : Test_World("help_test-") {
    // Keys besides show_info are written so the test can show that a click rewrites only show_info
    // and keeps the rest of the file.
    Write_Boot_Ini("[MISC]\nshow_info=1\ncustomer=Muster\n[COM]\ncomport=aus\n");
  }
};

TEST_F(Notice_Check, EveryClickSwitchesTheNoticeOff) {
  Check1_Click(c);  // unticked
  EXPECT_EQ(Ini("MISC", "show_info"), "0");
  Check1_Click(c);  // ticked again: still off
  EXPECT_EQ(Ini("MISC", "show_info"), "0");
  EXPECT_EQ(Ini("MISC", "customer"), "Muster");
  EXPECT_EQ(Ini("COM", "comport"), "aus");
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Notice_Check, AFileThatCannotBeWrittenIsReported) {
  // With the directory removed and Program_Dir pointing into it, writing the INI file must fail.
  // The failure is reported as exactly one message box.
  std::filesystem::remove_all(dir);
  s.Program_Dir = Path("fehlt");
  Check1_Click(c);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Fehler beim Schreiben der INI-Datei");
  EXPECT_EQ(w.boxes[0].title, "Achtung");
}

}  // namespace
