// Choosing the target file: the folder button with its dialog answered by
// the test, the file box's change and focus handlers, the file's date.
#include <fcntl.h>
#include <sys/stat.h>

#include "core/text.h"
#include "image/image_files.h"
#include "image_fixture.h"
#include "mainwindow/file_choice.h"
#include "settings/settings_store.h"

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
      {"/fw/\xC3\xBC\xFC 5%.bin", "file:///fw/\xC3\xBC%FC%205%25.bin"},
      {"/fw/a\tb\x7F\xC3.hex", "file:///fw/a%09b%7F%C3.hex"},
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
