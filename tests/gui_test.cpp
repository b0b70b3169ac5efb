// The Qt main window, headless (QT_QPA_PLATFORM=offscreen).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/qt/twips.h"
#include "mainwindow/qt/main_window.h"
#include "test_application.h"

namespace {

// One QApplication serves every test in the process; the static is built on the first call, and
// the German translation is installed once with it.
QApplication& App() {
  static QApplication& app = []() -> QApplication& {
    QApplication& a = Test_Application();
    Install_German_Translation();
    return a;
  }();
  return app;
}

// The literals in this file are UTF-8; fromUtf8 makes the umlauts compare equal to the window's
// strings.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Lets queued events run until the condition holds (or a generous bound).
bool Events_Until(const std::function<bool()>& done) {
  // At most 200 rounds of up to 20 ms each, about four seconds, then the condition is checked once
  // more and its value returned.
  for (int i = 0; i < 200 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// Runs an action on the next modal dialog as soon as it opens.
void On_Next_Dialog(std::function<void(QWidget*)> act) {
  // The dialog's exec blocks the caller, so a 5 ms timer that fires inside the dialog's own event
  // loop gets to act on it; parenting to qApp keeps the timer alive after the calling scope ends.
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // The timer is stopped before act runs, so events that act processes cannot fire it again
      // for the same dialog; deleteLater waits for the event loop, which leaves the lambda's
      // captures valid during act.
      poll->deleteLater();
      poll->stop();
      act(modal);
    }
  });
  poll->start(5);
}

class Gui : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the application exists before the window's widgets
  // are created.
  QApplication& app_ = App();  // before the window
  Main_Window w;
};

TEST_F(Gui, CaptionsTipsAndInitialState) {
  const struct {
    Ctl c;
    const char* text;
    const char* tip;
  } cases[] = {
      {Ctl::LAB_Nr1, "1.", ""},
      {Ctl::LAB_COMPORT, "Schnittstelle", ""},
      {Ctl::CMB_COMPORT, "bitte wählen...", "serielle Schnittstelle auswählen"},
      {Ctl::CMD_RESCAN, "COM Ports", "Schnittstellenanzeige aktualisieren "},
      {Ctl::CMD_USB, "FTDI USB", "FTDI USB Verbindungen suchen"},
      {Ctl::LAB_Flashtyp, "HC11-Flashbaustein / Atmel-CPU-Typ", ""},
      {Ctl::CMB_Flashtyp, "bitte wählen...",
       "hier den Flashtyp gemäß dem Aufdruck auf dem Chip auswählen"},
      {Ctl::LAB_Flashfile, "Zieldatei:", ""},
      {Ctl::TXT_Flashfile, "", "Name der Zieldatei"},
      {Ctl::BUT_FileOpen, "", "öffnet den Dateiauswahldialog"},
      {Ctl::LAB_Status, "", "zeigt Informationen zum aktuellen Vorgang"},
      {Ctl::ProgressBar1, "", "zeigt den Fortschritt des aktuellen Vorgangs"},
      {Ctl::BUT_Flash, "Steuerung mit neuer Software beschreiben", "startet den Flashvorgang"},
      {Ctl::BUT_Break, "aktuellen Vorgang abbrechen", "bricht den aktuellen Vorgang ab"},
      {Ctl::LAB_Fileinfo, "", "zeigt Informationen zur Zieldatei"},
      {Ctl::LAB_Bootloader, "", "zeigt Informationen zum Bootlader"},
      {Ctl::BUT_Info, "Information", "zeigt Informationen zum Programm"},
      {Ctl::BUT_End, "Beenden", "Beendet das Programm"},
  };
  for (const auto& c : cases) {
    // Text and tooltip are checked for every listed control; CMD_RESCAN's tooltip ends in a blank.
    EXPECT_EQ(w.Text(c.c), c.text) << Ctl_Name(c.c);
    EXPECT_EQ(w.Widget(c.c)->toolTip(), U(c.tip)) << Ctl_Name(c.c);
  }
  // Hidden at design time: the break button, the frame, the loader-name store.
  for (int i = 0; i < static_cast<int>(Ctl::MNU_Tools); ++i) {
    const Ctl c = static_cast<Ctl>(i);
    const bool hidden =
        c == Ctl::BUT_Break || c == Ctl::SHP_Flashbutton || c == Ctl::TXT_Bootloader;
    EXPECT_EQ(w.Visible(c), !hidden) << Ctl_Name(c);
    EXPECT_TRUE(w.Enabled(c)) << Ctl_Name(c);
  }
  EXPECT_EQ(w.Fore_Color(Ctl::LAB_Nr3), (Rgb{255, 0, 0}));
  EXPECT_EQ(w.Fore_Color(Ctl::LAB_Status), (Rgb{0, 192, 0}));
  EXPECT_EQ(w.Fore_Color(Ctl::LAB_Fileinfo), (Rgb{255, 255, 0}));
  // The colour has to reach the widget's palette, not just be stored.
  EXPECT_EQ(w.Widget(Ctl::LAB_Fileinfo)->palette().color(QPalette::WindowText),
            QColor(255, 255, 0));
  // The window offers no maximize button.
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_EQ(w.Progress(), 0);
  EXPECT_FALSE(w.Timer_Running());
}

