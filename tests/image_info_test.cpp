// Show_File_Info and the image checksums.
#include <cstring>

#include "image/image_files.h"
#include "image_fixture.h"
#include "mainwindow/handlers.h"

namespace {

// Returns n copies of CR LF, and an empty string for n of 0 or less. The expected panel texts use
// it for the empty rows that follow the last byte shown.
std::string Crlf(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "\r\n";
  return t;
}

}  // namespace

// Adds two helpers to the image fixture: one writes raw bytes into the image, the other reads back
// the panel text that Show_File_Info fills.
class File_Info : public Image_Test {
 protected:
  // Copies every byte of the string, tabs and 0xFF included, with no bounds check. Each case's
  // address plus its length must therefore lie inside Image_Buffer.
  void Put(std::int64_t address, const std::string& bytes) {
    std::memcpy(s.Image_Buffer.data() + address, bytes.data(), bytes.size());
  }
  // Show_File_Info writes its result into the LAB_Fileinfo label, so the tests read that label's
  // text.
  std::string Shown() { return w.Text(Ctl::LAB_Fileinfo); }
};

TEST_F(File_Info, Layouts) {
  struct Case {
    const char* what;
    std::uint8_t boot_key;
    std::int32_t header;
    std::vector<std::pair<std::int64_t, std::string>> bytes;
    std::string shown;
    bool header_present;
    // clang-format off
  } cases[] = {
      {"68HC11: fixed rows of 16", 0xFF, 0, {{0x0E00, "ABC"}}, "ABC" + Crlf(10), false},
      {"68HC11: rows stay aligned, the last byte has a row of its own", 0xFF, 0,
       {{0x0E0F, "xy"}, {0x0EA0, "Z"}}, "x\r\ny" + Crlf(9) + "Z", false},
      {"AVR header: '|' breaks, '||' ends", 0, 0x100, {{0x102, "(c)X|Y||hidden"}},
       "(c)X\r\nY", true},
      {"AVR header without ')' is no header", 0, 0x100, {{0x102, "(c X|Y||"}, {0x1DF02, "Q"}},
       "Q" + Crlf(15), false},
      {"AVR without header: a first row of 17, then 16", 0, 0x100,
       {{0x1DF02, std::string(32, 'L')}}, std::string(17, 'L') + "\r\n" + std::string(15, 'L') +
                                              Crlf(14), false},
      {"tab and 0xFF are left out, 0xFE and 0xE4 shown in Windows-1252", 0, 0x100,
       {{0x102, "(c)a\tb\xFF" "c\xFE\xE4||"}}, "(c)abc\xC3\xBE\xC3\xA4", true},
      {"markup is shown as it is", 0, 0x100, {{0x102, "(c)<b>x</b>||"}}, "(c)<b>x</b>", true},
      // Header addresses from boot.ini whose test bytes lie outside the image.
      {"a header address at the very end", 0, Image_Buffer_Last - 3, {}, Crlf(15), false},
      {"a negative header address", 0, -2, {}, Crlf(15), false},
  };
  // clang-format on
  for (const auto& k : cases) {
    // Tags every failure in the loop with the case's description, so a failing row of the table
    // can be found.
    SCOPED_TRACE(k.what);
    // Erases the whole image to 0xFF before each case. Without this, bytes put there by an earlier
    // case would show up in the next one.
    s.Image_Buffer.assign(s.Image_Buffer.size(), 0xFF);
    for (const auto& [address, bytes] : k.bytes) Put(address, bytes);
    s.Device.Boot_Key = k.boot_key;
    s.Device.Header_Address = k.header;
    // Starts the flag at the opposite of the expected value. The check below then proves that
    // Show_File_Info set the flag, rather than leaving a stale value in place.
    s.Header_Present = !k.header_present;
    Show_File_Info(c);
    EXPECT_EQ(Shown(), k.shown);
    // Only AVR cases (Boot_Key 0) check the flag. With a non-zero key it is left alone, as the
    // next test shows.
    if (k.boot_key == 0) {
      EXPECT_EQ(s.Header_Present, k.header_present);
    }
  }
}

