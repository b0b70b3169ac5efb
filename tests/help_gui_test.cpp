// The help and information windows on Qt, headless (QT_QPA_PLATFORM=offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "help/help.h"
#include "help/qt/help_windows.h"
#include "test_application.h"
#include "test_world.h"

namespace {

// Test_Application supplies the one shared QApplication. Help_Gui binds app_ to it before its
// QWidget member main, and members are built in declaration order, so the application exists
// before any widget is made.
QApplication& App() { return Test_Application(); }

// Expected texts hold umlauts written as UTF-8. Decoding them explicitly gives QStrings that
// compare character by character with the texts the windows show.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Pumps events up to 200 rounds of at most 20 ms each, so it waits about four seconds at most, and
// stops as soon as done is true. The last call reports the outcome, so a condition met in the
// final round still counts. Tests use it to wait for a closed window to be deleted, which may not
// happen inside the click itself.
bool Events_Until(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A message box's text, title and icon, copied out before the box is closed so they can be checked
// after it is gone.
struct Shown_Message {
  QString text, title;
  QMessageBox::Icon icon;
};

// Clicks a widget; a message box that the click opens is read and closed.
std::optional<Shown_Message> Click(QWidget* target) {
  std::optional<Shown_Message> seen;
  // A modal QMessageBox runs its own event loop, so mouseClick would not return while the box is
  // open. This 5 ms timer keeps firing inside that loop, finds the box through activeModalWidget
  // and presses Ok, which lets the click return.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // Stopped before Ok is pressed, so only the first box is recorded and a later timeout cannot
      // reach a box that is already closing.
      poll.stop();
      seen = Shown_Message{box->text(), box->windowTitle(), box->icon()};
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start(5);
  QTest::mouseClick(target, Qt::LeftButton);
  // A box that opened after the click returned would still be caught here.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // An empty result means no box was modal during the click or in the 20 ms after it.
  return seen;
}

// show_info=1 is written before any window opens, so the notice's check box starts ticked. main
// gets a fixed geometry so the placement test knows where it started. screen caches the primary
// screen, because expected positions are its top-left plus offsets.
class Help_Gui : public ::testing::Test, public Test_World {
 protected:
  Help_Gui() : Test_World("help_gui_test-") {
    Write_Boot_Ini("[MISC]\nshow_info=1\n");
    main.setGeometry(50, 80, 412, 300);
    main.show();
    screen = QGuiApplication::primaryScreen()->geometry();
  }
  // Closing every help window here keeps a window opened in one test from being returned by
  // Open_Info_Window or Open_Guide in the next.
  ~Help_Gui() override { Close_Help_Windows(); }
  template <class T>
  static T* Child(QWidget* w, const char* name) {
    return w->findChild<T*>(QLatin1String(name));
  }

  QApplication& app_ = App();
  QWidget main;  // stands in for the main window
  QRect screen;
};

TEST_F(Help_Gui, InfoWindowFramelessCentredGreyAreasClosesWithOk) {
  QWidget* w = Show_Info_Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), nullptr);
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Centred works in screen-relative coordinates, so the screen's left and top are added to get
  // the window's absolute position.
  const Point centre = Centred(screen.width(), screen.height(), w->width(), w->height());
  EXPECT_EQ(w->pos(), QPoint(screen.left() + centre.left, screen.top() + centre.top));
  EXPECT_GE(w->width(), 367);
  EXPECT_GE(w->height(), 317);

  const std::vector<Info_Line>& lines = Info_Lines();
  // Line1 is the reference colour. The first of Info_Lines is not a grey line, so any label whose
  // colour differs from it counts as grey.
  const QColor normal = Child<QLabel>(w, "Line1")->palette().color(QPalette::WindowText);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    // Labels are numbered from 1 while lines is indexed from 0, hence i + 1.
    auto* l = w->findChild<QLabel*>(QStringLiteral("Line%1").arg(i + 1));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text(), U(lines[i].text));
    EXPECT_EQ(l->palette().color(QPalette::WindowText) != normal, lines[i].grey);
  }
  EXPECT_NE(Child<QWidget>(w, "Shape1"), nullptr);

  // A second click only brings it forward.
  EXPECT_EQ(Show_Info_Window(), w);
  // QPointer turns null only when the widget is deleted. This checks that Command1 destroys the
  // window rather than just hiding it, after which Open_Info_Window finds nothing.
  QPointer<QWidget> alive(w);
  Child<QPushButton>(w, "Command1")->click();
  EXPECT_TRUE(Events_Until([&] { return alive.isNull(); }));
  EXPECT_EQ(Open_Info_Window(), nullptr);
}

