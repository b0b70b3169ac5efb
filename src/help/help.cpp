/*
 * Holds the help windows' content as plain data and small rules: the information window's lines,
 * the start-up notice's texts, the two picture guides, and the arithmetic that places windows on
 * screen. Each guide is put together by its own builder from shared text pieces and a shared
 * options tab, and Guide_Of builds both once and returns the same objects on every later call. The
 * picture numbers inside the sections are only keys. Guide_Picture_Asset turns them into an SVG
 * name and Guide_Picture_Message into a click message, each per guide, so a number added to a
 * section needs entries in both.
 */
#include "help/help.h"

#include <map>

#include "settings/settings_store.h"

// --- information window ----------------------------------------------------------

const std::vector<Info_Line>& Info_Lines() {
  // Built on the first call and kept for the program's life, so the returned reference never
  // dangles. The order is part of the layout: the Qt window adds a gap before index 3 and before
  // index 9, so inserting or moving lines shifts those gaps.
  static const std::vector<Info_Line> Lines = {
      {"Flasher für HC11 - CPU - Module", false},   {"mit externem Flash-Speicher", false},
      {"Folgende Bereiche sind flashbar:", false},  {"0x0000 - 0x03FF (internes RAM)", true},
      {"0x0400 - 0x0DFF (externes FLASH)", false},  {"0x0E00 - 0x0FFF (internes EEPROM)", true},
      {"0x1000 - 0x105F (Register)", true},         {"0x1060 - 0x17FF (LCD-Display)", true},
      {"0x1800 - 0xFFFF (externes FLASH)", false},  {"Flasher für Atmel - CPU - Module", false},
      {"Folgende Bausteine sind flashbar:", false}, {"(Bootloader erforderlich)", false},
      {"AT Mega128, AT 90CAN128", false},           {"AT Mega88, AT Mega16", false},
  };
  return Lines;
}

// --- start-up notice ---------------------------------------------------------------

const char* const Notice_Title = "Benutzerinformation";
const char* const Notice_Help_Hint =
    "Bitte klicken Sie mit der Maus im Hauptfenster auf des Menü \"Hilfe\" um weitere "
    "Informationen zur Benutzung dieses Programms und des zugehörigen Flash-Adapters zu "
    "erhalten.";
const char* const Notice_Driver_Hint =
    "Wenn Sie zum Softwareupdate einen USB-Adapter erhalten haben, installieren Sie bitte - "
    "wenn noch nicht geschehen - VOR dem ersten Anschluß des USB-Adapters an den PC den "
    "zugehörigen Treiber. Diesen finden Sie unter dem Menüpunkt \"Hilfe\". Nach der "
    "Installation können Sie den USB Adapter an den PC anschließen.";
const char* const Notice_Check_Text = "dieses Fenster beim Starten anzeigen";
const char* const Ok_Text = "OK";

// The value written is a constant, so the box's checked state after the click plays no part; the
// key is show_info in section MISC.
void Check1_Click(Context& c) {
  // Ticking the box again does not bring the notice back: only an edit of
  // boot.ini does.
  Ini_Write(c, "MISC", "show_info", "0");
}

// --- picture guides ----------------------------------------------------------------

const char* const Guide_Setting_Message =
    "Bitte führen Sie die gewünschte Einstellung im Hauptfenster durch.";
const char* const Guide_Key_Press_Message =
    "Bitte führen Sie den  Tastendruck im Hauptfenster durch.";
const char* const Guide_Message_Title = "Information";

