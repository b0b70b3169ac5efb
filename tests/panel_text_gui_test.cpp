// The panels of the Qt main window show the program's own texts whole: every
// status text (with the widest numbers they carry in practice) and the fixed
// texts of the two yellow panels, rendered in the real panels with the font
// the program gets on this machine.
//
// ctest runs this twice: with the fonts the set-up installs, and with a font
// configuration holding DejaVu Sans only (a desktop without Liberation Sans
// or Arial), where OST_EXPECT_PANEL_FONT names the font that must be found.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QtTest/QTest>
#include <cstdlib>
#include <iostream>
#include <string>

#include "mainwindow/qt/main_window.h"
#include "test_application.h"

namespace {

QApplication& App() { return Test_Application(); }

std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// The panels draw green or yellow text on black and their frame in greys.
bool Is_Text_Pixel(QRgb p) { return qGreen(p) - qBlue(p) > 40; }

QImage Render(QLabel* l, int height) {
  const QRect place = l->geometry();
  l->resize(place.width(), height);
  QImage image = l->grab().toImage().convertToFormat(QImage::Format_RGB32);
  l->setGeometry(place);
  return image;
}

// Why the panel does not show its text whole; empty when it does.
std::string Cut(QLabel* l) {
  const int m = l->margin();
  const QRect inside = l->contentsRect().adjusted(m, m, -m, -m);

  // Across: no line (a single long word included) wider than the panel,
  // the text wrapped as the label wraps it.
  const int flags = static_cast<int>(l->alignment()) | Qt::TextWordWrap;
  const QRect need =
      l->fontMetrics().boundingRect(QRect(0, 0, inside.width(), 100000), flags, l->text());
  if (need.width() > inside.width()) {
    return "a line is " + std::to_string(need.width() - inside.width()) + " px too wide";
  }
  if (need.height() > inside.height()) {
    return "the lines need " + std::to_string(need.height() - inside.height()) + " px more height";
  }

  // Down, as drawn: given all the room it wants at the same width (the
  // wrapping depends on the width only, the text stands at the top), the
  // label must draw nothing below what the panel shows.
  const QImage tall = Render(l, l->height() * 6);
  const int frame = l->frameWidth();
  const int shown_bottom = inside.bottom();
  int lowest = -1;
  int drawn = 0;
  for (int y = frame; y < tall.height() - frame; ++y) {
    for (int x = frame; x < tall.width() - frame; ++x) {
      if (!Is_Text_Pixel(tall.pixel(x, y))) continue;
      ++drawn;
      lowest = y;
      // A centred line too wide for the panel is clipped at both sides.
      if (x == inside.left() || x == inside.right()) {
        return "text reaches the side at row " + std::to_string(y);
      }
    }
  }
  if (!l->text().trimmed().isEmpty() && drawn == 0) return "nothing drawn";
  if (lowest > shown_bottom) {
    return "text drawn " + std::to_string(lowest - shown_bottom) + " px below the panel's inside";
  }
  return {};
}

struct Panel_Text {
  Ctl panel;
  std::string text;
  // May need more than the panel holds even in the widths it was laid out
  // for, and be shown in a smaller size.
  bool long_text = false;
};

const std::string Device_Info =
    "Info Zielsystem:\r\n\n"
    "Flashgröße:\r\n 1048576 (0x100000) Byte\r\n"
    "Blockgröße:\r\n 65536 (0x10000) Byte\r\n"
    "EEpromgröße:\r\n 1048576 (0x100000) Byte\r\n"
    "Bootblockgröße:\r\n 1048576 (0x100000) Byte\r\n\n"
    "1-Draht-Verbindung\r\n";

// Every text the program puts into the status panel (the numbers at their
// widest: addresses up to the end of the image buffer, a duration up to a
// day, a loader of 1025 bytes), and the fixed texts of the yellow panels.
const Panel_Text Texts[] = {
    {Ctl::LAB_Status, "Flash-Inhalt und Zieldatei\r\nsind unterschiedlich!"},
    {Ctl::LAB_Status, "Flash-Inhalt und Zieldatei\r\nsind identisch!"},
    {Ctl::LAB_Status, "Checksummen sind\r\ngleich"},
    {Ctl::LAB_Status, "Checksumme in Zieldatei\r\ngeändert!"},
    {Ctl::LAB_Status, "Flash beschrieben!\r\nDauer: 86399 sec"},
    {Ctl::LAB_Status, "Flash gelesen!\r\nDauer: 86399 sec"},
    {Ctl::LAB_Status, "EEprom gelesen!\r\nDauer: 86399 sec"},
    {Ctl::LAB_Status, "Eeprom beschrieben!\r\nDauer: 86399 sec"},
    {Ctl::LAB_Status, "schreibe Flashadresse\r\n0xFFF00"},
    {Ctl::LAB_Status, "lese Flashadresse\r\n0xFFF00"},
    {Ctl::LAB_Status, "schreibe Vektortabelle\r\n0xFF80"},
    {Ctl::LAB_Status, "lese Vektortabelle\r\n0xFF80"},
    {Ctl::LAB_Status, "schreibe EEpromdaten\r\n0xFFF00"},
    {Ctl::LAB_Status, "lösche EEpromdaten\r\n0xFFF00"},
    {Ctl::LAB_Status, "lese EEprom\r\n0xFFF00"},
    {Ctl::LAB_Status, "Initalisierung Bootlader fehlgeschlagen!"},
    {Ctl::LAB_Status, "download Bootlader fehlgeschlagen!"},
    {Ctl::LAB_Status, "Datei konnte nicht geöffnet werden!"},
    {Ctl::LAB_Status, "Checksummenfehler in der Zieldatei"},
    {Ctl::LAB_Status, "Vergleiche Datei mit Flashinhalt..."},
    {Ctl::LAB_Status, "Fehler: Datei exisitert nicht"},
    {Ctl::LAB_Status, "Fehler beim Flash löschen"},
    {Ctl::LAB_Status, " Schnittstelle wird geöffnet..."},
    {Ctl::LAB_Status, " 1025/ 1025 Bytes im Puffer"},
    {Ctl::LAB_Status, "Zieldatei ist unvollständig"},
    {Ctl::LAB_Status, "Zieldatei ist zu groß"},
    {Ctl::LAB_Status, "Zieldatei ist leer"},
    {Ctl::LAB_Status, "Datei wird gespeichert..."},
    {Ctl::LAB_Status, "Datei nicht gespeichert!"},
    {Ctl::LAB_Status, "Datei gespeichert!"},
    {Ctl::LAB_Status, "Datei geöffnet"},
    {Ctl::LAB_Status, "Atmel-CPU einschalten"},
    {Ctl::LAB_Status, "Bootloader verlassen!"},
    {Ctl::LAB_Status, "Steuerung resettet!"},
    {Ctl::LAB_Status, "HC11-System resetten"},
    {Ctl::LAB_Status, "download Bootloader..."},
    {Ctl::LAB_Status, "prüfe Bootloader..."},
    {Ctl::LAB_Status, "Bootloader prüfen..."},
    {Ctl::LAB_Status, "prüfe Zieldatei..."},
    {Ctl::LAB_Status, "Fehler in Bootloader"},
    {Ctl::LAB_Status, "Bootloader Fehler!"},
    {Ctl::LAB_Status, "Flash Lesefehler!"},
    {Ctl::LAB_Status, "Flash-Typ wählen"},
    {Ctl::LAB_Status, "lösche Flash..."},
    {Ctl::LAB_Status, "Aktion abgebrochen!"},
    {Ctl::LAB_Status, "Aktion abgebrochen"},
    {Ctl::LAB_Status, "Fehler: TimeOut"},
    {Ctl::LAB_Status, "EEprom beschrieben"},
    {Ctl::LAB_Status, "EEprom gelöscht"},
    {Ctl::LAB_Status, ""},
    // A device type whose blocks cannot be transferred.
    {Ctl::LAB_Status, "Ungültige Blockgröße im Gerätetyp: -2147483648 Byte", true},
    {Ctl::LAB_Status,
     "Die Blöcke des Gerätetyps reichen bis 0x8000FFFE, der Speicher endet bei 0x100000", true},
    // The yellow panels: an AVR type's information, one line of a banner.
    {Ctl::LAB_Fileinfo, Device_Info},
    {Ctl::LAB_Bootloader, "BL_SIM-AVR V1.0"},
};

class Panels : public ::testing::Test {
 protected:
  Panels() {
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  }

