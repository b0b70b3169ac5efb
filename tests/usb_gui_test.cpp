// The adapter choice dialog and the program starter on Qt, headless.
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "adapter/qt/adapter_dialog.h"
#include "test_application.h"

namespace {

// Each test calls this first, because Qt needs the one QApplication in place before any widget is
// made.
QApplication& App() { return Test_Application(); }

// Runs the action on the choice dialog once it is open.
void When_Open(std::function<void(Adapter_Choice_Window&)> action) {
  // Each test arms this before Show_Modal, since Show_Modal returns only once the dialog has
  // closed. The timer fires inside the dialog's modal loop, and it re-arms every 10 ms until the
  // dialog is up.
  QTimer::singleShot(10, [action] {
    // qobject_cast gives nullptr both when there is no modal widget yet and when the modal widget
    // is of another type.
    auto* dialog = qobject_cast<Adapter_Choice_Window*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) {
      When_Open(action);  // not open yet
      return;
    }
    action(*dialog);
  });
}

TEST(Usb_Gui, TheDialogIsLaidOutAsTheWindowWasDrawn) {
  App();
  Adapter_Choice_Window dialog({"FT232R USB UART", "USB <-> Serial"}, nullptr);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("FTDI Auswahl"));
  EXPECT_EQ(dialog.size(), QSize(173, 157));
  // Equal minimum and maximum sizes make the dialog fixed: it cannot be resized.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(dialog.windowIcon().isNull());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The dialog is centred on the primary screen. For example, a 1920 by 1080 screen puts it at
  // ((1920 - 173) / 2, (1080 - 157) / 2) = (873, 461), using integer division.
  EXPECT_EQ(dialog.pos(), QPoint((screen.width() - 173) / 2, (screen.height() - 157) / 2));

  QStringList texts;
  // Only labels with text are compared, so the picture labels, which carry a pixmap, do not count.
  for (QLabel* l : dialog.findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) texts << l->text();
  }
  EXPECT_EQ(texts, (QStringList{QString::fromUtf8("mehrere FTDI Geräte gefunden!"),
                                QString::fromUtf8("bitte wählen:")}));
  // As drawn in twips (2040, 600, 1080, 1560 and 120 from the left, 600 from
  // the top, 495 wide and high), in pixels.
  const int lefts[5] = {136, 40, 72, 104, 8};
  // The index in the name is not the order on screen: Picture1_0 is the rightmost one, at 2040 /
  // 15 = 136 pixels. The top is 600 / 15 = 40 and the size is 495 / 15 = 33.
  for (int i = 0; i < 5; ++i) {
    auto* pic = dialog.findChild<QLabel*>(QStringLiteral("Picture1_%1").arg(i));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->geometry(), QRect(lefts[i], 40, 33, 33));
    EXPECT_FALSE(pic->pixmap().isNull());
  }

  QComboBox* box = dialog.CMB_USB();
  // Each twip value divided by 15 gives the pixel value, for example 2415 / 15 = 161.
  EXPECT_EQ(box->geometry(), QRect(8, 96, 161, 21));  // 120, 1440, 2415, 315 twips
  EXPECT_TRUE(box->isEditable());
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(box->currentText(), QString::fromUtf8("FT232R USB UART"));
  EXPECT_EQ(dialog.CMD_USB_OK()->text(), QString::fromUtf8("Ok"));
  EXPECT_EQ(dialog.CMD_USB_OK()->geometry(), QRect(56, 128, 49, 25));  // 840, 1920, 735, 375 twips
}

TEST(Usb_Gui, TheOpenListShowsLongDescriptionsWhole) {
  App();
  const QString long_one = QString::fromUtf8("FT2232H Dual RS232-HS Flash-Adapter A");
  Adapter_Choice_Window dialog({"FT232R USB UART", long_one.toStdString()}, nullptr);
  QComboBox* box = dialog.CMB_USB();
  // The dialog is shown first, so that the popup's view can become visible.
  dialog.show();
  box->showPopup();
  ASSERT_TRUE(box->view()->isVisible());
  // This is the width, in the list's own font, that the long description needs to be shown whole.
  const int needed = box->view()->fontMetrics().horizontalAdvance(long_one);
  EXPECT_GT(needed, box->width());  // else the case shows nothing
  EXPECT_GE(box->view()->viewport()->width(), needed);
  EXPECT_EQ(box->view()->textElideMode(), Qt::ElideNone);
  box->hidePopup();
  // The box itself keeps its place.
  EXPECT_EQ(box->geometry(), QRect(8, 96, 161, 21));
}

