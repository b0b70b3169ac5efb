// The file choice in the real main window: the folder button opens the
// file dialog, which the test answers, and the chosen file is loaded.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "mainwindow/file_choice.h"
#include "mainwindow/qt/main_window.h"

namespace {

// Answers the next file dialog that opens: picks the name, or cancels.
void Answer_Dialog(const QString& name) {
  QTimer::singleShot(50, [name] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(top);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      if (name.isEmpty()) {
        dialog->reject();
      } else {
        // Typed into the name field, as a user would.
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's Open button does
        if (dialog->isVisible()) {
          ADD_FAILURE() << "the dialog did not take " << name.toStdString();
          dialog->reject();
        }
      }
      return;
    }
    Answer_Dialog(name);  // not open yet
  });
}

// What the file type box of a file dialog showed, and the patterns the
// dialog then lists files by.
struct Shown_Filters {
  bool seen = false;
  bool qt_dialog = false;  // Qt's own dialog, not the desktop's
  std::vector<std::string> captions;
  std::string current;
  std::vector<std::string> patterns;
};

std::vector<std::string> Strings(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& x : list) out.push_back(x.toStdString());
  return out;
}

// Reads the next file dialog that opens, then cancels it.
void Read_Filters(Shown_Filters& out) {
  QTimer::singleShot(50, [&out] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(top);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      out.seen = true;
      out.qt_dialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
      if (auto* box = dialog->findChild<QComboBox*>("fileTypeCombo")) {
        for (int i = 0; i < box->count(); ++i)
          out.captions.push_back(box->itemText(i).toStdString());
        out.current = box->currentText().toStdString();
      }
      if (auto* model = dialog->findChild<QFileSystemModel*>())
        out.patterns = Strings(model->nameFilters());
      dialog->reject();
      return;
    }
    Read_Filters(out);  // not open yet
  });
}

}  // namespace

class File_Choice_Gui : public Image_Test {
 protected:
  void SetUp() override {
    Image_Test::SetUp();
    Put_Header_Image();
    auto& h = window.Handlers();
    h.BUT_FileOpen_Click = [this] { BUT_FileOpen_Click(wc); };
    h.TXT_Flashfile_Change = [this] { TXT_Flashfile_Change(wc); };
    h.TXT_Flashfile_GotFocus = [this] { TXT_Flashfile_GotFocus(wc); };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  int argc = 1;
  char name[8] = "test";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
  Main_Window window;
  Context wc = With(window);
};

TEST_F(File_Choice_Gui, ChooseLoadAndShow) {
  Answer_Dialog(QString::fromStdString(Path("image.hex")));
  QTest::mouseClick(window.Widget(Ctl::BUT_FileOpen), Qt::LeftButton);

  EXPECT_EQ(window.Text(Ctl::TXT_Flashfile), Path("image.hex"));
  EXPECT_EQ(window.Text(Ctl::LAB_Fileinfo), "(c)XY\r\nOstr");
  EXPECT_EQ(window.Text(Ctl::LAB_Status), "Datei geöffnet");
  EXPECT_EQ(s.Image_Reload, 0);
  EXPECT_EQ(Read_File(Path("boot.ini")).find("zielfile=" + Path("image.hex")) != std::string::npos,
            true);

  // A change of the box's text, made by the program, marks the image stale.
  window.Set_Text(Ctl::TXT_Flashfile, Path("other.hex"));
  QApplication::processEvents();
  EXPECT_EQ(s.Image_Reload, 1);

  // Cancelled: the file the box names is loaded all the same.
  window.Set_Text(Ctl::TXT_Flashfile, Path("image.hex"));
  Answer_Dialog("");
  QTest::mouseClick(window.Widget(Ctl::BUT_FileOpen), Qt::LeftButton);
  EXPECT_EQ(window.Text(Ctl::LAB_Status), "Datei geöffnet");
  EXPECT_EQ(s.Image_Reload, 0);
}

TEST_F(File_Choice_Gui, TheBoxHandsTheFocusOn) {
  window.Widget(Ctl::TXT_Flashfile)->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), window.Widget(Ctl::BUT_FileOpen));
}

TEST_F(File_Choice_Gui, TheTargetFileDialogShowsItsCaptionOnce) {
  window.Set_Text(Ctl::TXT_Flashfile, Path("image.hex"));  // loaded after the cancel
  Shown_Filters shown;
  Read_Filters(shown);
  QTest::mouseClick(window.Widget(Ctl::BUT_FileOpen), Qt::LeftButton);
  ASSERT_TRUE(shown.seen);
  EXPECT_TRUE(shown.qt_dialog);
  EXPECT_EQ(shown.captions, std::vector<std::string>{"Binär (*.bin) / Hex (*.hex)"});
  EXPECT_EQ(shown.patterns, (std::vector<std::string>{"*.bin", "*.hex"}));
}

TEST_F(File_Choice_Gui, SaveDialogsShowTheirCaptionsOnceAndFilterByTheAskedOne) {
  struct Case {
    const char* filter;
    int index;
    std::vector<std::string> captions;
    std::string pattern;
  };
  const std::string bin = "Binär-Format (*.bin)";
  const Case cases[] = {
      {"HEX-Format (*.hex)|*.hex|Binär-Format (*.bin)|*.bin",
       2,
       {"HEX-Format (*.hex)", bin},
       "*.bin"},
      {"EEPROM-Format (*.eep)|*.eep|Binär-Format (*.bin)|*.bin|HEX-Format (*.hex)|*.hex",
       3,
       {"EEPROM-Format (*.eep)", bin, "HEX-Format (*.hex)"},
       "*.hex"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.filter);
    File_Dialog_Request r;
    r.save = true;
    r.title = "Speichern";
    r.filter = k.filter;
    r.filter_index = k.index;
    Shown_Filters shown;
    Read_Filters(shown);
    EXPECT_EQ(window.File_Dialog(r), std::nullopt);
    ASSERT_TRUE(shown.seen);
    EXPECT_TRUE(shown.qt_dialog);
    EXPECT_EQ(shown.captions, k.captions);
    EXPECT_EQ(shown.current, k.captions[static_cast<std::size_t>(k.index - 1)]);
    EXPECT_EQ(shown.patterns, std::vector<std::string>{k.pattern});
  }
}