// Contrast ratio as the WCAG 2 define it: 1 (none) to 21 (black on white).
double Wcag_Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto lin = [](double v) {
      // sRGB channel linearisation, where values up to 0.04045 are scaled linearly. With the
      // luminance weights below, white gives 1 and black gives 0, so the ratio is (1 + 0.05) / (0
      // + 0.05) = 21.
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Grey 90 on white: the channel is 0.353, which linearises to about 0.102. The ratio is 1.05 /
  // 0.152, about 6.9, so that grey passes the 4.5 bar.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Help_Gui, InfoWindowGreyAreasAreReadableOnTheWindow) {
  struct Case {
    const char* name;
    QPalette palette;
    std::optional<QColor> kept;  // a grey readable as it is stays as it is
  };
  // Sets the window and text colours in Active and Inactive, and only the Disabled WindowText to
  // the candidate grey. The cases vary that Disabled colour, and the last case expects exactly it
  // back.
  const auto palette = [](QColor window, QColor text, QColor disabled) {
    QPalette p(QApplication::style()->standardPalette());
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(group, QPalette::Window, window);
      p.setColor(group, QPalette::WindowText, text);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    return p;
  };
  // Faint grey 190 on 239 gives about 1.6:1, and grey 127 on 53 gives about 3.1:1, so both must be
  // replaced. Black as its own grey equals the normal text, which the inequality check below
  // rejects.
  const Case cases[] = {
      {"the style's own", QApplication::style()->standardPalette(), std::nullopt},
      {"faint grey", palette(QColor(239, 239, 239), Qt::black, QColor(190, 190, 190)),
       std::nullopt},
      {"dark window", palette(QColor(53, 53, 53), Qt::white, QColor(127, 127, 127)), std::nullopt},
      {"no grey of its own", palette(QColor(239, 239, 239), Qt::black, Qt::black), std::nullopt},
      {"readable grey", palette(Qt::white, Qt::black, QColor(90, 90, 90)), QColor(90, 90, 90)},
  };
  // The application palette is global, so it is saved here and restored after the loop to leave
  // later tests unaffected.
  const QPalette before = QApplication::palette();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QApplication::setPalette(k.palette);
    QWidget* w = Show_Info_Window();
    ASSERT_NE(w, nullptr);
    // The background where no text is, as the window paints it.
    const QColor window = w->grab().toImage().pixelColor(6, 6);
    const QColor normal = Child<QLabel>(w, "Line1")->palette().color(QPalette::WindowText);
    const std::vector<Info_Line>& lines = Info_Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].grey) continue;
      SCOPED_TRACE(lines[i].text);
      auto* l = w->findChild<QLabel*>(QStringLiteral("Line%1").arg(i + 1));
      ASSERT_NE(l, nullptr);
      // The label's foregroundRole is used, so the colour measured is the one it paints its text
      // with, whatever role that is.
      const QColor grey = l->palette().color(l->foregroundRole());
      EXPECT_GE(Wcag_Contrast(grey, window), 4.5)
          << grey.name().toStdString() << " on " << window.name().toStdString();
      EXPECT_NE(grey, normal);
      if (k.kept) {
        EXPECT_EQ(grey, *k.kept);
      }
    }
    // Show_Info_Window on an open window only brings it forward. Closing it makes the next round
    // build a fresh window under the new palette.
    Close_Help_Windows();
  }
  QApplication::setPalette(before);
}