TEST(Usb_Gui, OkHandsOverTheChosenTextWhileTheDialogIsOpen) {
  App();
  QWidget main_window;
  Qt_Adapter_Dialog chooser(&main_window);
  std::vector<std::string> taken;
  // This records whether the ok callback ran while the dialog was still the modal widget.
  bool open_during_ok = false;

  When_Open([](Adapter_Choice_Window& d) {
    // Index 1 chooses "USB <-> Serial", which is not the preselected first entry.
    d.CMB_USB()->setCurrentIndex(1);
    QTest::mouseClick(d.CMD_USB_OK(), Qt::LeftButton);
  });
  chooser.Show_Modal({"FT232R USB UART", "USB <-> Serial"}, [&](const std::string& text) {
    taken.push_back(text);
    open_during_ok = QApplication::activeModalWidget() != nullptr;
  });
  EXPECT_EQ(taken, std::vector<std::string>{"USB <-> Serial"});
  EXPECT_TRUE(open_during_ok);
  // Once Show_Modal has returned, no modal widget remains.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A text typed into the box is taken as it stands, markup and all.
  taken.clear();
  When_Open([](Adapter_Choice_Window& d) {
    // The text goes into the editable box's line edit, so it matches no entry of the list.
    d.CMB_USB()->lineEdit()->setText(QString::fromUtf8("<b>Eigenes</b> Gerät"));
    QTest::mouseClick(d.CMD_USB_OK(), Qt::LeftButton);
  });
  chooser.Show_Modal({"FT232R USB UART", "USB <-> Serial"},
                     [&](const std::string& text) { taken.push_back(text); });
  EXPECT_EQ(taken, std::vector<std::string>{"<b>Eigenes</b> Gerät"});
}

TEST(Usb_Gui, TheCloseBoxTakesNothing) {
  App();
  Qt_Adapter_Dialog chooser;
  bool taken = false;
  // Both close() and Escape must end the dialog without calling the ok callback.
  When_Open([](Adapter_Choice_Window& d) { d.close(); });
  chooser.Show_Modal({"A", "B"}, [&](const std::string&) { taken = true; });
  EXPECT_FALSE(taken);
  When_Open([](Adapter_Choice_Window&) {
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
  });
  chooser.Show_Modal({"A", "B"}, [&](const std::string&) { taken = true; });
  EXPECT_FALSE(taken);
}

TEST(Usb_Gui, TheStarterRunsTheProgramInItsOwnFolder) {
  App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("FTDI");
  ASSERT_TRUE(QDir().mkpath(folder));
  // The script writes ran.txt by a relative path, so the mark lands in this folder only when the
  // program starts with this folder as its working directory.
  const QString installer = folder + "/ftdi_driver";
  {
    QFile f(installer);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho started > ran.txt\n");
  }
  Qt_Program_Starter starter;
  // Not executable: it cannot start.
  EXPECT_FALSE(starter.Start(QFile::encodeName(installer).toStdString()));
  // A path that does not exist also fails to start.
  EXPECT_FALSE(starter.Start(QFile::encodeName(folder + "/missing").toStdString()));

  QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_TRUE(starter.Start(QFile::encodeName(installer).toStdString()));
  // The program runs beside the test; its mark appears in its own folder.
  for (int i = 0; i < 500 && !QFile::exists(folder + "/ran.txt"); ++i) QTest::qWait(20);
  // The loop above polls up to 500 times at 20 ms, about ten seconds, before this check.
  EXPECT_TRUE(QFile::exists(folder + "/ran.txt"));
}

}  // namespace