// For both starting values, a non-zero Boot_Key leaves Header_Present exactly as it was.
TEST_F(File_Info, HC11LeavesHeaderPresentAlone) {
  s.Device.Boot_Key = 1;
  for (bool before : {true, false}) {
    s.Header_Present = before;
    Show_File_Info(c);
    EXPECT_EQ(s.Header_Present, before);
  }
}

// A header text that never ends stops at the end of the image; what is
// shown is the text of its first 1024 bytes.
TEST_F(File_Info, UnendedHeaderText) {
  s.Device.Boot_Key = 0;
  s.Device.Header_Address = 0x100;
  Put(0x102, "(c)");
  // Fills every byte up to the end of the image with letters, so no '|' ever ends the text. Worked
  // example: at 0x105 (261) the value is 261 % 26 = 1, giving 'b', and 0x106 gives 'c'. That is
  // why the text begins "(c)bc".
  for (std::int64_t a = 0x105; a <= Image_Buffer_Last; ++a) s.Image_Buffer[a] = 'a' + a % 26;
  Show_File_Info(c);
  EXPECT_TRUE(s.Header_Present);
  // The image runs much further than this, so the length of 1024 shows where the panel text is cut
  // off.
  EXPECT_EQ(Shown().size(), 1024u);
  EXPECT_EQ(Shown().substr(0, 5), "(c)bc");

  // Near the end of the image the text simply ends with it.
  s.Device.Header_Address = Image_Buffer_Last - 8;
  // The text sits 2 bytes past the header address, the same offset as 0x102 is from 0x100. Its 7
  // bytes end exactly at Image_Buffer_Last. The '|' becomes CR LF and the image then ends, giving
  // "(c)abc\r\n".
  Put(Image_Buffer_Last - 6, "(c)abc|");
  Show_File_Info(c);
  EXPECT_TRUE(s.Header_Present);
  EXPECT_EQ(Shown(), "(c)abc\r\n");
}

// --- Checksums -----------------------------------------------------------------

class Image_Checksums : public Image_Test {
 protected:
  // MNU_Checksum_Click takes the target file from TXT_Flashfile and needs a selected flash type,
  // so one type is added and chosen, and the path is entered.
  void SetUp() override {
    Image_Test::SetUp();
    w.List_Add(Ctl::CMB_Flashtyp, "Typ 1");
    w.Set_List_Index(Ctl::CMB_Flashtyp, 0);
    target = Path("firmware.bin");
    w.Set_Text(Ctl::TXT_Flashfile, target);
  }
  // Sets Boot_Key to 0, and with it the AVR sizes. Calling it after setting Boot_Key wipes out
  // that key.
  void Avr(std::int32_t mem_size) {
    s.Device.Boot_Key = 0;
    s.Device.Mem_Size = mem_size;
    s.Device.Header_Address = 0x100;
    s.Device.Boot_Size = 0x2000;
  }
  // Builds the message that shows both sums as four upper-case hex digits, followed by a blank
  // line.
  static std::string Sums(const std::string& computed, const std::string& stored) {
    return "Die errechnete Checksumme lautet: 0x" + computed +
           "\r\nDie eingetragene Checksumme lautet: 0x" + stored + "\r\n\n";
  }
  // Builds the question asked when the two sums differ. Note that its line breaks are written
  // "\n\r".
  static std::string Question(const std::string& computed, const std::string& stored) {
    return Sums(computed, stored) +
           "Die Checksummen sind unterschiedlich\n\rSoll die errechnete Summe in die "
           "Zieldatei\n\reingetragen und gespeichert werden?";
  }
  // Reads the file from disk again, so the check sees what was written back rather than what is in
  // the image. at() throws if the file is shorter than the requested offset.
  std::uint8_t File_Byte(std::size_t at) {
    return static_cast<std::uint8_t>(Read_File(target).at(at));
  }

