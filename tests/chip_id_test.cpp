// The flash chip identification on the simulated 68HC11 board: the reply to
// "i" named from the tables in boot.ini, and the ways the operation stops
// short that are its own. A silent board, a missing reply and the user's
// break while it is awaited: stopped_operation_test.
#include <gtest/gtest.h>

#include "bootloader/operations/tools.h"
#include "mainwindow/handlers.h"
#include "write_job_fixture.h"

using namespace wj;

namespace {

const char* const Result_Title = "Hersteller & Typ des Flash Bausteins";

std::string Result_Text(const std::string& manufacturer, const std::string& device,
                        const std::string& mask) {
  return "Hersteller:       " + manufacturer + "\r\n\nBaustein-Typ: " + device +
         "\r\n\nBlock Protection - Maske: " + mask;
}

class Chip_Id : public Write_Job_Test {
 public:
  Chip_Id() {
    Choose_Type(Hc11_Type);
    Write_File(Path("loader/hc11_id.bin"), Tagged_Loader("LOADER=ID"));
  }

  sim::Board& Board(std::uint8_t manufacturer, std::uint8_t device, std::uint8_t mask = 0,
                    sim::Board_Options o = Hc11_Id_Board()) {
    o.manufacturer_id = manufacturer;
    o.device_id = device;
    o.protection_mask = mask;
    return Attach_Board(o);
  }

  // The result boxes shown.
  std::vector<std::string> Results() const {
    std::vector<std::string> out;
    for (const auto& b : w.boxes) {
      if (b.title == Result_Title) out.push_back(b.text);
    }
    return out;
  }

  void Expect_Closed_Down() {
    Expect_Idle();
    Expect_Restart_Pulse();
    EXPECT_TRUE(w.Enabled(Ctl::MNU_ID));
  }
};

TEST_F(Chip_Id, AKnownChipIsNamedWithItsMask) {
  Board(0x01, 0xA4, 0x05);
  s.Image_Buffer[0x100] = 0x12;
  s.Image_Reload = 0;
  MNU_ID_Click(c);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, Result_Text("AMD", "Am29F040", "0x05"));
  EXPECT_EQ(w.boxes[0].title, Result_Title);
  EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Information);
  EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Ok);

  // The identification loader went to the board, then "i".
  EXPECT_NE(board->Downloaded().find("LOADER=ID"), std::string::npos);
  EXPECT_EQ(Commands(), "li");
  EXPECT_EQ(board->Display().rfind("Software-Update...", 0), 0u);
  EXPECT_EQ(s.Loader_Reload, 0);
  // Nothing else of the program's state is touched; the port stays open.
  EXPECT_EQ(s.Image_Buffer[0x100], 0x12);
  EXPECT_EQ(s.Image_Reload, 0);
  EXPECT_TRUE(port.Port_Is_Open());
  Expect_Closed_Down();
}

struct Lookup_Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> ini;  // "section/key", value
  std::uint8_t manufacturer, device, mask;
  std::string shown_manufacturer, shown_device, shown_mask;
};

void PrintTo(const Lookup_Case& k, std::ostream* os) { *os << k.name; }

class Lookup : public Chip_Id, public ::testing::WithParamInterface<Lookup_Case> {};