TEST_F(Gui, PlacesFromTwips) {
  // 15 twips make a pixel: 360, 3240, 3375 and 930 give 24, 216, 225 and 62.
  EXPECT_EQ(Twips(360, 3240, 3375, 930), QRect(24, 216, 225, 62));
  // Each field to the nearest pixel, a half pixel up; never cut off.
  const struct {
    int twips, pixels;
  } lengths[] = {{0, 0}, {7, 0}, {8, 1}, {15, 1}, {22, 1}, {23, 2}, {5095, 340}, {6180, 412}};
  for (const auto& k : lengths) EXPECT_EQ(Twips_To_Pixels(k.twips), k.pixels) << k.twips;
  // Each field is rounded on its own: the height of 7 twips comes out as 0 here.
  EXPECT_EQ(Twips(14, 22, 5095, 7), QRect(1, 1, 340, 0));
  // 412 by 287 pixels of client area.
  EXPECT_EQ(w.centralWidget()->size(), QSize(412, 287));
  const struct {
    Ctl c;
    QRect r;
  } cases[] = {
      {Ctl::LAB_Nr1, {0, 24, 25, 25}},         {Ctl::CMB_COMPORT, {24, 24, 89, 21}},
      {Ctl::CMD_USB, {184, 8, 65, 49}},        {Ctl::BUT_FileOpen, {216, 112, 33, 33}},
      {Ctl::LAB_Status, {24, 144, 225, 45}},   {Ctl::SHP_Flashbutton, {20, 212, 233, 70}},
      {Ctl::LAB_Fileinfo, {256, 8, 153, 181}}, {Ctl::BUT_End, {336, 216, 73, 62}},
  };
  for (const auto& c : cases) EXPECT_EQ(w.Widget(c.c)->geometry(), c.r) << Ctl_Name(c.c);
  // The loader-name store lies below the client area.
  EXPECT_GE(w.Widget(Ctl::TXT_Bootloader)->y(), 287);
}

TEST_F(Gui, BreakButtonLiesOverTheWriteButtonAndTheFrameBehindIt) {
  QWidget* flash = w.Widget(Ctl::BUT_Flash);
  // The break button takes exactly the write button's place.
  EXPECT_EQ(w.Widget(Ctl::BUT_Break)->geometry(), flash->geometry());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QWidget* area = w.centralWidget();
  const QPoint middle = flash->geometry().center();
  w.Set_Visible(Ctl::SHP_Flashbutton, true);
  // childAt returns the topmost visible child, so the frame behind the button does not hide it,
  // while the break button, once shown, covers it.
  EXPECT_EQ(area->childAt(middle), flash);
  w.Set_Visible(Ctl::BUT_Break, true);
  EXPECT_EQ(area->childAt(middle), w.Widget(Ctl::BUT_Break));
  w.Set_Visible(Ctl::BUT_Break, false);
  EXPECT_EQ(area->childAt(middle), flash);
  // The frame shows around the button, 4 pixels on every side.
  EXPECT_EQ(area->childAt(flash->geometry().topLeft() - QPoint(4, 4)), nullptr)
      << "the frame takes no clicks";
  EXPECT_EQ(w.Widget(Ctl::SHP_Flashbutton)->geometry(), flash->geometry().adjusted(-4, -4, 4, 4));
  // The write button holds the focus when the window opens.
  EXPECT_TRUE(Events_Until([&] { return flash->hasFocus(); }));
}

