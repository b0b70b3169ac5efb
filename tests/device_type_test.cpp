/*
 * Tests how a device type is read from the [FLASH] section of boot.ini when it is chosen in the
 * type list, and how Device_Type_Problem and Device_Type_Info judge and describe a set of
 * parameters. The fixture writes an ini holding four numbered types: an AVR type, an HC11 type, a
 * one-wire AVR type and one with bad values. It hooks the type list to CMB_Flashtyp_Click, so each
 * choice fills s.Device, the info label, the menu states and the stored last_type. The tests check
 * the message boxes a choice raises and their order, and which fields keep their earlier values.
 * The free tests build settings by hand to probe the size and line-setting limits. The last test
 * loads the shipped sample file and reads every key the program uses.
 */
#include <gtest/gtest.h>

#include "mainwindow/handlers.h"
#include "settings/device_type.h"
#include "settings/settings_store.h"
#include "test_world.h"

namespace {

// Key numbers start at 1 while list indexes start at 0, so Choose(0) reads "type 1". The HC11
// type's blocksize and memsize are replaced by fixed values. Type 4 mixes texts that are not
// numbers, an oversized cycle count and an empty boot_delay.
const std::string kIni =
    "[MISC]\r\n"
    "disable_device_select=0\r\n"
    "[FLASH]\r\n"
    "types=4\r\n"
    "last_type=-1\r\n"
    "type 1=ATmega128   128K Flash\r\n"
    "boot_key 1=0\r\n"
    "flash_baud 1=115200,n,8,1\r\n"
    "boot_baud 1=19200,n,8,1\r\n"
    "eesize 1=4096\r\n"
    "blocksize 1=256\r\n"
    "memsize 1=131072\r\n"
    "bootsize 1=8192\r\n"
    "boot_cycles 1=20\r\n"
    "boot_delay 1=250\r\n"
    "single_line 1=0\r\n"
    "header 1=192\r\n"
    "checksum 1=1\r\n"
    "type 2=HC11 Am29F010\r\n"
    "boot_key 2=255\r\n"
    "flash_baud 2=19200,n,8,1\r\n"
    "boot_baud 2=7812,n,8,1\r\n"
    "eesize 2=512\r\n"
    "blocksize 2=9999\r\n"
    "memsize 2=1\r\n"
    "checksum 2=0\r\n"
    "type 3=ATmega16 1-Draht\r\n"
    "boot_key 3=0\r\n"
    "flash_baud 3=19200\r\n"
    "boot_baud 3=19200,n,8,1\r\n"
    "eesize 3=512\r\n"
    "blocksize 3=128\r\n"
    "memsize 3=16384\r\n"
    "bootsize 3=2048\r\n"
    "boot_cycles 3=30\r\n"
    "boot_delay 3=150\r\n"
    "single_line 3=1\r\n"
    "header 3=96\r\n"
    "checksum 3=0\r\n"
    "type 4=broken\r\n"
    "boot_key 4=0\r\n"
    "flash_baud 4=19200,n,8,1\r\n"
    "boot_baud 4=19200,n,8,1\r\n"
    "eesize 4=512\r\n"
    "blocksize 4=abc\r\n"
    "memsize 4=2000000\r\n"
    "bootsize 4=2048\r\n"
    "boot_cycles 4=99999\r\n"
    "boot_delay 4=\r\n"
    "single_line 4=yes\r\n"
    "header 4=96\r\n"
    "checksum 4=1\r\n";

class Device_Types : public ::testing::Test, public Test_World {
 protected:
  Device_Types() : Test_World("ost-device-") {
    Write_Boot_Ini(kIni);
    // The list must hold four entries so that index i reads key number i+1.
    List_Types({"ATmega128", "HC11", "ATmega16", "broken"});
    // This hook makes a selection in the type list run CMB_Flashtyp_Click, the handler under test.
    w.on_click[Ctl::CMB_Flashtyp] = [this] { CMB_Flashtyp_Click(c); };
  }

