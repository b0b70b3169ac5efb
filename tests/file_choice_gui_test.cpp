// The file choice in the real main window: the folder button opens the
// file dialog, which the test answers, and the chosen file is loaded.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
  Context wc{s, window, port, clock};
};

TEST_F(File_Choice_Gui, ChooseLoadAndShow) {
  Answer_Dialog(QString::fromStdString(Path("image.hex")));
  QTest::mouseClick(window.Widget(Ctl::BUT_FileOpen), Qt::LeftButton);

  EXPECT_EQ(window.Text(Ctl::TXT_Flashfile), Path("image.hex"));
  EXPECT_EQ(window.Text(Ctl::LAB_Fileinfo), "(c)XY\r\nOstr");
  EXPECT_EQ(window.Text(Ctl::LAB_Status), "Datei ge\xC3\xB6" "ffnet");
  EXPECT_EQ(s.Image_Reload, 0);
  EXPECT_EQ(Read(Path("boot.ini")).find("zielfile=" + Path("image.hex")) != std::string::npos, true);

  // A change of the box's text, made by the program, marks the image stale.
  window.Set_Text(Ctl::TXT_Flashfile, Path("other.hex"));
  QApplication::processEvents();
  EXPECT_EQ(s.Image_Reload, 1);

  // Cancelled: the file the box names is loaded all the same.
  window.Set_Text(Ctl::TXT_Flashfile, Path("image.hex"));
  Answer_Dialog("");
  QTest::mouseClick(window.Widget(Ctl::BUT_FileOpen), Qt::LeftButton);
  EXPECT_EQ(window.Text(Ctl::LAB_Status), "Datei ge\xC3\xB6" "ffnet");
  EXPECT_EQ(s.Image_Reload, 0);
}

TEST_F(File_Choice_Gui, TheBoxHandsTheFocusOn) {
  window.Widget(Ctl::TXT_Flashfile)->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), window.Widget(Ctl::BUT_FileOpen));
}