// The boxes are narrower than their first text; it must be read from its
// beginning ("bitte wählen...", not "itte wählen...").
TEST_F(Gui, BoxesShowTheBeginningOfTheirFirstText) {
  w.show();
  for (Ctl c : {Ctl::CMB_COMPORT, Ctl::CMB_Flashtyp}) {
    auto* box = qobject_cast<QComboBox*>(w.Widget(c));
    ASSERT_NE(box, nullptr) << Ctl_Name(c);
    QLineEdit* e = box->lineEdit();
    ASSERT_NE(e, nullptr) << Ctl_Name(c);
    EXPECT_EQ(e->text(), U("bitte wählen...")) << Ctl_Name(c);
    // The cursor is at position 0 after the window sets the text.
    EXPECT_EQ(e->cursorPosition(), 0) << Ctl_Name(c);
    // The cursor at the first character stands at the left edge: nothing
    // of the beginning is scrolled out of view.
    EXPECT_LE(e->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
              e->contentsRect().left() + 4)
        << Ctl_Name(c);
  }
}

TEST_F(Gui, TabOrderAndStacking) {
  // The focus chain from the write button, each control once (a box's own
  // edit field counts as the box).
  std::vector<std::string> chain;
  // Walks nextInFocusChain from the write button until it returns, naming each widget by the
  // control that is it or contains it, and keeping only the first appearance of each name.
  QWidget* start = w.Widget(Ctl::BUT_Flash);
  QWidget* next = start;
  do {
    for (int i = 0; i < static_cast<int>(Ctl::MNU_Tools); ++i) {
      QWidget* named = w.Widget(static_cast<Ctl>(i));
      if (named == next || (named != nullptr && named->isAncestorOf(next))) {
        const std::string name = Ctl_Name(static_cast<Ctl>(i));
        if (std::find(chain.begin(), chain.end(), name) == chain.end()) chain.push_back(name);
      }
    }
    next = next->nextInFocusChain();
  } while (next != start && next != nullptr);
  // The chain also holds labels and other controls; they are filtered out, and the focusable ones
  // must appear in exactly this order, the hidden loader store included.
  const std::vector<std::string> focusable = {
      "BUT_Flash", "TXT_Flashfile", "CMB_Flashtyp", "TXT_Bootloader", "BUT_Break", "BUT_Info",
      "BUT_End",   "BUT_FileOpen",  "CMB_COMPORT",  "CMD_USB",        "CMD_RESCAN"};
  std::vector<std::string> taking_focus;
  for (const std::string& name : chain) {
    if (std::find(focusable.begin(), focusable.end(), name) != focusable.end()) {
      taking_focus.push_back(name);
    }
  }
  EXPECT_EQ(taking_focus, focusable);
  EXPECT_EQ(w.Widget(Ctl::LAB_Status)->focusPolicy(), Qt::NoFocus);

  // Stacking order is the order of the children: frame, write button, break
  // button.
  const QObjectList children = w.centralWidget()->children();
  EXPECT_LT(children.indexOf(w.Widget(Ctl::SHP_Flashbutton)),
            children.indexOf(w.Widget(Ctl::BUT_Flash)));
  EXPECT_LT(children.indexOf(w.Widget(Ctl::BUT_Flash)), children.indexOf(w.Widget(Ctl::BUT_Break)));
}