  // Only the boxes of this choice count.
  void Choose(int index) {
    // Clearing first keeps boxes from the fixture or from earlier choices out of the count.
    w.boxes.clear();
    Choose_Type(index);
  }
};

const std::string kAvrInfo =
    "Info Zielsystem:\r\n\n"
    "Flashgröße:\r\n 131072 (0x20000) Byte\r\n"
    "Blockgröße:\r\n 256 (0x100) Byte\r\n"
    "EEpromgröße:\r\n 4096 (0x1000) Byte\r\n"
    "Bootblockgröße:\r\n 8192 (0x2000) Byte\r\n\n";

TEST_F(Device_Types, AvrTypeLoadsItsParameterSetAndInformationText) {
  // Zeroed so the test can see that the choice sets it to 1.
  s.Loader_Reload = 0;
  Choose(0);
  const Device_Type_Settings& d = s.Device;
  EXPECT_EQ(d.Boot_Key, 0);
  EXPECT_EQ(d.Family(), Bootloader_Family::AVR);
  EXPECT_EQ(d.Flash_Baud_Settings, "115200,n,8,1");
  // Flash_Baud keeps only the text before the first comma; the full setting stays in
  // Flash_Baud_Settings.
  EXPECT_EQ(d.Flash_Baud, "115200");
  EXPECT_EQ(d.Boot_Baud_Settings, "19200,n,8,1");
  EXPECT_EQ(d.EE_Size, 4096);
  EXPECT_EQ(d.Block_Size, 256);
  EXPECT_EQ(d.Mem_Size, 131072);
  EXPECT_EQ(d.Boot_Size, 8192);
  EXPECT_EQ(d.Boot_Cycles, 20);
  // boot_delay is given in milliseconds: 250 becomes 0.25 s.
  EXPECT_DOUBLE_EQ(d.Boot_Delay, 0.25);
  EXPECT_FALSE(d.Single_Line);
  EXPECT_EQ(d.Header_Address, 192);
  EXPECT_EQ(s.Loader_Reload, 1);

  EXPECT_EQ(w.Text(Ctl::LAB_Fileinfo), kAvrInfo);
  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].text;
  // Stored as the list index 0, not the key number 1.
  EXPECT_NE(Boot_Ini().find("last_type=0\r\n"), std::string::npos);
  // checksum 1=1 turns the checksum menu on, while the ID and switch menus stay off for an AVR
  // type.
  EXPECT_TRUE(w.Enabled(Ctl::MNU_Checksum));
  EXPECT_FALSE(w.Enabled(Ctl::MNU_ID));
  EXPECT_FALSE(w.Enabled(Ctl::MNU_Switch));
  EXPECT_TRUE(w.Enabled(Ctl::MNU_Flash_Read));
  EXPECT_TRUE(w.Enabled(Ctl::BUT_Flash));
  EXPECT_EQ(Device_Type_Problem(d), "");
}

TEST_F(Device_Types, OneWireTypeEndsItsTextWithTheOneWireLine) {
  Choose(2);
  EXPECT_TRUE(s.Device.Single_Line);
  // 150 ms becomes 0.15 s.
  EXPECT_DOUBLE_EQ(s.Device.Boot_Delay, 0.15);
  // No comma: the whole text is the baud rate.
  EXPECT_EQ(s.Device.Flash_Baud, "19200");
  const std::string text = w.Text(Ctl::LAB_Fileinfo);
  const std::string tail = " 2048 (0x800) Byte\r\n\n1-Draht-Verbindung\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // checksum 3=0 leaves the checksum menu off.
  EXPECT_FALSE(w.Enabled(Ctl::MNU_Checksum));
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Device_Types, Hc11TypeFixesItsGeometryAndKeepsTheAvrFields) {
  // Choosing the AVR type first shows which fields an HC11 choice leaves alone.
  Choose(0);
  Choose(1);
  const Device_Type_Settings& d = s.Device;
  EXPECT_EQ(d.Family(), Bootloader_Family::HC11);
  EXPECT_EQ(d.Boot_Key, 255);
  // The geometry is fixed at 128-byte blocks over 65536 bytes, whatever the ini says (blocksize
  // 9999, memsize 1). The EEPROM size and line settings still come from the ini.
  EXPECT_EQ(d.Block_Size, 128);
  EXPECT_EQ(d.Mem_Size, 65536);
  EXPECT_EQ(d.EE_Size, 512);
  EXPECT_EQ(d.Boot_Baud_Settings, "7812,n,8,1");
  // Kept from the AVR type before; none of its keys read (no read errors).
  EXPECT_EQ(d.Boot_Size, 8192);
  EXPECT_EQ(d.Boot_Cycles, 20);
  EXPECT_DOUBLE_EQ(d.Boot_Delay, 0.25);
  EXPECT_EQ(d.Header_Address, 192);
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(w.Text(Ctl::LAB_Fileinfo), kAvrInfo);  // unchanged
  // An HC11 type turns ID and switch on, and checksum 2=0 turns checksum off.
  EXPECT_TRUE(w.Enabled(Ctl::MNU_ID));
  EXPECT_TRUE(w.Enabled(Ctl::MNU_Switch));
  EXPECT_FALSE(w.Enabled(Ctl::MNU_Checksum));
  EXPECT_NE(Boot_Ini().find("last_type=1\r\n"), std::string::npos);
}