namespace {

// Texts that both guides share.
const char* const File_Choice =
    "Klicken Sie auf das Ordnersymbol neben dem Feld „Zieldatei:“ und wählen Sie im "
    "Dateiauswahldialog die Datei mit der neuen Software aus. Der Name der Datei erscheint "
    "danach im Feld.";
// Shared by step 4 of both guides; it speaks of steps 1 to 3, which both guides' Einstellungen
// tabs number the same way.
const char* const Write_Step =
    "Sind die Schritte 1 bis 3 vollständig ausgeführt, blinkt ein grüner Rahmen um die "
    "Schaltfläche „Steuerung mit neuer Software beschreiben“. Die Steuerung kann dann "
    "geflasht werden.\n"
    "Bitte lesen Sie vorher auch die Hinweise auf den anderen Registerkarten dieser Hilfe.";
// Used in both Update tabs, spliced between an opening and a closing sentence that differ per
// guide.
const char* const Causes =
    "- falsche Schnittstelle gewählt\n"
    "- Flasher-Adapter nicht korrekt angeschlossen\n"
    "- Steuerung nicht wieder mit Betriebsspannung versorgt";
// Shown beside picture 9 in both guides; both picture tables map 9 to the same panels asset.
const char* const Panels =
    "Das obere gelbe Feld rechts im Hauptfenster zeigt die Informationen, die in der "
    "Zieldatei enthalten sind (zum Beispiel Gerät und Softwarestand). Das Feld darunter "
    "zeigt den Namen des Bootloaders, der sich in der Steuerung gemeldet hat.\n"
    "Die grüne Statusanzeige zeigt den Zustand und den Fortschritt des aktuellen Vorgangs.";

// Returns a fresh vector on each call, so each guide holds its own copy of the options tab. Only
// the first section has a picture, 10, which both guides map to the options menu and answer with
// the setting message.
std::vector<Guide_Section> Option_Sections() {
  return {
      {"1. Menü Optionen:",
       "Im Menü „Optionen“ des Hauptfensters lassen sich die folgenden Einstellungen ein- und "
       "ausschalten. Eine eingeschaltete Option ist mit einem Haken markiert.",
       {10}},
      {"Schalter am Flashadapter aktiv:",
       "Ein Druck auf den Taster am Flashadapter startet den Flashvorgang, wenn die Schritte 1 "
       "bis 3 korrekt ausgeführt sind. Ist die Option nicht gesetzt, bleibt ein Druck auf den "
       "Taster ohne Wirkung.",
       {}},
      {"bei Neustart letztbenutze Zieldatei laden:",
       "Beim nächsten Start des Programms wird die zuletzt gewählte Zieldatei wieder "
       "vorgegeben.",
       {}},
      {"Bei Neustart letztbenutzten Flashtyp vorgeben:",
       "Beim nächsten Start des Programms wird der zuletzt gewählte Typ wieder vorgegeben.",
       {}},
      {"Zieldatei bei jedem Flashvorgang neu laden:",
       "Die Zieldatei wird vor jedem Flashvorgang neu eingelesen. Ohne diese Option bleibt die "
       "Datei nach dem ersten Laden im Speicher und wird nur dann neu eingelesen, wenn sich "
       "ihr Dateidatum geändert hat.",
       {}},
      {"nach dem Flashen EEprom löschen",
       "Nach dem Beschreiben des Flashbausteins wird der Datenspeicher (EEprom) der Steuerung "
       "gelöscht. Achtung: dabei können auch Abgleichwerte der Steuerung verloren gehen.",
       {}},
      {"Tool-Menü Passwort",
       "Hier kann über ein Passwort der Zugang zum Experten Modus freigeschaltet werden.",
       {}},
  };
}

// Gives four tabs in display order, and Make_Guide adds them to the tab widget in this vector
// order. Pictures used: 1, 2, 5, 3 and 4 in Einstellungen, 6 in Anschluß, 7, 8 and 9 in Update,
// and 10 in Optionen. Each has an entry in Hc11_Pictures.
Guide_Content Make_HC11() {
  Guide_Content g;
  g.title = "Hilfe Motorola HC11";
  // A section written with four values sets warning to true; with three it keeps the default
  // false.
  g.tabs.push_back(
      {"Einstellungen",
       {
           {"1. serielle Schnittstelle:",
            "Wählen Sie die serielle Schnittstelle des PCs, an die der Flash-Adapter "
            "angeschlossen ist. Schnittstellen, die an diesem PC nicht vorhanden sind, werden "
            "in der Liste nicht angezeigt.",
            {1}},
           {"2. Typ des Flashbausteins",
            "Wählen Sie den Typ, der auf dem Flashbaustein im Sockel B aufgedruckt ist. Der "
            "Eintrag in der Liste nennt zusammen mit dem Typ auch die Quarzfrequenz des "
            "Controllers.",
            {2}},
           {"",
            "Achtung: Steuerungen, deren Programmspeicher im Sockel A steckt, können mit "
            "diesem Programm nicht aktualisiert werden. Hier ist ein Update nur durch den "
            "Austausch des Bausteins möglich.",
            {5},
            true},
           {"3. Zieldatei auswählen:", File_Choice, {3}},
           {"4. Steuerung flashen:", Write_Step, {4}},
       }});
  g.tabs.push_back(
      {"Anschluß",
       {
           {"1. serieller Anschluß:",
            "Verbinden Sie den mitgelieferten Flash-Adapter mit einer freien seriellen "
            "Schnittstelle des PCs. Dazwischen darf ein 9-poliges Verlängerungskabel liegen, "
            "wenn es 1:1 beschaltet ist. Ein Zwischenstecker von 25 auf 9 Pole muss voll "
            "beschaltet sein.",
            {}},
           {"1. Anschluß an die CPU-Leiterplatte",
            "- Schalten Sie das Gerät aus und öffnen Sie es so weit, dass Sie die "
            "Steckerleiste am Rand der CPU-Leiterplatte erreichen.\n"
            "- Stecken Sie das Flachbandkabel des Adapters so auf, dass die rot markierte "
            "Seite des Kabels an der Markierung „PIN1 BDM“ liegt.\n"
            "- Ziehen Sie ein Kabel, das auf dem mit (*) markierten Stecker steckt, ab.\n"
            "- Schalten Sie die Betriebsspannung ein.\n"
            "Nach dem Update entfernen Sie den Adapter, stecken das abgezogene Kabel wieder "
            "auf und bauen das Gerät wieder zusammen.",
            {6}},
       }});
  // The second section starts with an explicit std::string because adding a string literal and the
  // const char* Causes directly would add two pointers, which does not compile.
  g.tabs.push_back(
      {"Update",
       {
           {"1. Flashvorgang starten:",
            "Starten Sie den Flashvorgang mit der Schaltfläche „Steuerung mit neuer Software "
            "beschreiben“. Das Programm lädt zuerst den Bootloader in die Steuerung und "
            "beschreibt danach den Flashbaustein.",
            {7}},
           {"",
            std::string("Erscheint in der Statusanzeige nur der Text „HC11-System resetten“, "
                        "kann das folgende Ursachen haben:\n") +
                Causes +
                "\nBitte prüfen Sie dann Ihre Einstellungen und alle Verbindungen und "
                "starten Sie den Vorgang erneut.",
            {8}},
           {"",
            "Das Laden des Bootloaders ist zeitkritisch. Schließen Sie vor dem Flashen alle "
            "anderen Programme und arbeiten Sie während des Vorgangs nicht am PC. Auf sehr "
            "alten PCs kann der Vorgang fehlschlagen.",
            {},
            true},
           {"",
            "Treten beim Löschen des Flashbausteins Fehler auf oder erscheint die Meldung "
            "„Fehler Timeout“, prüfen Sie bitte den in Schritt 2 gewählten Typ des "
            "Flashbausteins und wiederholen Sie den Vorgang.",
            {}},
           {"", Panels, {9}},
       }});
  g.tabs.push_back({"Optionen", Option_Sections()});
  return g;
}

// Uses the same step headings as the HC11 guide but other picture keys. The file choice is 5, step
// 4 is 4, and the flash start is 3, and there is no 6 or 7. Avr_Pictures maps 3 and 4 to the
// write-button screenshot and 5 to the file screenshot, so the numbers say nothing about order.
Guide_Content Make_AVR() {
  Guide_Content g;
  g.title = "Hilfe Atmel AVR";
  g.tabs.push_back(
      {"Einstellungen",
       {
           {"1. serielle Schnittstelle:",
            "Wählen Sie die serielle Schnittstelle des PCs, an die die Steuerung angeschlossen "
            "ist.",
            {1}},
           {"2.Atmel-CPU-Typ:",
            "Wählen Sie den Typ des Atmel-Controllers. Der Eintrag nennt auch die "
            "Übertragungsgeschwindigkeit; sie hängt vom Bootloader ab, der sich bereits im "
            "Controller befindet. Fragen Sie im Zweifel bei dem nach, der Ihnen das Update "
            "zur Verfügung gestellt hat.",
            {2}},
           {"3. Zieldatei auswählen:", File_Choice, {5}},
           {"4. Steuerung flashen:", Write_Step, {4}},
       }});
  g.tabs.push_back(
      {"Anschluß",
       {
           {"",
            "Die folgenden Hinweise gelten nur, wenn an Ihrem Gerät noch keine serielle "
            "Schnittstelle nach außen geführt ist.",
            {},
            true},
           {"1. serieller Anschluß:",
            "Verbinden Sie die serielle Schnittstelle des PCs mit der seriellen Schnittstelle "
            "der Steuerung. Ein passender Adapter wird normalerweise mitgeliefert. Ein "
            "Zwischenstecker von 25 auf 9 Pole muss voll beschaltet sein.",
            {}},
           {"2. Anschluß an die CPU-Leiterplatte",
            "- Schalten Sie das Gerät aus und öffnen Sie es so weit, dass Sie die 10-polige "
            "Stiftleiste auf der Rückseite der CPU-Leiterplatte erreichen.\n"
            "- Stecken Sie den Sub-D-Adapter so auf, dass die rot markierte Seite des Kabels "
            "zur Mitte der Leiterplatte zeigt. Ein Kabel, das dort bereits steckt (zum "
            "Beispiel das eines internen Modems), ziehen Sie vorher ab.\n"
            "- Drücken Sie die Schaltfläche „Steuerung mit neuer Software beschreiben“ und "
            "schalten Sie die Betriebsspannung ein, sobald die Statusanzeige dazu auffordert.\n"
            "Nach dem Update stellen Sie den ursprünglichen Zustand wieder her und bauen das "
            "Gerät wieder zusammen.",
            {}},
           {"3. Anschluß an andere Steuerungen",
            "Besitzer von Quorvin-Geräten ohne Standard-CPU-Leiterplatte wenden sich bitte an "
            "ihren technischen Ansprechpartner bei Quorvin.",
            {}},
       }});
  g.tabs.push_back(
      {"Update",
       {
           {"1. Flashvorgang starten:",
            "Starten Sie den Flashvorgang mit der Schaltfläche „Steuerung mit neuer Software "
            "beschreiben“. Das Programm aktiviert zuerst den Bootloader der Steuerung und "
            "beschreibt danach den Flashspeicher.",
            {3}},
           {"",
            std::string("Lässt sich der Bootloader nicht aktivieren, kann das folgende "
                        "Ursachen haben:\n") +
                Causes +
                "\nBitte prüfen Sie dann Ihre Einstellungen, das serielle Kabel und das "
                "Gerät und starten Sie den Vorgang erneut.",
            {8}},
           {"",
            "Zum Aktivieren des Bootloaders kann ein Reset der Steuerung nötig sein: schalten "
            "Sie die Betriebsspannung aus und wieder ein, wenn die Statusanzeige dazu "
            "auffordert. Auf sehr alten PCs kann der Vorgang fehlschlagen.",
            {},
            true},
           {"",
            "Treten beim Löschen oder Programmieren Fehler auf oder erscheint die Meldung "
            "„Fehler Timeout“, prüfen Sie bitte den in Schritt 2 gewählten CPU-Typ und "
            "wiederholen Sie den Vorgang.",
            {}},
           {"", Panels, {9}},
       }});
  g.tabs.push_back({"Optionen", Option_Sections()});
  return g;
}

}  // namespace