TEST_F(Gui, MenusWithEveryItem) {
  // "-" stands for a separator; the Tools entries are checked in their full order, as are the
  // other two menus.
  const std::vector<std::pair<QString, QStringList>> expected = {
      {"&Tools",
       {U("Flashbaustein Hersteller / Typ auslesen"), U("Flashbaustein auslesen"),
        U("Flashbaustein beschreiben"), U("Flashbaustein mit Zieldatei vergleichen"), "-",
        U("EEprom auslesen"), U("EEprom beschreiben"), U("EEprom löschen"), "-",
        U("Steuerung in Normalbetrieb setzen"), "-", U("Checksumme der Zieldatei bestimmen")}},
      {"&Optionen",
       {U("Schalter am Flashadapter aktiv"), "-", U("bei Neustart letztbenutzte Zieldatei laden"),
        U("bei Neustart letztbenutzten Flashtyp vorgeben"), "-",
        U("Zieldatei bei jedem Flashvorgang neu laden"), U("nach dem Flashen EEprom löschen"),
        U("nach dem Flashen vergleichen"), "-", U("Tool-Menü Passwort")}},
      {"&Hilfe",
       {U("Bedienung Atmel AVR"), U("Bedienung Motorola HC11"), "-",
        U("&Kommandozeilenaufruf generieren"), "-", U("FTDI USB Treiber installieren"),
        U("FTDI Treiber Infos"), "-", U("Versions-History")}},
  };
  const QList<QAction*> titles = w.menuBar()->actions();
  ASSERT_EQ(titles.size(), 3);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(titles[m]->text(), expected[m].first);
    QStringList items;
    for (QAction* a : titles[m]->menu()->actions()) {
      items.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
      // No item has a shortcut, and each starts enabled, visible and unticked.
      EXPECT_TRUE(a->shortcut().isEmpty());
      EXPECT_TRUE(a->isEnabled() && a->isVisible() && !a->isChecked());
    }
    EXPECT_EQ(items, expected[m].second) << expected[m].first.toStdString();
  }
  EXPECT_EQ(w.Text(Ctl::MNU_ID), "Flashbaustein Hersteller / Typ auslesen");
  // The text is the menu title with its & mnemonic.
  EXPECT_EQ(w.Text(Ctl::mnu_option), "&Optionen");
  EXPECT_TRUE(w.Action(Ctl::MNU_Compare_After_Write)->isCheckable());

  // Hiding the Tools menu leaves "Optionen" and "Hilfe" in the bar.
  w.Set_Visible(Ctl::MNU_Tools, false);
  EXPECT_FALSE(w.Visible(Ctl::MNU_Tools));
  QStringList shown;
  for (QAction* a : w.menuBar()->actions()) {
    if (a->isVisible()) shown.push_back(a->text());
  }
  EXPECT_EQ(shown, (QStringList{"&Optionen", "&Hilfe"}));

  w.Set_Enabled(Ctl::MNU_Checksum, false);
  EXPECT_FALSE(w.Enabled(Ctl::MNU_Checksum));
  // Disabling a menu control reaches its QAction.
  EXPECT_FALSE(w.Action(Ctl::MNU_Checksum)->isEnabled());
}

TEST_F(Gui, MenuItemsCallTheirHandlersAndLeaveTheTickToThem) {
  int switch_clicks = 0, id_clicks = 0;
  bool tick_seen = true;
  w.Handlers().MNU_Switch_Click = [&] {
    ++switch_clicks;
    // Triggering does not change the tick on its own: the handler first sees false, sets true, and
    // the second trigger reverses it.
    tick_seen = w.Checked(Ctl::MNU_Switch);
    w.Set_Checked(Ctl::MNU_Switch, !tick_seen);
  };
  w.Handlers().MNU_ID_Click = [&] { ++id_clicks; };
  w.Action(Ctl::MNU_Switch)->trigger();
  EXPECT_EQ(switch_clicks, 1);
  EXPECT_FALSE(tick_seen) << "the handler sees the tick as it was before the click";
  EXPECT_TRUE(w.Checked(Ctl::MNU_Switch));
  w.Action(Ctl::MNU_Switch)->trigger();
  EXPECT_FALSE(w.Checked(Ctl::MNU_Switch));
  w.Action(Ctl::MNU_ID)->trigger();
  EXPECT_EQ(id_clicks, 1);
  // Items without a handler do nothing.
  w.Action(Ctl::MNU_Help_His)->trigger();
  w.Action(Ctl::MNU_Flashrelaod)->trigger();
  // An item with no handler keeps its tick unchanged.
  EXPECT_FALSE(w.Checked(Ctl::MNU_Flashrelaod));
}

TEST_F(Gui, PanelsShowTextPlainly) {
  const struct {
    Ctl c;
    std::string text;
    QString shown;
  } cases[] = {
      {Ctl::LAB_Status, "<b>x</b>", "<b>x</b>"},
      {Ctl::LAB_Fileinfo, "<img src=\"/etc/passwd\">&amp;", "<img src=\"/etc/passwd\">&amp;"},
      {Ctl::LAB_Bootloader, "BL_&x", "BL_&x"},
      {Ctl::LAB_Status, "Flash beschrieben!\r\nDauer: 3 sec", "Flash beschrieben!\nDauer: 3 sec"},
      {Ctl::LAB_Fileinfo, std::string("ab\0cd", 5), "ab"},
      {Ctl::LAB_Fileinfo, "\xFF\xFE", QString(2, QChar(0xFFFD))},
  };
  for (const auto& c : cases) {
    w.Set_Text(c.c, c.text);
    auto* l = qobject_cast<QLabel*>(w.Widget(c.c));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_TRUE(l->wordWrap());
    EXPECT_EQ(l->text(), c.shown);
    // Text returns the exact bytes written, including CR LF and what follows the NUL.
    EXPECT_EQ(w.Text(c.c), c.text) << "the program reads back what it wrote";
  }
}