TEST_F(Device_Types, NoTypeChosenReadsNumberZeroAndStoresMinusOne) {
  // With nothing selected the handler reads keys numbered 0, which do not exist. Each key raises
  // one read error in reading order, and -1 is stored as last_type.
  CMB_Flashtyp_Click(c);
  EXPECT_NE(Boot_Ini().find("last_type=-1\r\n"), std::string::npos);
  const std::vector<std::string> expected = {
      "Fehler beim Lesen der INI-Datei >boot_key 0<",
      "Fehler beim Lesen der INI-Datei >flash_baud 0<",
      "Fehler beim Lesen der INI-Datei >boot_baud 0<",
      "Fehler beim Lesen der INI-Datei >eesize 0<",
      "Fehler beim Lesen der INI-Datei >blocksize 0<",
      "Fehler beim Lesen der INI-Datei >memsize 0<",
      "Fehler beim Lesen der INI-Datei >bootsize 0<",
      "Fehler beim Lesen der INI-Datei >boot_cycles 0<",
      "Fehler beim Lesen der INI-Datei >boot_delay 0<",
      "Fehler beim Lesen der INI-Datei >single_line 0<",
      "Fehler beim Lesen der INI-Datei >header 0<",
      "Fehler beim Lesen der INI-Datei >checksum 0<",
      "Fehler beim Lesen der INI-Datei >checksum 0<",  // once more by Enable_Menus
  };
  EXPECT_EQ(w.Box_Texts(), expected);
  // Values that could not be read stay at zero or empty.
  EXPECT_EQ(s.Device.Block_Size, 0);
  EXPECT_EQ(s.Device.Flash_Baud, "");
  EXPECT_FALSE(w.Enabled(Ctl::MNU_Checksum));
}

TEST_F(Device_Types, ValuesThatAreNoNumbersAreReportedAndZeroed) {
  // "abc", 99999 and "yes" are reported as invalid, and the empty boot_delay gives a read error
  // without a key name. The zero block size that results makes Device_Type_Problem call the type
  // unusable, which is the last box.
  Choose(3);
  const std::vector<std::string> expected = {
      "Ungültiger Wert in der INI-Datei >blocksize 4<",
      "Ungültiger Wert in der INI-Datei >boot_cycles 4<",
      "Fehler beim Lesen der INI-Datei",
      "Ungültiger Wert in der INI-Datei >single_line 4<",
      "Der Gerätetyp ist so nicht verwendbar:\r\nBlockgröße 0 Byte (mindestens 1 Byte)",
  };
  EXPECT_EQ(w.Box_Texts(), expected);
  EXPECT_EQ(s.Device.Block_Size, 0);
  // 2000000 is taken as it stands, with no box for it.
  EXPECT_EQ(s.Device.Mem_Size, 2000000);
  EXPECT_EQ(s.Device.Boot_Cycles, 0);
  EXPECT_EQ(s.Device.Boot_Delay, 0.0);
  EXPECT_FALSE(s.Device.Single_Line);
  // The menus are on: the block transfers refuse the type themselves.
  EXPECT_TRUE(w.Enabled(Ctl::MNU_Flash_Read));
}

