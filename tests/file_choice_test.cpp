// Choosing the target file: the folder button with its dialog answered by
// the test, the file box's change and focus handlers, the file's date.
#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "core/text.h"
#include "image/image_files.h"
#include "image_fixture.h"
#include "mainwindow/file_choice.h"
#include "settings/settings_store.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

class Focus_Window : public Fake_Window {
 public:
  void Set_Focus(Ctl c) override { focus.push_back(c); }
  std::vector<Ctl> focus;
};

std::string Ini_Value(Context& c, const std::string& section, const std::string& key) {
  return Text_Cut(Ini_Read(c, section, key));
}

}  // namespace

class File_Choice : public Image_Test {
 protected:
  void SetUp() override {
    Image_Test::SetUp();
    Put_Header_Image();
  }
  Focus_Window fw;
  Context fc = With(fw);
};

TEST_F(File_Choice, ChoosingAValidFile) {
  fw.dialog_answers = {Path("image.hex")};
  BUT_FileOpen_Click(fc);

  ASSERT_EQ(fw.dialogs.size(), 1u);
  EXPECT_FALSE(fw.dialogs[0].save);
  EXPECT_EQ(fw.dialogs[0].filter, "Binär (*.bin) / Hex (*.hex)|*.bin;*.hex");
  EXPECT_EQ(fw.Text(Ctl::TXT_Flashfile), Path("image.hex"));
  EXPECT_EQ(Ini_Value(fc, "PATH", "zielfile"), Path("image.hex"));
  EXPECT_EQ(fw.Text(Ctl::LAB_Fileinfo), "(c)XY\r\nOstr");
  EXPECT_EQ(fw.status_history.back(), "Datei geöffnet");
  EXPECT_EQ(s.Image_Reload, 0);
  EXPECT_EQ(s.Target_File_Date, File_Date_Text(Path("image.hex")));
  EXPECT_FALSE(s.Target_File_Date.empty());
  EXPECT_TRUE(fw.boxes.empty());

  // The next dialog opens with the name chosen last.
  BUT_FileOpen_Click(fc);
  ASSERT_EQ(fw.dialogs.size(), 2u);
  EXPECT_EQ(fw.dialogs[1].file_name, Path("image.hex"));
}

TEST_F(File_Choice, AFileThatDoesNotLoad) {
  s.Target_File_Date = "earlier";
  Write_File(Path("bad.hex"), ":0100000001FE\r\n");  // no end record
  fw.dialog_answers = {Path("bad.hex")};
  BUT_FileOpen_Click(fc);
  EXPECT_EQ(fw.status_history.back(), "Datei konnte nicht geöffnet werden!");
  EXPECT_EQ(s.Target_File_Date, "earlier");
  EXPECT_EQ(s.Image_Reload, 1);
  // The choice itself is kept.
  EXPECT_EQ(fw.Text(Ctl::TXT_Flashfile), Path("bad.hex"));
  EXPECT_EQ(Ini_Value(fc, "PATH", "zielfile"), Path("bad.hex"));
}

TEST_F(File_Choice, CancelledDialogLoadsTheBoxesFile) {
  struct Case {
    const char* what;
    std::string box;
    std::string status;
  } cases[] = {
      {"a loadable file in the box", Path("image.hex"), "Datei geöffnet"},
      {"an empty box", "", "Datei konnte nicht geöffnet werden!"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Focus_Window win;
    Context cc = With(win);
    win.Set_Text(Ctl::TXT_Flashfile, k.box);
    s.Image_Reload = 0;
    BUT_FileOpen_Click(cc);
    EXPECT_EQ(win.dialogs.size(), 1u);
    EXPECT_EQ(win.status_history.back(), k.status);
    EXPECT_EQ(win.Text(Ctl::TXT_Flashfile), k.box);
    // Nothing chosen, nothing stored.
    EXPECT_EQ(Read_File(Path("boot.ini")), Test_Ini);
  }
}

TEST_F(File_Choice, BoxHandlers) {
  s.Image_Reload = 0;
  TXT_Flashfile_Change(fc);
  EXPECT_EQ(s.Image_Reload, 1);

  TXT_Flashfile_GotFocus(fc);
  EXPECT_EQ(fw.focus, std::vector<Ctl>{Ctl::BUT_FileOpen});
  fw.Set_Enabled(Ctl::BUT_FileOpen, false);
  TXT_Flashfile_GotFocus(fc);
  EXPECT_EQ(fw.focus.size(), 1u);
}

TEST_F(File_Choice, FileDateText) {
  EXPECT_EQ(File_Date_Text(Path("none.hex")), "");
  EXPECT_EQ(File_Date_Text(""), "");
  const std::string name = Path("image.hex");
  timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 100}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  const std::string first = File_Date_Text(name);
  EXPECT_EQ(first.size(), std::string("14.11.2023 22:13:20,000000100").size());
  EXPECT_EQ(first.substr(first.size() - 10), ",000000100");
  // Rewritten within the same second: still a different date.
  times[1].tv_nsec = 200;
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  EXPECT_NE(File_Date_Text(name), first);
}