  // The path of the file being checked. It is kept equal to the TXT_Flashfile text.
  std::string target;
};

TEST_F(Image_Checksums, ErasedAvrImageWithoutHeader) {
  Avr(0x20000);
  // An erased 128 KiB file: no header, and a stored word of 0xFFFF.
  Write_File(target, std::string(0x20000, '\xFF'));
  // Queues Yes as the answer to the message box, so the differing sums are written into the image
  // and the file.
  w.box_answers = {Msg_Result::Yes};
  MNU_Checksum_Click(c);

  ASSERT_GE(w.boxes.size(), 1u);
  // The erased image sums to 0x2100, while the stored word reads 0xFFFF.
  EXPECT_EQ(w.boxes[0].text, Question("2100", "FFFF"));
  EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Yes_No);
  EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Critical);
  EXPECT_EQ(w.boxes[0].title, "Checksumme AVR");
  // The AVR word is stored low byte first: 0x2100 becomes 0x00 at 0x1DF00 and 0x21 at 0x1DF01. The
  // file written back holds the same two bytes.
  EXPECT_EQ(s.Image_Buffer[0x1DF00], 0x00);
  EXPECT_EQ(s.Image_Buffer[0x1DF01], 0x21);
  EXPECT_EQ(File_Byte(0x1DF00), 0x00);
  EXPECT_EQ(File_Byte(0x1DF01), 0x21);
  EXPECT_EQ(w.status_history.back(), "Checksumme in Zieldatei\r\ngeändert!");
  // The window is idle again.
  EXPECT_FALSE(w.Visible(Ctl::BUT_Break));
  EXPECT_TRUE(w.Enabled(Ctl::BUT_Flash));
  EXPECT_TRUE(w.Enabled(Ctl::MNU_Checksum));

  // Now the sums agree.
  Fake_Window again;
  again.List_Add(Ctl::CMB_Flashtyp, "Typ 1");
  again.Set_List_Index(Ctl::CMB_Flashtyp, 0);
  again.Set_Text(Ctl::TXT_Flashfile, target);
  Context cc = With(again);
  // Reads the file just written back, so this time the computed sum and the stored sum are both
  // 0x2100.
  MNU_Checksum_Click(cc);
  ASSERT_EQ(again.boxes.size(), 1u);
  EXPECT_EQ(again.boxes[0].text, Sums("2100", "2100") + "Die Checksummen sind gleich!");
  EXPECT_EQ(again.boxes[0].buttons, Msg_Buttons::Ok);
  EXPECT_EQ(again.boxes[0].icon, Msg_Icon::Information);
  EXPECT_EQ(again.status_history.back(), "Checksummen sind\r\ngleich");
}

TEST_F(Image_Checksums, ErasedHC11Image) {
  s.Device.Boot_Key = 0xFF;
  s.Device.Mem_Size = 65536;
  // An HC11 target in HEX form. The write-back must then write HEX, which the reload below checks.
  target = Path("hc11.hex");
  w.Set_Text(Ctl::TXT_Flashfile, target);
  // A HEX file that sets 0x1802 and leaves everything else erased: the byte
  // at 0x1802 is in neither summed range.
  Write_File(target, ":0118020000E5\r\n:00000001FF");
  // The HC11 word is stored high byte first: 0x0B03 becomes 0x0B at 0x1800 and 0x03 at 0x1801.
  MNU_Checksum_Click(c);
  ASSERT_GE(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, Question("0B03", "FFFF"));
  EXPECT_EQ(w.boxes[0].title, "Checksumme HC11");
  EXPECT_EQ(s.Image_Buffer[0x1800], 0x0B);
  EXPECT_EQ(s.Image_Buffer[0x1801], 0x03);
  // Written back as HEX: load it again and find the word.
  s.Image_Buffer.assign(s.Image_Buffer.size(), 0xFF);
  ASSERT_TRUE(Read_Hex_File(c, target, "File"));
  EXPECT_EQ(s.Image_Buffer[0x1800], 0x0B);
  EXPECT_EQ(s.Image_Buffer[0x1801], 0x03);
  // The byte the original record set at 0x1802 survives the write-back, and the highest byte in
  // the rewritten file lies at 0xFFFF.
  EXPECT_EQ(s.Image_Buffer[0x1802], 0x00);
  EXPECT_EQ(s.Image_Last_Index, 0xFFFF);
}