// Both statics are initialised on the first call whichever guide is asked for, since control
// passes both declarations. Any value other than Guide::HC11 yields the AVR guide.
const Guide_Content& Guide_Of(Guide g) {
  static const Guide_Content Hc11 = Make_HC11();
  static const Guide_Content Avr = Make_AVR();
  return g == Guide::HC11 ? Hc11 : Avr;
}

// Example: Guide::AVR with picture 3 finds "step4_write.svg". Guide::AVR with picture 6 has no
// entry and returns an empty string.
std::string Guide_Picture_Asset(Guide g, int picture) {
  // Both guides show the same screenshots of the main window's steps; the
  // 68HC11 guide adds the two wiring pictures, each guide its own status
  // panel.
  static const std::map<int, const char*> Hc11_Pictures = {
      {1, "step1_port.svg"},    {2, "step2_type.svg"},   {3, "step3_file.svg"},
      {4, "step4_write.svg"},   {5, "hc11_sockets.svg"}, {6, "hc11_cable.svg"},
      {7, "step4_write.svg"},   {8, "status_hc11.svg"},  {9, "panels.svg"},
      {10, "options_menu.svg"},
  };
  static const std::map<int, const char*> Avr_Pictures = {
      {1, "step1_port.svg"},  {2, "step2_type.svg"},    {3, "step4_write.svg"},
      {4, "step4_write.svg"}, {5, "step3_file.svg"},    {8, "status_avr.svg"},
      {9, "panels.svg"},      {10, "options_menu.svg"},
  };
  // As in Guide_Of, anything but HC11 selects the AVR table.
  const auto& table = g == Guide::HC11 ? Hc11_Pictures : Avr_Pictures;
  const auto it = table.find(picture);
  return it == table.end() ? std::string() : std::string(it->second);
}