TEST_F(File_Choice, ANameThatIsNotUtf8IsLoadedAndStoredSoThatItComesBack) {
  // Beside it a file whose name is the same text in UTF-8: the one chosen
  // must be the one loaded and the one stored.
  const std::string latin1 = Path("fw\xE4.hex");
  Write_File(latin1, Read_File(Path("image.hex")));
  Write_File(Path("fw\xC3\xA4.hex"), ":0400000001020304F2\r\n:00000001FF\r\n");
  Ini_Write(fc, "MISC", "customer", "Müller & Söhne");
  fw.dialog_answers = {latin1};

  BUT_FileOpen_Click(fc);

  EXPECT_EQ(fw.Text(Ctl::TXT_Flashfile), latin1);
  EXPECT_EQ(fw.Text(Ctl::LAB_Fileinfo), "(c)XY\r\nOstr");
  EXPECT_EQ(fw.status_history.back(), "Datei geöffnet");
  EXPECT_EQ(s.Target_File_Date, File_Date_Text(latin1));
  // boot.ini stays UTF-8, so every other value reads as it was written.
  EXPECT_TRUE(Is_Valid_Utf8(Read_File(Path("boot.ini"))));
  EXPECT_EQ(Ini_Value(fc, "MISC", "customer"), "Müller & Söhne");
  EXPECT_EQ(Zielfile_Name(Ini_Value(fc, "PATH", "zielfile")), latin1);
  EXPECT_TRUE(fw.boxes.empty()) << fw.boxes[0].text;
}

// File names are bytes, whatever text they spell: hence the escapes.
TEST(Zielfile, EveryNameComesBackAsItsBytes) {
  const struct {
    std::string name, value;
  } cases[] = {
      {"", ""},
      {"/fw/neu 1.hex", "/fw/neu 1.hex"},
      {"/fw/Gr\xC3\xBC\xC3\x9F"
       "e.hex",
       "/fw/Gr\xC3\xBC\xC3\x9F"
       "e.hex"},
      {"/fw/100%41.hex", "/fw/100%41.hex"},
      {"/fw/fw\xE4.hex", "file:///fw/fw%E4.hex"},
      {"/fw/\xC3\xBC\xFC 5%.bin", "file:///fw/%C3%BC%FC%205%25.bin"},
      {"/fw/a\tb\x7F\xC3.hex", "file:///fw/a%09b%7F%C3.hex"},
      // Text, but no line of boot.ini would give it back.
      {"/fw/neu\n.hex", "file:///fw/neu%0A.hex"},
      {"/fw/a\rb.hex", "file:///fw/a%0Db.hex"},
      {"/fw/a\xC2\x85.hex", "file:///fw/a%C2%85.hex"},       // a C1 control
      {"/fw/\xE6\x97\xA5.hex", "file:///fw/%E6%97%A5.hex"},  // not in Windows-1252
      {" /fw/a.hex", "file://%20/fw/a.hex"},
      {"/fw/a.hex ", "/fw/a.hex "},
      // A name that looks like the stored form is stored in it.
      {"file:///fw/x%E4.hex", "file://file:///fw/x%25E4.hex"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Zielfile_Value(k.name), k.value);
    EXPECT_TRUE(Is_Valid_Utf8(k.value));
    EXPECT_EQ(Zielfile_Name(k.value), k.name);
  }
  // Values written by hand: escapes in either case; what is no escape, or
  // would put a NUL into the name, stays as it is.
  EXPECT_EQ(Zielfile_Name("file:///fw/x%c3%a4.hex"), "/fw/x\xC3\xA4.hex");
  EXPECT_EQ(Zielfile_Name("file:///fw/%zz%00%4"), "/fw/%zz%00%4");
  EXPECT_EQ(Zielfile_Name("/fw/x%E4.hex"), "/fw/x%E4.hex");
}

// Every name, whatever its bytes, comes back from boot.ini as it went in,
// in a UTF-8 file and in a Windows-1252 one, and the write changes nothing
// else there.
TEST(Zielfile, EveryNameRoundTripsThroughBootIni) {
  // 1,200 saves, each with its flushes: in memory, where another program's
  // large write to the disk cannot stretch them past the test's time.
  const Temp_Dir dir("ost-zielfile-", Memory_Folder());
  const std::string ini = dir.File("boot.ini");
  const std::vector<std::string> files = {
      "[MISC]\r\ncustomer=M\xC3\xBCller\r\n",  // UTF-8
      "[MISC]\r\ncustomer=M\xFCller\r\n",      // Windows-1252
  };
  const std::vector<std::string> pieces = {"/fw/",
                                           "a",
                                           " ",
                                           "%",
                                           "%41",
                                           "file:",
                                           "\n",
                                           "\r",
                                           "\t",
                                           "\x7F",
                                           "\xE4",
                                           "\xC3\xA4",
                                           "\xC2\x85",
                                           "\xE2\x82\xAC",
                                           "\xE6\x97\xA5",
                                           "\xF0\x9F\x98\x80",
                                           "\"",
                                           "=",
                                           ";",
                                           "["};
  std::minstd_rand gen(7u);
  for (int n = 0; n < 600; ++n) {
    std::string name;
    const unsigned count = 1 + gen() % 12;
    for (unsigned i = 0; i < count; ++i) name += pieces[gen() % pieces.size()];
    for (const auto& file : files) {
      SCOPED_TRACE(::testing::PrintToString(name) + " in " + ::testing::PrintToString(file));
      Write_File(ini, file);
      Fake_Window w;
      Write_Ini(w, ini, "PATH", "zielfile", Zielfile_Value(name));
      ASSERT_TRUE(w.boxes.empty()) << w.boxes[0].text;
      ASSERT_EQ(Zielfile_Name(Text_Cut(Read_Ini_Whole(w, ini, "PATH", "zielfile"))), name);
      ASSERT_EQ(Text_Cut(Read_Ini(w, ini, "MISC", "customer")), "M\xC3\xBCller");
    }
  }
}