// An empty text means usable. The image buffer reaches address 0x100000 inclusive, and a type is
// refused when the last flash or EEPROM block would end past it. Sizes below 1 are refused too.
// For an HC11 type the EEPROM counts from 0xFE00, so 0x100001 - 0xFE00 bytes still fits and one
// byte more does not.
TEST(Device_Type, ProblemsThatWouldLeaveTheImageBuffer) {
  struct Case {
    std::uint8_t boot_key;
    std::int32_t block, mem, ee;
    bool usable;
  } cases[] = {
      {0, 256, 131072, 4096, true},
      {0, 256, 0x100000, 0, true},  // last block 0xFFF00..0xFFFFF
      {0, 1, 0x100000, 0x100000, true},
      {0, 0, 131072, 4096, false},
      {0, -5, 131072, 4096, false},
      {0, 256, 0, 4096, false},
      {0, 256, 0x100001, 4096, false},
      {0, 256, -1, 4096, false},
      {0, 3, 0x100000, 0, false},  // last block 0xFFFFF..0x100001
      {0, 0x100001, 1, 0, true},   // one block 0..0x100000, the buffer's last byte
      {0, 0x100002, 1, 0, false},
      {0, 0x200000, 16, 0, false},
      {0, 2048, 8192, 0x100000, true},
      {0, 3, 8190, 0x100000, false},  // EEPROM's last block 0xFFFFF..0x100001
      {0, 256, 8192, -1, false},
      {255, 128, 65536, 512, true},
      {255, 128, 65536, 0x100001 - 0xFE00, true},
      {255, 128, 65536, 0x100002 - 0xFE00, false},
      {255, 0, 0, 512, false},
  };
  for (const auto& c : cases) {
    Device_Type_Settings d;
    d.Flash_Baud_Settings = "19200,n,8,1";
    d.Boot_Baud_Settings = "7812,n,8,1";
    d.Boot_Key = c.boot_key;
    d.Block_Size = c.block;
    d.Mem_Size = c.mem;
    d.EE_Size = c.ee;
    const std::string problem = Device_Type_Problem(d);
    EXPECT_EQ(problem.empty(), c.usable)
        << c.block << " " << c.mem << " " << c.ee << ": " << problem;
  }
}

// An AVR type is judged on flash_baud alone, an HC11 type on both settings. The problem text names
// the failing key followed by a space and a quote.
TEST(Device_Type, LineSettingsThePortCannotTakeAreNamed) {
  struct Case {
    std::uint8_t boot_key;
    std::string flash_baud, boot_baud;
    std::string named;  // the key the problem names; "" for a usable type
  } cases[] = {
      {0, "115200,n,8,1", "", ""},  // an AVR type never uses boot_baud
      {0, "19200", "", ""},
      {0, "", "19200,n,8,1", "flash_baud"},
      {0, "19200;n;8;1", "19200,n,8,1", "flash_baud"},
      {255, "19200,n,8,1", "7812,n,8,1", ""},
      {255, "19200,n,8,1", "7812,x,8,1", "boot_baud"},
      {255, "fast", "7812,n,8,1", "flash_baud"},
  };
  for (const auto& c : cases) {
    Device_Type_Settings d;
    d.Boot_Key = c.boot_key;
    // A usable geometry for each family means only the line settings can cause a problem.
    d.Block_Size = c.boot_key != 0 ? 128 : 256;
    d.Mem_Size = c.boot_key != 0 ? 65536 : 131072;
    d.EE_Size = 512;
    d.Flash_Baud_Settings = c.flash_baud;
    d.Boot_Baud_Settings = c.boot_baud;
    const std::string problem = Device_Type_Problem(d);
    SCOPED_TRACE(c.flash_baud + " / " + c.boot_baud);
    if (c.named.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.named + " \""), std::string::npos) << problem;
    }
  }
}

TEST_F(Device_Types, ChoosingATypeWithBadLineSettingsSaysSo) {
  std::string ini = kIni;
  const std::string good = "flash_baud 1=115200,n,8,1\r\n";
  // "115200 baud" does not parse as line settings, so the choice must raise exactly one box, and
  // that box quotes the bad text.
  ini.replace(ini.find(good), good.size(), "flash_baud 1=115200 baud\r\n");
  Write_Boot_Ini(ini);
  Choose(0);
  ASSERT_EQ(w.Box_Texts().size(), 1u);
  EXPECT_EQ(w.boxes[0].text,
            "Der Gerätetyp ist so nicht verwendbar:\r\n"
            "flash_baud \"115200 baud\" ist keine Schnittstelleneinstellung (z. B. 19200,n,8,1)");
  EXPECT_EQ(w.boxes[0].title, "Achtung");
}