// Checksum_AVR and Checksum_HC11 straight on a prepared image.
TEST_F(Image_Checksums, CoveredBytes) {
  // Each case lists bytes to poke into an erased image, then the expected computed sum and stored
  // sum. An empty computed sum is filled in further down.
  struct Case {
    const char* what;
    std::uint8_t boot_key;
    bool header;
    std::vector<std::pair<std::int64_t, std::uint8_t>> bytes;
    std::string computed, stored;
    // clang-format off
  } cases[] = {
      {"HC11: 0x1802 and the stored word are not summed", 0xFF, false,
       {{0x1802, 0x00}, {0x1800, 0x12}, {0x1801, 0x34}}, "0B03", "1234"},
      {"HC11: 0x03FF and 0x0E00 to 0x1802 lie outside", 0xFF, false,
       {{0x03FF, 0}, {0x0E00, 0}, {0x17FF, 0}, {0x0400, 0xFE}}, "0B02", "FFFF"},
      {"AVR with header: the word is skipped, the text summed", 0, true,
       {{0x100, 0x00}, {0x101, 0x00}, {0x102, '('}, {0x104, ')'}}, "", "0000"},
      {"AVR without header: low byte first", 0, false, {{0x1DF00, 0x34}, {0x1DF01, 0x12}}, "2100",
       "1234"},
  };
  // clang-format on
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets its own window so its boxes can be counted. It answers No, which must leave
    // the image and the status alone.
    Fake_Window fw;
    Context cc = With(fw);
    fw.box_answers = {Msg_Result::No};
    s.Image_Buffer.assign(s.Image_Buffer.size(), 0xFF);
    for (const auto& [a, b] : k.bytes) s.Image_Buffer[a] = b;
    s.Device.Boot_Key = k.boot_key;
    Avr(0x20000);
    // Avr resets Boot_Key to 0, so the case's key has to be set again after calling it.
    s.Device.Boot_Key = k.boot_key;
    // The checksum functions are called directly here, so the header flag that Show_File_Info
    // would otherwise set comes from the case.
    s.Header_Present = k.header;
    std::string computed = k.computed;
    if (k.header) {
      // 0x1E000 bytes below the boot block, less the two of the word.
      const long sum = 0xFFL * (0x1E000 - 2 - 2) + '(' + ')';
      char t[8];
      // Keeps the low 16 bits, formatted as four upper-case hex digits to match the message.
      std::snprintf(t, sizeof t, "%04lX", sum & 0xFFFF);
      computed = t;
    }
    // Any non-zero key selects the HC11 sum, and 0 selects the AVR sum.
    if (k.boot_key) {
      Checksum_HC11(cc);
    } else {
      Checksum_AVR(cc);
    }
    ASSERT_EQ(fw.boxes.size(), 1u);
    // With differing sums the question is always asked. Answering No only stops the write.
    EXPECT_EQ(fw.boxes[0].text, Question(computed, k.stored));
    // Answered No: image and status untouched.
    for (const auto& [a, b] : k.bytes) EXPECT_EQ(s.Image_Buffer[a], b);
    // With the answer No, no status text is shown and the progress bar stays at 0.
    EXPECT_TRUE(fw.status_history.empty());
    EXPECT_EQ(fw.Progress(), 0);
  }
}