TEST_F(Help_Gui, NoticeTextsAndItsCheckBoxOnlySwitchesOff) {
  QWidget* n = Show_Start_Notice(&main, c);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->windowTitle(), U("Benutzerinformation"));
  EXPECT_EQ(n->parentWidget(), nullptr);
  EXPECT_FALSE(n->isModal());
  const Point centre = Centred(screen.width(), screen.height(), n->width(), n->height());
  EXPECT_EQ(n->pos(), QPoint(screen.left() + centre.left, screen.top() + centre.top));
  EXPECT_EQ(Child<QLabel>(n, "Label1")->text(),
            U("Bitte klicken Sie mit der Maus im Hauptfenster auf des Menü \"Hilfe\" um weitere "
              "Informationen zur Benutzung dieses Programms und des zugehörigen Flash-Adapters "
              "zu erhalten."));
  EXPECT_TRUE(Child<QLabel>(n, "Label2")->text().startsWith(U("Wenn Sie zum Softwareupdate")));
  EXPECT_NE(Child<QLabel>(n, "Image1"), nullptr);

  auto* check = Child<QCheckBox>(n, "Check1");
  EXPECT_EQ(check->text(), U("dieses Fenster beim Starten anzeigen"));
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(Ini("MISC", "show_info"), "1");  // opening alone writes nothing
  QTest::mouseClick(check, Qt::LeftButton);
  EXPECT_FALSE(check->isChecked());
  EXPECT_EQ(Ini("MISC", "show_info"), "0");
  // Ticking the box again leaves show_info at 0. Every click on Check1 only switches the notice
  // off, and the visible tick is not written back.
  QTest::mouseClick(check, Qt::LeftButton);
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(Ini("MISC", "show_info"), "0");
  EXPECT_TRUE(w.boxes.empty());

  QPointer<QWidget> alive(n);
  Child<QPushButton>(n, "Command1")->click();
  EXPECT_TRUE(Events_Until([&] { return alive.isNull(); }));
  // Closing with Command1 opens no guide, unlike a click on Picture1.
  EXPECT_EQ(Open_Guide(Guide::HC11), nullptr);
}

TEST_F(Help_Gui, NoticeMenuPictureClosesItAndOpensTheHC11Guide) {
  QWidget* n = Show_Start_Notice(&main, c);
  QPointer<QWidget> alive(n);
  EXPECT_FALSE(Click(Child<QLabel>(n, "Picture1")).has_value());
  // Right after the click the notice may still exist, because deletion can wait for the event
  // loop. It must at least be hidden by then.
  EXPECT_TRUE(alive.isNull() || !alive->isVisible());
  EXPECT_TRUE(Events_Until([&] { return alive.isNull(); }));
  QWidget* g = Open_Guide(Guide::HC11);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->isVisible());
  EXPECT_EQ(g->windowTitle(), U("Hilfe Motorola HC11"));
  EXPECT_EQ(Open_Guide(Guide::AVR), nullptr);
  // The picture click leaves the start setting untouched.
  EXPECT_EQ(Ini("MISC", "show_info"), "1");
}

TEST_F(Help_Gui, GuidesTabsAndPictureClicks) {
  for (Guide which : {Guide::HC11, Guide::AVR}) {
    const Guide_Content& content = Guide_Of(which);
    SCOPED_TRACE(content.title);
    QWidget* g = Show_Guide(which, &main);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->parentWidget(), nullptr);
    EXPECT_FALSE(qobject_cast<QDialog*>(g)->isModal());
    EXPECT_EQ(g->windowTitle(), QString::fromStdString(content.title));
    // Equal minimum and maximum sizes stop the user from resizing the guide.
    EXPECT_EQ(g->minimumSize(), g->maximumSize());  // fixed size
    auto* tabs = Child<QTabWidget>(g, "SSTab1");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 4);
    const char* captions[] = {"Einstellungen", "Anschluß", "Update", "Optionen"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->tabText(i), U(captions[i]));

    for (int t = 0; t < 4; ++t) {
      // Each page is made current before its pictures are clicked, so each picture is clicked on
      // the page that shows it.
      tabs->setCurrentIndex(t);
      for (const Guide_Section& sec : content.tabs[static_cast<std::size_t>(t)].sections) {
        for (int p : sec.pictures) {
          SCOPED_TRACE(p);
          auto* picture = g->findChild<QLabel*>(QStringLiteral("Picture%1").arg(p));
          ASSERT_NE(picture, nullptr);
          EXPECT_FALSE(picture->pixmap().isNull());
          const std::optional<Shown_Message> m = Click(picture);
          const char* expected = Guide_Picture_Message(which, p);
          // Guide_Picture_Message returns nullptr for pictures without a message. Such a click
          // must open no box at all.
          ASSERT_EQ(m.has_value(), expected != nullptr);
          if (m) {
            EXPECT_EQ(m->text, U(expected));
            EXPECT_EQ(m->title, U("Information"));
            EXPECT_EQ(m->icon, QMessageBox::Information);
          }
        }
      }
    }
  }
  // The write-button picture: a key press in the 68HC11 guide, a setting in
  // the AVR guide.
  EXPECT_EQ(Click(Open_Guide(Guide::HC11)->findChild<QLabel*>("Picture4"))->text,
            U("Bitte führen Sie den  Tastendruck im Hauptfenster durch."));
  // Both guides are still open from the loop above, so Open_Guide returns them without creating
  // new windows.
  EXPECT_EQ(Click(Open_Guide(Guide::AVR)->findChild<QLabel*>("Picture4"))->text,
            U("Bitte führen Sie die gewünschte Einstellung im Hauptfenster durch."));
}