  QLabel* Label(Ctl c) { return qobject_cast<QLabel*>(w.Widget(c)); }

  QApplication& app_ = App();  // before the window
  Main_Window w;
};

TEST_F(Panels, EveryFixedTextIsShownWhole) {
  const QFont status_font = Label(Ctl::LAB_Status)->font();
  const QString family = QFontInfo(status_font).family();
  std::cout << "status panel font: " << S(family) << ' ' << status_font.pointSizeF() << " pt"
            << (status_font.bold() ? " bold" : "")
            << "; yellow panels: " << S(QFontInfo(Label(Ctl::LAB_Fileinfo)->font()).family())
            << '\n';
  RecordProperty("panel_font", S(family));
  if (const char* expected = std::getenv("OST_EXPECT_PANEL_FONT")) {
    ASSERT_EQ(S(family), expected) << "the font configuration of this run did not take";
  }
  // In the widths the layout was drawn for, the texts keep the full size.
  const bool layout_widths = family == "Liberation Sans" || family == "Arial";

  for (const Panel_Text& t : Texts) {
    SCOPED_TRACE(std::string(Ctl_Name(t.panel)) + ": " + t.text);
    QLabel* l = Label(t.panel);
    const QFont own = l->font();
    const QRect place = l->geometry();
    w.Set_Text(t.panel, t.text);

    EXPECT_EQ(Cut(l), "") << "shown in " << S(QFontInfo(l->font()).family()) << ' '
                          << l->font().pointSizeF() << " pt";
    EXPECT_EQ(l->geometry(), place);
    if (layout_widths && !t.long_text) {
      EXPECT_EQ(l->font(), own);
    }
    w.Set_Text(t.panel, "");
    EXPECT_EQ(l->font(), own);
  }
}

TEST_F(Panels, AShortTextAfterALongOneHasTheFullSizeAgain) {
  QLabel* l = Label(Ctl::LAB_Status);
  const QFont own = l->font();
  w.Set_Text(Ctl::LAB_Status,
             "Die Blöcke des Gerätetyps reichen bis 0x8000FFFE, der Speicher endet bei 0x100000");
  EXPECT_LT(l->font().pointSizeF(), own.pointSizeF());
  EXPECT_EQ(Cut(l), "");
  w.Set_Text(Ctl::LAB_Status, "Fehler: TimeOut");
  EXPECT_EQ(l->font(), own);
  EXPECT_EQ(w.Text(Ctl::LAB_Status), "Fehler: TimeOut");
}

// The check itself sees what a panel hides: texts that the one-line
// bootloader panel cannot hold at any size it would shrink to.
TEST_F(Panels, TheCheckSeesACutText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a second line", "BL_SIM-AVR V1.0\r\n>"},
      {"a word wider than the panel", "Flashbausteinherstellertypauslesefehler"},
      {"words that wrap onto a second line", "Flash-Inhalt und Zieldatei sind unterschiedlich!"},
  };
  QLabel* l = Label(Ctl::LAB_Bootloader);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.Set_Text(Ctl::LAB_Bootloader, c.text);
    EXPECT_NE(Cut(l), "");
  }
}

}  // namespace