TEST_F(Gui, ListsOfTheBoxes) {
  int clicks = 0;
  w.Handlers().CMB_COMPORT_Click = [&] { ++clicks; };
  const Ctl box = Ctl::CMB_COMPORT;
  w.List_Clear(box);
  // Clearing the list also clears the text.
  EXPECT_EQ(w.Text(box), "") << "emptying the list empties the text";
  w.Set_Text(box, "/dev/ttyUSB0");
  for (const char* item : {"aus", "/dev/ttyS0", "/dev/ttyUSB0"}) w.List_Add(box, item);
  EXPECT_EQ(w.List_Count(box), 3);
  EXPECT_EQ(w.List_Item(box, 1), "/dev/ttyS0");
  // A position outside the list reads as an empty string.
  EXPECT_EQ(w.List_Item(box, 3), "");
  EXPECT_EQ(w.List_Item(box, -1), "");
  // Filling the list keeps the box's text and selects nothing.
  EXPECT_EQ(w.Text(box), "/dev/ttyUSB0");
  EXPECT_EQ(w.List_Index(box), -1);
  EXPECT_EQ(clicks, 0);

  // A text equal to an entry selects it; any other text selects nothing.
  w.Set_Text(box, "aus");
  EXPECT_EQ(w.List_Index(box), 0);
  w.Set_Text(box, "/dev/ttyS");
  EXPECT_EQ(w.List_Index(box), -1);
  EXPECT_EQ(clicks, 0) << "setting the text is no click";

  // Setting the position selects and raises the click, as a user's pick.
  w.Set_List_Index(box, 2);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(w.Text(box), "/dev/ttyUSB0");
  EXPECT_EQ(w.List_Index(box), 2);
  auto* combo = qobject_cast<QComboBox*>(w.Widget(box));
  // Typing into the box leaves no entry selected.
  combo->lineEdit()->setText("/dev/ttyACM0");
  EXPECT_EQ(w.List_Index(box), -1);
  // Position -1 still raises the click and leaves the text empty; clicks is now 2.
  w.Set_List_Index(box, -1);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(w.Text(box), "");
  // A position outside the list changes nothing and raises nothing.
  w.Set_List_Index(box, 3);
  w.Set_List_Index(box, -2);
  EXPECT_EQ(clicks, 2);

  // A pick of the user raises the same handler.
  emit combo->activated(1);
  EXPECT_EQ(clicks, 3);

  // The device-type box raises its own handler.
  int type_clicks = 0;
  w.Handlers().CMB_Flashtyp_Click = [&] { ++type_clicks; };
  w.List_Add(Ctl::CMB_Flashtyp, "ATmega128");
  // Adding an entry keeps the type box's placeholder text.
  EXPECT_EQ(w.Text(Ctl::CMB_Flashtyp), "bitte wählen...");
  w.Set_List_Index(Ctl::CMB_Flashtyp, 0);
  EXPECT_EQ(type_clicks, 1);
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(w.Text(Ctl::CMB_Flashtyp), "ATmega128");
  // Boxes end a text at its first NUL, as a value read from boot.ini
  // arrives: the port box then names the port itself, and selects it.
  const std::string padded = "aus" + std::string(97, '\0');
  w.Set_Text(box, padded);
  EXPECT_EQ(w.Text(box), "aus");
  EXPECT_EQ(w.List_Index(box), 0);
  // Entries and the file box are cut at the first NUL as well.
  w.List_Add(Ctl::CMB_Flashtyp, "ATmega8" + std::string(93, '\0'));
  EXPECT_EQ(w.List_Item(Ctl::CMB_Flashtyp, 1), "ATmega8");
  w.Set_Text(Ctl::TXT_Flashfile, "/tmp/a.hex" + std::string(90, '\0'));
  EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), "/tmp/a.hex");
  // Controls without a list ignore list calls.
  w.List_Add(Ctl::LAB_Status, "x");
  EXPECT_EQ(w.List_Count(Ctl::LAB_Status), 0);
}