TEST_F(Image_Checksums, ShortSumsHaveFourDigits) {
  Avr(0x20000);
  s.Header_Present = false;
  // Worked example: in an all-zero image only byte 5 (0xFF) adds to the sum, giving 0x00FF. The
  // word at 0x1DF00, read low byte first from FF 00, is also 0x00FF. The sums agree, and both show
  // leading zeros.
  s.Image_Buffer.assign(s.Image_Buffer.size(), 0x00);
  s.Image_Buffer[0x1DF00] = 0xFF;
  s.Image_Buffer[0x1DF01] = 0x00;
  s.Image_Buffer[0x5] = 0xFF;
  Checksum_AVR(c);
  EXPECT_EQ(w.boxes.at(0).text, Sums("00FF", "00FF") + "Die Checksummen sind gleich!");
}

TEST_F(Image_Checksums, WriteBackCoversMemSizeOnly) {
  // The word lies beyond a small flash: stored in the image, not in the file.
  Avr(0x1DF00);
  // A 256-byte file, far shorter than the flash.
  Write_File(target, std::string(0x100, '\xFF'));
  MNU_Checksum_Click(c);
  EXPECT_EQ(w.boxes.at(0).text, Question("2100", "FFFF"));
  EXPECT_EQ(s.Image_Buffer[0x1DF00], 0x00);
  EXPECT_EQ(s.Image_Buffer[0x1DF01], 0x21);
  // The short file grows to Mem_Size, the new bytes erased.
  const std::string file = Read_File(target);
  // The file written back is exactly Mem_Size bytes long and all erased, so the word stored beyond
  // it is not in the file.
  ASSERT_EQ(file.size(), 0x1DF00u);
  EXPECT_EQ(file.find_first_not_of('\xFF'), std::string::npos);
}

// When the target is missing, no checksum is computed. Only the load error is shown, and the open
// button stays usable.
TEST_F(Image_Checksums, NothingHappensWithoutAFile) {
  Avr(0x20000);
  w.Set_Text(Ctl::TXT_Flashfile, Path("missing.bin"));
  MNU_Checksum_Click(c);
  EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{"Fehler in der Zieldatei"});
  EXPECT_TRUE(w.Enabled(Ctl::BUT_FileOpen));
  EXPECT_EQ(w.status_history.back(), "prüfe Zieldatei...");
}

// A write-back that fails does not claim the file was changed.
TEST_F(Image_Checksums, FailedWriteBack) {
  Avr(0x20000);
  // A name ending in "xbin" loads as binary, but the save needs a dotted extension to choose a
  // format, so the write-back fails.
  target = Path("firmwarexbin");  // loads as binary, but no extension to save by
  w.Set_Text(Ctl::TXT_Flashfile, target);
  Write_File(target, std::string(0x20000, '\xFF'));
  // Starts the flag at 0 so the test can see the failed write set it.
  s.Image_Reload = 0;
  MNU_Checksum_Click(c);
  // Two boxes appear: the question about the differing sums, then the save error.
  ASSERT_EQ(w.boxes.size(), 2u);
  // The image holds a word the file does not: the next write loads the file.
  EXPECT_EQ(s.Image_Buffer[0x1DF01], 0x21);
  // The image now holds a word that the file lacks, so the flag forces the file to be loaded again
  // before the next write.
  EXPECT_EQ(s.Image_Reload, 1);
  EXPECT_EQ(w.boxes[1].text.substr(0, 22), "Unbekannte Erweiterung");
  EXPECT_EQ(w.status_history.back(), "Datei nicht gespeichert!");
  // The file on disk is still the erased original.
  EXPECT_EQ(Read_File(target), std::string(0x20000, '\xFF'));
  EXPECT_FALSE(w.Visible(Ctl::BUT_Break));
}