TEST_P(Lookup, CodesAreMatchedExactlyAsText) {
  for (const auto& [where, value] : GetParam().ini) {
    const auto slash = where.find('/');
    Set_Ini(where.substr(0, slash), where.substr(slash + 1), value);
  }
  Board(GetParam().manufacturer, GetParam().device, GetParam().mask);
  MNU_ID_Click(c);

  EXPECT_EQ(Results(),
            (std::vector<std::string>{Result_Text(
                GetParam().shown_manufacturer, GetParam().shown_device, GetParam().shown_mask)}));
  EXPECT_EQ(w.boxes.size(), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Chip_Id, Lookup,
    ::testing::Values(
        Lookup_Case{"LeadingZeroDoesNotMatch", {{"MANUFACTOR/man_id 1", "01"}}, 0x01, 0xA4, 0,
                    "unbekannte ID: 0x1", "unbekannte ID: 0xA4", "0x00"},
        Lookup_Case{"PrefixDoesNotMatch", {{"MANUFACTOR/man_id 1", "0x1"}}, 0x01, 0xA4, 0,
                    "unbekannte ID: 0x1", "unbekannte ID: 0xA4", "0x00"},
        Lookup_Case{"LowerCaseDoesNotMatch", {{"MANUFACTOR/man_id 3", "bf"}}, 0xBF, 0xB5, 0,
                    "unbekannte ID: 0xBF", "unbekannte ID: 0xB5", "0x00"},
        Lookup_Case{"UnknownCodeWithoutLeadingZeroMaskWithTwoDigits", {}, 0x0A, 0x20, 0x0F,
                    "unbekannte ID: 0xA", "unbekannte ID: 0x20", "0x0F"},
        Lookup_Case{"KnownManufacturerUnknownDevice", {}, 0x1F, 0x77, 0xFF, "Atmel",
                    "unbekannte ID: 0x77", "0xFF"},
        Lookup_Case{"TheLaterOfTwoEntriesWinsAndItsSectionIsSearched",
                    {{"MANUFACTOR/man_id 2", "1"}}, 0x01, 0xD5, 0, "Atmel", "AT29C010A", "0x00"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Chip_Id, AnUnreadableCountIsReportedAndTheTableTakenAsEmpty) {
  struct Case {
    const char* name;
    std::string section, value;
    std::vector<std::string> reports;
    std::string manufacturer, device;
  };
  // clang-format off
  const Case cases[] = {
      {"manufacturers, not a number", "MANUFACTOR", "viele",
       {"Ungültiger Wert in der INI-Datei >count<"}, "unbekannte ID: 0x1",
       "unbekannte ID: 0x20"},
      {"devices, empty", "AMD", "", {"Fehler beim Lesen der INI-Datei"}, "AMD",
       "unbekannte ID: 0x20"},
      // More entries promised than the file holds: the first few missing
      // ones one by one, the rest in one box.
      {"manufacturers, too many", "MANUFACTOR", "50",
       {"Fehler beim Lesen der INI-Datei >man_id 4<", "Fehler beim Lesen der INI-Datei >man_id 5<",
        "Fehler beim Lesen der INI-Datei >man_id 6<",
        "Fehler beim Lesen der INI-Datei: 44 weitere Einträge in [MANUFACTOR] nicht lesbar"},
       "AMD", "Am29F010"},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Write_Sample_Boot_Ini();
    Set_Ini("COM", "comport", Port_Name);
    Set_Ini(k.section, "count", k.value);
    Board(0x01, 0x20);
    w.boxes.clear();
    MNU_ID_Click(c);

    auto texts = w.Box_Texts();
    ASSERT_EQ(texts.size(), k.reports.size() + 1);
    for (std::size_t i = 0; i < k.reports.size(); ++i) EXPECT_EQ(texts[i], k.reports[i]);
    EXPECT_EQ(texts.back(), Result_Text(k.manufacturer, k.device, "0x00"));
  }
}

// Entries that cannot be read are reported and passed over: the entries
// behind a gap still count, and a count far beyond the entries that exist
// costs a few boxes, then one that says how many more could not be read.
TEST_F(Chip_Id, EveryEntryIsLookedAtAndUnreadableOnesCostFewBoxes) {
  const std::string missing = "Fehler beim Lesen der INI-Datei >";
  struct Case {
    const char* name;
    std::vector<std::string> removed;                      // key lines taken out of boot.ini
    std::vector<std::pair<std::string, std::string>> set;  // "section/key", value
    std::uint8_t manufacturer, device;
    std::vector<std::string> reports;
    std::string shown_manufacturer, shown_device;
  };
  // clang-format off
  const Case cases[] = {
      {"a gap in the manufacturers before the match",
       {"man_id 2=", "manufactor 2="},
       {{"MANUFACTOR/man_id 1", "C2"},
        {"MANUFACTOR/man_id 3", "1"},
        {"MANUFACTOR/manufactor 3", "AMD"}},
       0x01, 0xA4, {missing + "man_id 2<"}, "AMD", "Am29F040"},
      {"a gap in the devices before the match",
       {"dev_id 1=20", "device 1=Am29F010"},
       {},
       0x01, 0xA4, {missing + "dev_id 1<"}, "AMD", "Am29F040"},
      {"30000 manufacturers promised, 2 present",
       {"man_id 3=", "manufactor 3="},
       {{"MANUFACTOR/count", "30000"}},
       0x1F, 0xDC,
       {missing + "man_id 3<", missing + "man_id 4<", missing + "man_id 5<",
        "Fehler beim Lesen der INI-Datei: 29995 weitere Einträge in [MANUFACTOR] nicht lesbar"},
       "Atmel", "AT29C256"},
      {"30000 devices promised, one of the 2 missing",
       {"dev_id 1=20", "device 1=Am29F010"},
       {{"AMD/count", "30000"}},
       0x01, 0xA4,
       {missing + "dev_id 1<", missing + "dev_id 3<", missing + "dev_id 4<",
        "Fehler beim Lesen der INI-Datei: 29996 weitere Einträge in [AMD] nicht lesbar"},
       "AMD", "Am29F040"},
      {"one more than the limit",
       {},
       {{"AMD/count", "6"}},
       0x01, 0x20,
       {missing + "dev_id 3<", missing + "dev_id 4<", missing + "dev_id 5<",
        "Fehler beim Lesen der INI-Datei: 1 weiterer Eintrag in [AMD] nicht lesbar"},
       "AMD", "Am29F010"},
      // The limit holds per table: the manufacturers' boxes do not use up
      // the devices'.
      {"each table has its own limit",
       {},
       {{"MANUFACTOR/count", "7"}, {"AMD/count", "6"}},
       0x01, 0x20,
       {missing + "man_id 4<", missing + "man_id 5<", missing + "man_id 6<",
        "Fehler beim Lesen der INI-Datei: 1 weiterer Eintrag in [MANUFACTOR] nicht lesbar",
        missing + "dev_id 3<", missing + "dev_id 4<", missing + "dev_id 5<",
        "Fehler beim Lesen der INI-Datei: 1 weiterer Eintrag in [AMD] nicht lesbar"},
       "AMD", "Am29F010"},
      // The name of a matching entry that cannot be read: reported, and
      // there is no table of that name to search.
      {"the name of the match missing",
       {"manufactor 1="},
       {},
       0x01, 0x20, {missing + "manufactor 1<"}, "", "unbekannte ID: 0x20"},
  };
  // clang-format on
  const std::string sample = Read_File(Source_Path("samples/boot.ini"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string ini = sample;
    for (const std::string& line : k.removed) {
      const auto at = ini.find("\n" + line);
      ASSERT_NE(at, std::string::npos) << line;
      ini.erase(at + 1, ini.find('\n', at + 1) - at);
    }
    Write_File(s.Ini_Path(), ini);
    Set_Ini("COM", "comport", Port_Name);
    for (const auto& [where, value] : k.set) {
      const auto slash = where.find('/');
      Set_Ini(where.substr(0, slash), where.substr(slash + 1), value);
    }
    Board(k.manufacturer, k.device);
    w.boxes.clear();
    MNU_ID_Click(c);

    std::vector<std::string> expected = k.reports;
    expected.push_back(Result_Text(k.shown_manufacturer, k.shown_device, "0x00"));
    EXPECT_EQ(w.Box_Texts(), expected);
    for (const auto& b : w.boxes) {
      if (b.title != Result_Title) {
        EXPECT_EQ(b.title, "Achtung");
      }
    }
    Expect_Closed_Down();
  }
}

// The loader's start-up second after the download is a wait of its own: a
// break there ends the operation before the command, the port still open.
// (A break while the reply is awaited is in the table of stopped
// operations.)
TEST_F(Chip_Id, BreakWhileTheLoaderStartsStopsBeforeTheCommand) {
  Board(0x01, 0x20);
  bool command_sent = false;
  port.on_write = [&](const std::string& bytes) { command_sent = command_sent || bytes == "i"; };
  w.on_events = [&] {
    if (board->Loader() == sim::Hc11_Loader::Id) BUT_Break_Click(c);
  };
  MNU_ID_Click(c);
  w.on_events = nullptr;
  port.on_write = nullptr;

  EXPECT_EQ(Status(), "Aktion abgebrochen!");
  EXPECT_TRUE(Results().empty());
  EXPECT_FALSE(command_sent);
  EXPECT_TRUE(port.Port_Is_Open());
  Expect_Closed_Down();
}

TEST_F(Chip_Id, AMissingBannerIsShownButTheIdentificationGoesOn) {
  auto o = Hc11_Id_Board();
  o.banner = "HC11 ohne Kennung";
  Board(0x01, 0x20, 0, o);
  MNU_ID_Click(c);

  EXPECT_EQ(Status(), "download Bootlader fehlgeschlagen!");
  EXPECT_EQ(Results(), (std::vector<std::string>{Result_Text("AMD", "Am29F010", "0x00")}));
  Expect_Closed_Down();
}

TEST_F(Chip_Id, TheBootKeyIsReadAfreshAndAnUnreadableOneStopsEverything) {
  // Changed in boot.ini after the type was chosen: the board takes only
  // the new key.
  Set_Ini("FLASH", "boot_key 5", "170");
  auto o = Hc11_Id_Board();
  o.boot_key = 0xAA;
  Board(0x01, 0x20, 0, o);
  MNU_ID_Click(c);
  EXPECT_EQ(s.Device.Boot_Key, 0xAA);
  EXPECT_EQ(Results().size(), 1u);

  Set_Ini("FLASH", "boot_key 5", "300");
  port.events.clear();
  w.boxes.clear();
  w.status_history.clear();
  MNU_ID_Click(c);
  EXPECT_EQ(w.Box_Texts(),
            (std::vector<std::string>{"Ungültiger Wert in der INI-Datei >boot_key 5<"}));
  EXPECT_TRUE(port.events.empty());
  EXPECT_TRUE(w.status_history.empty());
}

TEST_F(Chip_Id, AMissingLoaderFileSendsNothing) {
  std::filesystem::remove(Path("loader/hc11_id.bin"));
  Board(0x01, 0x20);
  MNU_ID_Click(c);

  EXPECT_EQ(w.Box_Texts(), (std::vector<std::string>{"Fehler in der Bootloaderdatei"}));
  EXPECT_EQ(Status(), "Fehler in Bootloader");
  EXPECT_TRUE(port.sent.empty());
  Expect_Closed_Down();
}

TEST_F(Chip_Id, NothingHappensWhileTheBoardResetHoldsTheLine) {
  Board(0x01, 0x20);
  s.Reset_Running = true;
  MNU_ID_Click(c);
  EXPECT_TRUE(port.events.empty());
  EXPECT_TRUE(w.boxes.empty());
}

}  // namespace