TEST_F(Gui, FileBoxReportsChangesAndFocus) {
  int changes = 0, focus = 0;
  w.Handlers().TXT_Flashfile_Change = [&] { ++changes; };
  w.Handlers().TXT_Flashfile_GotFocus = [&] {
    ++focus;
    // The test's focus handler moves the focus on, and the check below shows it landed on the file
    // button.
    w.Set_Focus(Ctl::BUT_FileOpen);
  };
  w.Set_Text(Ctl::TXT_Flashfile, "/tmp/a.hex");
  // The change handler runs for text set by the program, including emptying it.
  EXPECT_EQ(changes, 1) << "a change by the program counts too";
  w.Set_Text(Ctl::TXT_Flashfile, "");
  EXPECT_EQ(changes, 2);

  w.show();
  // The window has to be active for the click to give focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::mouseClick(w.Widget(Ctl::TXT_Flashfile), Qt::LeftButton);
  EXPECT_EQ(focus, 1);
  EXPECT_TRUE(w.Widget(Ctl::BUT_FileOpen)->hasFocus());
}

TEST_F(Gui, TextBoxKeepsTheBytesOfANameThatIsNotUtf8) {
  int changes = 0;
  w.Handlers().TXT_Flashfile_Change = [&] { ++changes; };
  auto* box = static_cast<QLineEdit*>(w.Widget(Ctl::TXT_Flashfile));
  // Each of the three names shows as the same text: E4 and FC alone are not UTF-8, and EF BF BD is
  // the UTF-8 of U+FFFD.
  const QString shown = U("/fw/fw\uFFFD.hex");
  // Three names that all show alike, and three files.
  const std::string names[] = {"/fw/fw\xE4.hex", "/fw/fw\xFC.hex", "/fw/fw\xEF\xBF\xBD.hex"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const int before = changes;
    // Three trailing NULs are cut, and Text still returns the exact original bytes.
    w.Set_Text(Ctl::TXT_Flashfile, name + std::string(3, '\0'));
    EXPECT_EQ(box->text(), shown);
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), name);
    // Change is judged on the bytes, so each name counts even though the shown text stays the
    // same.
    EXPECT_EQ(changes, before + 1) << "each is a change of the name";
  }
  w.Set_Text(Ctl::TXT_Flashfile, names[0]);
  w.Set_Text(Ctl::TXT_Flashfile, names[0]);
  // After the loop 3 changes; names[0] adds one, setting it again adds none, giving 4.
  EXPECT_EQ(changes, 4) << "the same name again is no change";

  // What the user types replaces the bytes, and stays text.
  QTest::keyClicks(box, "x");
  EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), "x/fw/fw\xEF\xBF\xBD.hex");
  box->setText(shown);
  EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), "/fw/fw\xEF\xBF\xBD.hex");

  // The loader-name store keeps its bytes too.
  w.Set_Text(Ctl::TXT_Bootloader,
             "/opt/l\xF6"
             "der.bin");
  EXPECT_EQ(w.Text(Ctl::TXT_Bootloader),
            "/opt/l\xF6"
            "der.bin");
  w.Set_Text(Ctl::TXT_Bootloader, "/opt/lader.bin");
  EXPECT_EQ(w.Text(Ctl::TXT_Bootloader), "/opt/lader.bin");
}

TEST_F(Gui, ButtonsCallTheirHandlers) {
  std::vector<std::string> calls;
  Window_Handlers& h = w.Handlers();
  h.BUT_Flash_Click = [&] { calls.push_back("flash"); };
  h.BUT_End_Click = [&] { calls.push_back("end"); };
  h.CMD_RESCAN_Click = [&] { calls.push_back("rescan"); };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::mouseClick(w.Widget(Ctl::BUT_Flash), Qt::LeftButton);
  QTest::mouseClick(w.Widget(Ctl::CMD_RESCAN), Qt::LeftButton);
  // BUT_Info has no handler, so nothing is recorded; the disabled End button ignores the click.
  QTest::mouseClick(w.Widget(Ctl::BUT_Info), Qt::LeftButton);  // no handler: nothing
  w.Set_Enabled(Ctl::BUT_End, false);
  QTest::mouseClick(w.Widget(Ctl::BUT_End), Qt::LeftButton);  // disabled: nothing
  w.Set_Enabled(Ctl::BUT_End, true);
  QTest::mouseClick(w.Widget(Ctl::BUT_End), Qt::LeftButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"flash", "rescan", "end"}));
}