// Also decides whether a picture is clickable. The Qt tab builder gives a picture a pointing
// cursor and a click handler only when this returns non-null. For HC11, pictures 5, 6, 8 and 9
// return nullptr.
const char* Guide_Picture_Message(Guide g, int picture) {
  if (g == Guide::HC11) {
    switch (picture) {
      case 1:
      case 2:
      case 3:
      case 10: return Guide_Setting_Message;
      case 4:
      case 7: return Guide_Key_Press_Message;
      default: return nullptr;  // the photos and the panels
    }
  }
  // Reached for the AVR guide. Here 3 and 4 both show the write button, and 5 is the file choice,
  // so all ask for a setting; 8 and 9 return nullptr.
  switch (picture) {
    // The AVR guide asks for a setting also on its write-button pictures.
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 10: return Guide_Setting_Message;
    default: return nullptr;
  }
}

// --- placement -----------------------------------------------------------------------

Point Centred(int screen_width, int screen_height, int width, int height) {
  // Integer division truncates. Example: screen 1024, window 367 gives (1024 - 367) / 2 = 328. A
  // window wider than the screen gives a negative offset, e.g. 1100 on 1024 gives -38.
  return Point{(screen_width - width) / 2, (screen_height - height) / 2};
}

Guide_Placement Place_Guide(int screen_width, int guide_width, int main_width, int margin) {
  Guide_Placement p;
  // The guide's right frame edge sits margin from the screen's right edge. Example: screen 1920,
  // guide 680, margin 7 puts the guide at left 1233, top 7.
  p.guide = Point{screen_width - guide_width - margin, margin};
  // The left edge at which the main window's right edge meets the guide's left edge, with no gap.
  // Continuing the example with main width 800: 1920 - 680 - 7 - 800 = 433.
  const int x = screen_width - guide_width - margin - main_width;
  // With main width 1300 the same sum is -67, so the main window goes to left 7. It then always
  // overlaps the guide, since margin + main_width exceeds the guide's left edge whenever x is
  // negative.
  p.main_left = x >= 0 ? x : margin;
  return p;
}