TEST_F(Help_Gui, GuidesGrowSoThatNoTabScrollsWhereTheScreenAllows) {
  // availableGeometry leaves out areas such as panels, so it is the height a window can really
  // use.
  const int free_height = QGuiApplication::primaryScreen()->availableGeometry().height();
  for (Guide which : {Guide::HC11, Guide::AVR}) {
    SCOPED_TRACE(Guide_Of(which).title);
    QWidget* g = Show_Guide(which, &main);
    EXPECT_GE(g->height(), 640);
    EXPECT_EQ(g->minimumSize(), g->maximumSize());  // still fixed
    // The guide stays on the screen, below its margin, frame included.
    EXPECT_LE(g->height() + 7 + 40, std::max(free_height, 640 + 7 + 40));
    if (g->height() + 7 + 40 >= free_height) continue;  // the screen was the limit
    auto* tabs = Child<QTabWidget>(g, "SSTab1");
    for (int t = 0; t < tabs->count(); ++t) {
      SCOPED_TRACE(tabs->tabText(t).toStdString());
      tabs->setCurrentIndex(t);
      // Lets the newly shown page lay out, so its scroll bar range is current before it is read.
      QApplication::processEvents();
      auto* scroll = qobject_cast<QScrollArea*>(tabs->currentWidget());
      ASSERT_NE(scroll, nullptr);
      // A maximum of 0 means the whole page fits without scrolling.
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    }
  }
}

TEST_F(Help_Gui, GuidePlacementMovesTheMainWindowOnceOnCreation) {
  // 100 twips at 15 twips per pixel, rounded down.
  const int margin = 7;  // 100 twips
  const int main_top = main.pos().y();
  QWidget* hc11 = Show_Guide(Guide::HC11, &main);
  // frameGeometry includes the title bar and border, so the frame's right edge sits one margin
  // from the screen's right edge.
  const int guide_left = screen.width() - hc11->frameGeometry().width() - margin;
  EXPECT_EQ(hc11->pos(), QPoint(screen.left() + guide_left, screen.top() + margin));
  const int x = guide_left - main.frameGeometry().width();
  // Only main's left edge moves, to just left of the guide, or to the margin when it does not fit.
  // Its top is kept.
  EXPECT_EQ(main.pos(), QPoint(screen.left() + (x >= 0 ? x : margin), main_top));

  // Shown again: brought forward, nothing moves.
  main.move(30, 90);
  hc11->move(10, 10);
  EXPECT_EQ(Show_Guide(Guide::HC11, &main), hc11);
  EXPECT_EQ(main.pos(), QPoint(30, 90));
  EXPECT_EQ(hc11->pos(), QPoint(10, 10));

  // A narrow main window fits beside the other guide, which moves it again.
  main.setFixedWidth(100);
  QWidget* avr = Show_Guide(Guide::AVR, &main);
  EXPECT_NE(avr, hc11);
  const int beside =
      screen.width() - avr->frameGeometry().width() - margin - main.frameGeometry().width();
  // Guards the expectation on a screen too narrow for both windows, where beside would be negative
  // and main would go to the margin instead.
  ASSERT_GE(beside, 0);
  EXPECT_EQ(main.pos(), QPoint(screen.left() + beside, 90));

  // Closed with the title bar's button: destroyed; a new one places again.
  QPointer<QWidget> alive(hc11);
  // close() acts as the title bar's close button would. The guide ends up deleted, while the AVR
  // guide stays open.
  hc11->close();
  EXPECT_TRUE(Events_Until([&] { return alive.isNull(); }));
  EXPECT_EQ(Open_Guide(Guide::HC11), nullptr);
  EXPECT_NE(Open_Guide(Guide::AVR), nullptr);
}

}  // namespace