TEST_F(Gui, FirstActivationAndFirstPaintOnce) {
  int load = 0, activate = 0, paint = 0;
  w.Handlers().Form_Load = [&] { ++load; };
  w.Handlers().Form_Activate = [&] { ++activate; };
  w.Handlers().Form_Paint = [&] { ++paint; };
  // Load runs Form_Load directly, before the window is shown.
  w.Load();
  EXPECT_EQ(load, 1);
  w.show();
  // Showing brings one activation and one paint.
  EXPECT_TRUE(Events_Until([&] { return activate == 1 && paint == 1; }));
  w.hide();
  w.show();
  w.update();
  w.repaint();
  // The condition never holds, so events run for the full bound, giving late activations or paints
  // time to arrive before the counts are checked.
  Events_Until([] { return false; });
  EXPECT_EQ(activate, 1);
  EXPECT_EQ(paint, 1);
}

TEST_F(Gui, ProcessEventsRunsWhatIsPending) {
  bool ran = false;
  // A zero-time timer is queued and Process_Events has to run it.
  QTimer::singleShot(0, [&] { ran = true; });
  w.Process_Events();
  EXPECT_TRUE(ran);
}

TEST_F(Gui, ClosingRunsFormUnloadWhichDecides) {
  int unloads = 0;
  bool end = false;
  w.Handlers().Form_Unload = [&] {
    ++unloads;
    if (end) w.End_Program();
  };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Form_Unload decides: unless it ends the program, close returns false and the window stays
  // open.
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  end = true;
  EXPECT_TRUE(w.close());
  EXPECT_EQ(unloads, 2);
  EXPECT_TRUE(w.Ended());
  EXPECT_FALSE(w.isVisible());
  // Ending asked the application to quit; an event loop that runs to its
  // end takes that request back, so the next tests' dialogs still run.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QApplication::exec();
}

TEST_F(Gui, ValuesOutsideTheirRangeAreBounded) {
  // Progress is held to 0 through 100.
  w.Set_Progress(150);
  EXPECT_EQ(w.Progress(), 100);
  w.Set_Progress(-3);
  EXPECT_EQ(w.Progress(), 0);
  w.Set_Progress(42);
  EXPECT_EQ(w.Progress(), 42);
  w.Set_Fore_Color(Ctl::LAB_Nr2, Rgb{0, 192, 0});
  EXPECT_EQ(w.Fore_Color(Ctl::LAB_Nr2), (Rgb{0, 192, 0}));
  EXPECT_EQ(w.Widget(Ctl::LAB_Nr2)->palette().color(QPalette::WindowText), QColor(0, 192, 0));
  // The loader-name store never shows, whatever it is told.
  w.Set_Visible(Ctl::TXT_Bootloader, true);
  EXPECT_FALSE(w.Visible(Ctl::TXT_Bootloader));
  w.Set_Text(Ctl::TXT_Bootloader, "loader.s19");
  EXPECT_EQ(w.Text(Ctl::TXT_Bootloader), "loader.s19");
}

TEST_F(Gui, MessageBoxInGermanWithPlainTextAndItsAnswer) {
  QStringList buttons;
  Qt::TextFormat format = Qt::RichText;
  // The box is inspected and answered with No from inside its own event loop.
  On_Next_Dialog([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    format = box->textFormat();
    // Mnemonic & marks are removed before the captions are compared.
    for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text().remove(u'&'));
    box->button(QMessageBox::No)->click();
  });
  const Msg_Result r =
      w.Message_Box("<b>Datei</b> fehlt", Msg_Buttons::Yes_No, Msg_Icon::Question, "Achtung");
  EXPECT_EQ(r, Msg_Result::No);
  EXPECT_EQ(format, Qt::PlainText);
  // Sorted because the button order depends on the platform style.
  buttons.sort();
  // The German captions come from the translation installed in App.
  EXPECT_EQ(buttons, (QStringList{"Ja", "Nein"}));
}

TEST_F(Gui, InputBoxGivesTheTextOrNothing) {
  On_Next_Dialog([](QWidget* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    ASSERT_NE(input, nullptr);
    input->setTextValue("9126");
    input->accept();
  });
  EXPECT_EQ(w.Input_Box("Passwort eingeben", "Tool-Menü", ""), "9126");
  // Cancelling returns an empty string, even with a preset text.
  On_Next_Dialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  EXPECT_EQ(w.Input_Box("Passwort eingeben", "Tool-Menü", "preset"), "");
}