// A negative size is shown with its sign and its 32-bit two's complement in hex. Zero and positive
// sizes get a leading space in the sign's place, as in " 0 (0x0)". Fields left unset show as 0.
TEST(Device_Type, SizeLinesOfNegativeNumbers) {
  Device_Type_Settings d;
  d.Mem_Size = -1;
  d.Block_Size = INT32_MIN;
  d.Single_Line = true;
  EXPECT_EQ(Device_Type_Info(d),
            "Info Zielsystem:\r\n\n"
            "Flashgröße:\r\n-1 (0xFFFFFFFF) Byte\r\n"
            "Blockgröße:\r\n-2147483648 (0x80000000) Byte\r\n"
            "EEpromgröße:\r\n 0 (0x0) Byte\r\n"
            "Bootblockgröße:\r\n 0 (0x0) Byte\r\n\n"
            "1-Draht-Verbindung\r\n");
}

TEST_F(Device_Types, EveryTypeOfTheSampleFileLoadsWithoutAMessage) {
  const std::string sample = Read_File(Source_Path("samples/boot.ini"));
  // Failing on an empty read keeps the test from passing with no types at all.
  ASSERT_FALSE(sample.empty());
  Write_Boot_Ini(sample);

  // The list is rebuilt from the sample's own type keys so that index i matches key number i+1.
  w.List_Clear(Ctl::CMB_Flashtyp);
  const long types = Lenient_Number(Ini_Read(c, "FLASH", "types"));
  ASSERT_GT(types, 0);
  for (long n = 1; n <= types; ++n) {
    w.List_Add(Ctl::CMB_Flashtyp, Cut_Nul(Ini_Read(c, "FLASH", Numbered_Key("type", n))));
  }
  for (int i = 0; i < types; ++i) {
    Choose(i);
    EXPECT_TRUE(w.boxes.empty()) << w.List_Item(Ctl::CMB_Flashtyp, i) << ": " << w.boxes[0].text;
    EXPECT_EQ(Device_Type_Problem(s.Device), "");
    // Every HC11 type must also carry a loader key of the same number.
    if (s.Device.Family() == Bootloader_Family::HC11) {
      EXPECT_FALSE(Text_Cut(Ini_Read(c, "FLASH", Numbered_Key("loader", i + 1))).empty());
    }
  }
  // The keys the rest of the program reads are all there.
  // clang-format off
  const std::pair<const char*, const char*> keys[] = {
      {"MISC", "show_info"}, {"MISC", "tool_pw"}, {"MISC", "customer"},
      {"MISC", "disable_device_select"}, {"MISC", "always_file_check"}, {"MISC", "save_ziel"},
      {"MISC", "delete eeprom"}, {"MISC", "compare_after_write"}, {"COM", "comport"},
      {"COM", "switchstart"}, {"FLASH", "last_type"}, {"FLASH", "save_type"},
      {"FLASH", "chip_erase 1"}, {"PATH", "device_id"}, {"PATH", "eeprom_clear"},
      {"LCD", "start"}, {"LCD", "ende"}, {"USB", "devices"}, {"USB", "device 0"},
      {"USB", "device 1"}, {"MANUFACTOR", "count"},
  };
  // clang-format on
  w.boxes.clear();
  // Each key is read only to see whether Ini_Read raises a box; the values themselves are not
  // checked.
  for (const auto& [section, key] : keys) Ini_Read(c, section, key);
  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].text;
  // Each manufacturer listed under MANUFACTOR has its own section. Its count gives the number of
  // dev_id and device pairs, and that count must be at least one.
  const long makers = Lenient_Number(Ini_Read(c, "MANUFACTOR", "count"));
  for (long m = 1; m <= makers; ++m) {
    const std::string maker = Cut_Nul(Ini_Read(c, "MANUFACTOR", Numbered_Key("manufactor", m)));
    Ini_Read(c, "MANUFACTOR", Numbered_Key("man_id", m));
    const long chips = Lenient_Number(Ini_Read(c, maker, "count"));
    EXPECT_GT(chips, 0) << maker;
    for (long k = 1; k <= chips; ++k) {
      Ini_Read(c, maker, Numbered_Key("dev_id", k));
      Ini_Read(c, maker, Numbered_Key("device", k));
    }
  }
  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].text;
}

}  // namespace