TEST_F(Gui, FileDialogAsAsked) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // encodeName gives the path as local bytes, the form in which File_Dialog returns names.
  const std::string folder = QFile::encodeName(dir.path()).toStdString();
  File_Dialog_Request r;
  r.save = true;
  r.title = "Flash speichern";
  r.filter = "Hex|*.hex|Binär|*.bin";
  // Position 2 of the pipe list is the "Binär" entry.
  r.filter_index = 2;
  r.initial_dir = folder;
  r.overwrite_prompt = true;
  QString filter;
  QStringList patterns;
  bool save = false, confirms = false;
  On_Next_Dialog([&](QWidget* dialog) {
    auto* d = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(d, nullptr);
    filter = d->selectedNameFilter();
    if (auto* model = d->findChild<QFileSystemModel*>()) patterns = model->nameFilters();
    save = d->acceptMode() == QFileDialog::AcceptSave;
    confirms = !d->testOption(QFileDialog::DontConfirmOverwrite);
    EXPECT_EQ(d->windowTitle(), "Flash speichern");
    d->selectFile(dir.filePath("neu.bin"));
    static_cast<QDialog*>(d)->accept();  // as the user pressing "Speichern"
  });
  EXPECT_EQ(w.File_Dialog(r), folder + "/neu.bin");
  // The caption as the filter names it; its patterns apply all the same.
  EXPECT_EQ(filter, U("Binär"));
  EXPECT_EQ(patterns, QStringList{"*.bin"});
  EXPECT_TRUE(save);
  EXPECT_TRUE(confirms);

  On_Next_Dialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  // Cancelling returns no value at all, not an empty name.
  EXPECT_EQ(w.File_Dialog(File_Dialog_Request{}), std::nullopt);
}

TEST_F(Gui, FileDialogHandsBackAPresetNameThatIsNotUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = QFile::encodeName(dir.path()).toStdString();
  File_Dialog_Request r;
  r.save = true;
  r.filter = "Bin|*.bin";
  r.file_name = folder + "/fw\xE4.bin";
  // Taken as it stands.
  On_Next_Dialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
  // Accepting without a new choice returns the preset bytes unchanged.
  EXPECT_EQ(w.File_Dialog(r), r.file_name);
  // Another name in its place.
  On_Next_Dialog([&](QWidget* dialog) {
    qobject_cast<QFileDialog*>(dialog)->selectFile(dir.filePath("neu.bin"));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(w.File_Dialog(r), folder + "/neu.bin");
}

TEST_F(Gui, TimerTicksWaitBehindAModalBox) {
  int ticks = 0;
  w.Handlers().Timer1_Timer = [&] { ++ticks; };
  EXPECT_FALSE(w.Timer_Running());
  w.Start_Timer();
  EXPECT_TRUE(w.Timer_Running());
  // A direct tick runs the handler once.
  w.Timer_Tick();
  EXPECT_EQ(ticks, 1);
  On_Next_Dialog([&](QWidget* dialog) {
    // A tick while the modal box is open does not reach the handler, so the count stays 1.
    w.Timer_Tick();
    static_cast<QDialog*>(dialog)->accept();
  });
  w.Message_Box("x", Msg_Buttons::Ok, Msg_Icon::None, "t");
  EXPECT_EQ(ticks, 1);
  w.End_Program();
  // Ending the program stops the timer; quit and exec follow for the same reason as in
  // ClosingRunsFormUnloadWhichDecides.
  EXPECT_FALSE(w.Timer_Running());
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QApplication::exec();
}

TEST(DialogFilters, FromThePipeFormToQt) {
  const struct {
    const char* in;
    QStringList out;
  } cases[] = {
      {"Binär (*.bin) / Hex (*.hex)|*.bin;*.hex", {U("Binär (*.bin) / Hex (*.hex) (*.bin *.hex)")}},
      {"Hex|*.hex|Alle Dateien|*.*", {"Hex (*.hex)", "Alle Dateien (*.*)"}},
      {"EEprom (*.eep)|*.eep; *.hex |", {"EEprom (*.eep) (*.eep *.hex)"}},
      {"", {}},
      {"nur Text", {}},
      {"leer||Bin|*.bin", {"Bin (*.bin)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Dialog_Filters(c.in), c.out) << c.in;
}

}  // namespace
