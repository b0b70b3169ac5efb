#include "mainwindow/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSvgRenderer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>

#include "core/qt/fonts.h"
#include "core/qt/qt_text.h"
#include "core/qt/twips.h"
#include "core/text.h"
#include "mainwindow/qt/controls.h"

// Resources of a static library must be registered by name, outside any
// namespace.
static void Register_Pictures() { Q_INIT_RESOURCE(main_window); }

namespace {

// The Windows system colour "window frame" this layout was drawn with, the
// background of the three panels.
const QColor Window_Frame(0, 0, 0);
const QColor Step_Red(255, 0, 0);
const QColor Status_Green(0, 192, 0);
const QColor Panel_Yellow(255, 255, 0);
const QColor Frame_Green(0, 255, 0);

// Text boxes, lists and the port box end a text at its first NUL, as the
// platform's controls did (a value read from boot.ini carries NULs behind it).
QString Box_Text(const std::string& s) { return To_QString(s.substr(0, s.find('\0'))); }

QColor To_Color(Rgb c) { return QColor(c.r, c.g, c.b); }
Rgb To_Rgb(const QColor& c) {
  return Rgb{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
             static_cast<std::uint8_t>(c.blue())};
}

// What a label shows of a text: up to its first NUL (the platform's labels
// ended there too), with CR LF and lone CRs as line breaks.
QString Shown_Text(const std::string& text) {
  std::string shown = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < shown.size() && shown[i + 1] == '\n') ++i;
    } else {
      out.push_back(shown[i]);
    }
  }
  return To_QString(out);
}

// The fonts of the Windows desktop this layout was drawn for first, then
// look-alikes that Linux desktops carry.
QFont Sans_Font(double points, bool bold) {
  return Make_Font({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                    "Helvetica", "Nimbus Sans", "DejaVu Sans"},
                   points, bold, QFont::SansSerif);
}
// The three panels were laid out for a narrow sans serif; Liberation Sans
// (Debian's fonts-liberation2) and Arial share its widths closely enough
// that the status texts keep their lines. DejaVu Sans, the usual Linux
// default, is wider: there a panel shows a long text smaller (Fit_Font).
QFont Panel_Font(double points, bool bold) {
  return Make_Font({"Liberation Sans", "Arial", "MS Sans Serif", "Microsoft Sans Serif",
                    "Helvetica", "Nimbus Sans", "DejaVu Sans"},
                   points, bold, QFont::SansSerif);
}
QFont Arial_Font(double points, bool bold) {
  return Make_Font({"Arial", "Liberation Sans", "Helvetica", "Nimbus Sans", "DejaVu Sans"}, points,
                   bold, QFont::SansSerif);
}
// Between a panel's frame and the top of its text, in pixels.
constexpr int Panel_Indent = 2;
// A text that needs more room than its panel has is shown smaller, in
// steps of this size, but not below the floor.
constexpr double Fit_Step_Points = 0.5;
constexpr double Fit_Floor_Points = 6.0;

// Whether the panel's text, laid out as the label lays it out (wrapped at
// word boundaries, centred, from the top below the indent), fits the panel
// in the given font: no line wider and no more lines than the panel holds.
bool Text_Fits(const QLabel* l, const QFont& font) {
  const int m = l->margin();
  const QRect room = l->contentsRect().adjusted(m, m + std::max(l->indent(), 0), -m, -m);
  const int flags = static_cast<int>(l->alignment()) | Qt::TextWordWrap;
  const QRect need = QFontMetrics(font, l).boundingRect(room, flags, l->text());
  return need.width() <= room.width() && need.height() <= room.height();
}

// The panel's own font when the text fits in it, else the largest smaller
// size of the same font, down to the floor, that fits. A text that fits in
// none (a long header of an image, a banner with the prompt behind it) keeps
// the own size: its beginning is then at least easy to read. The panel
// keeps its place and size.
void Fit_Font(QLabel* l, const QFont& own) {
  QFont font = own;
  for (double points = own.pointSizeF(); points >= Fit_Floor_Points; points -= Fit_Step_Points) {
    font.setPointSizeF(points);
    if (Text_Fits(l, font)) {
      l->setFont(font);
      return;
    }
  }
  l->setFont(own);
}

QIcon Picture(const char* name, int size) {
  QSvgRenderer svg(QStringLiteral(":/pictures/") + QLatin1String(name));
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap pm(QSize(size, size) * ratio);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(ratio);
    QPainter p(&pm);
    svg.render(&p, QRectF(0, 0, size, size));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

void Set_Text_Color(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    pal.setColor(QPalette::Active, role, c);
    pal.setColor(QPalette::Inactive, role, c);
  }
  w->setPalette(pal);
}

}  // namespace

bool Install_German_Translation() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  auto* german = new QTranslator(app);
  if (!german->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete german;
    return false;
  }
  QCoreApplication::installTranslator(german);
  return true;
}

QStringList Dialog_Filters(const std::string& filter) {
  QStringList parts = To_QString(filter).split(u'|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(u';')) {
      const QString t = p.trimmed();
      if (!t.isEmpty()) patterns.push_back(t);
    }
    if (patterns.isEmpty()) continue;
    out.push_back(description + QStringLiteral(" (") + patterns.join(u' ') + u')');
  }
  return out;
}

Main_Window::Main_Window(QWidget* parent) : QMainWindow(parent) {
  Register_Pictures();
  // A fixed single border without a maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(Picture("pc.svg", 32));
  setFont(Sans_Font(8.25, false));

  Build_Controls();
  Build_Menus();
  Wire_Controls();
  Set_Tab_Order();
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  timer_.setInterval(250);
  connect(&timer_, &QTimer::timeout, this, &Main_Window::Timer_Tick);
}

Main_Window::~Main_Window() = default;

void Main_Window::Build_Controls() {
  auto* area = new QWidget(this);
  area->setFixedSize(Twips(0, 0, 6180, 4305).size());
  setCentralWidget(area);

  auto place = [&](Ctl c, QWidget* w, QRect r) {
    w->setObjectName(QLatin1String(Ctl_Name(c)));
    w->setGeometry(r);
    widgets_[static_cast<std::size_t>(c)] = w;
  };
  auto label = [&](Ctl c, const char* caption, QRect r) {
    auto* l = new QLabel(area);
    l->setTextFormat(Qt::PlainText);
    l->setText(To_QString(caption));
    label_texts_[c] = caption;
    place(c, l, r);
    return l;
  };
  auto step = [&](Ctl c, const char* caption, QRect r) {
    QLabel* l = label(c, caption, r);
    l->setFont(Arial_Font(15.75, true));
    Set_Text_Color(l, Step_Red);
    colors_[c] = To_Rgb(Step_Red);
  };
  auto panel = [&](Ctl c, const char* tip, QRect r, const QFont& font, QColor color) {
    QLabel* l = label(c, "", r);
    l->setToolTip(To_QString(tip));
    l->setWordWrap(true);
    // Centred across, from the top down, as the layout was drawn.
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setLineWidth(1);
    // A fixed indent: the label's own default grows with the font and
    // would take a line's worth of room from the small panels.
    l->setIndent(Panel_Indent);
    l->setFont(font);
    panel_fonts_[c] = font;
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, Window_Frame);
    l->setPalette(pal);
    Set_Text_Color(l, color);
    colors_[c] = To_Rgb(color);
  };
  auto combo = [&](Ctl c, const char* tip, QRect r) {
    auto* cb = new QComboBox(area);
    cb->setEditable(true);
    cb->setInsertPolicy(QComboBox::NoInsert);
    cb->setCompleter(nullptr);
    cb->setEditText(To_QString("bitte wählen..."));
    // The box is narrower than its first text: show its beginning.
    if (QLineEdit* e = cb->lineEdit()) e->setCursorPosition(0);
    cb->setToolTip(To_QString(tip));
    place(c, cb, r);
    return cb;
  };
  auto button = [&](Ctl c, const char* caption, const char* tip, QRect r, const char* picture,
                    int size) {
    auto* b = new Picture_Button(area);
    b->setText(To_QString(caption));
    b->setToolTip(To_QString(tip));
    b->setIcon(Picture(picture, size));
    b->setIconSize(QSize(size, size));
    place(c, b, r);
    return b;
  };

  // Step 1: the port.
  step(Ctl::LAB_Nr1, "1.", Twips(0, 360, 375, 375));
  label(Ctl::LAB_COMPORT, "Schnittstelle", Twips(360, 120, 1455, 255));
  combo(Ctl::CMB_COMPORT, "serielle Schnittstelle auswählen", Twips(360, 360, 1335, 315));
  button(Ctl::CMD_RESCAN, "COM Ports", "Schnittstellenanzeige aktualisieren ",
         Twips(1800, 120, 975, 735), "serial_plug.svg", 32);
  button(Ctl::CMD_USB, "FTDI USB", "FTDI USB Verbindungen suchen", Twips(2760, 120, 975, 735),
         "usb_stick.svg", 32);

  // Step 2: the device type.
  step(Ctl::LAB_Nr2, "2.", Twips(0, 1200, 375, 375));
  label(Ctl::LAB_Flashtyp, "HC11-Flashbaustein / Atmel-CPU-Typ", Twips(360, 960, 3315, 195));
  combo(Ctl::CMB_Flashtyp, "hier den Flashtyp gemäß dem Aufdruck auf dem Chip auswählen",
        Twips(360, 1200, 3375, 330))
      ->setFont(Courier_Font(8.25));

  // Step 3: the target file.
  step(Ctl::LAB_Nr3, "3.", Twips(0, 1800, 375, 375));
  label(Ctl::LAB_Flashfile, "Zieldatei:", Twips(360, 1560, 1515, 195));
  auto* file = new Focus_Line_Edit(area);
  file->setToolTip(To_QString("Name der Zieldatei"));
  place(Ctl::TXT_Flashfile, file, Twips(360, 1800, 2895, 315));
  button(Ctl::BUT_FileOpen, "", "öffnet den Dateiauswahldialog", Twips(3240, 1680, 495, 495),
         "folder.svg", 16);

  panel(Ctl::LAB_Status, "zeigt Informationen zum aktuellen Vorgang", Twips(360, 2160, 3375, 675),
        Panel_Font(12, true), Status_Green);
  auto* progress = new QProgressBar(area);
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setToolTip(To_QString("zeigt den Fortschritt des aktuellen Vorgangs"));
  place(Ctl::ProgressBar1, progress, Twips(360, 2880, 3375, 255));

  // Step 4: the write button, the break button over it, and the blinking
  // frame behind it.
  step(Ctl::LAB_Nr4, "4.", Twips(0, 3240, 375, 375));
  auto* frame = new Shape_Frame(Frame_Green, area);
  place(Ctl::SHP_Flashbutton, frame, Twips(300, 3180, 3495, 1050));
  frame->hide();
  colors_[Ctl::SHP_Flashbutton] = To_Rgb(Frame_Green);
  button(Ctl::BUT_Flash, "Steuerung mit neuer Software beschreiben", "startet den Flashvorgang",
         Twips(360, 3240, 3375, 930), "pencil.svg", 32);
  button(Ctl::BUT_Break, "aktuellen Vorgang abbrechen", "bricht den aktuellen Vorgang ab",
         Twips(360, 3240, 3375, 930), "stop.svg", 32)
      ->hide();

  // The right half.
  panel(Ctl::LAB_Fileinfo, "zeigt Informationen zur Zieldatei", Twips(3840, 120, 2295, 2715),
        Panel_Font(8.25, true), Panel_Yellow);
  panel(Ctl::LAB_Bootloader, "zeigt Informationen zum Bootlader", Twips(3840, 2880, 2295, 270),
        Panel_Font(8.25, true), Panel_Yellow);
  button(Ctl::BUT_Info, "Information", "zeigt Informationen zum Programm",
         Twips(3840, 3240, 1095, 930), "info.svg", 32);
  button(Ctl::BUT_End, "Beenden", "Beendet das Programm", Twips(5040, 3240, 1095, 930), "cross.svg",
         32);

  // The loader-name store lies below the client area and stays hidden.
  auto* loader = new QLineEdit(area);
  place(Ctl::TXT_Bootloader, loader, Twips(1200, 4560, 2655, 315));
  loader->hide();
}

void Main_Window::Build_Menus() {
  struct Item {
    Ctl c;  // Ctl::Count_: a separator line
    const char* caption;
    const char* separator_name;
  };
  auto build = [&](Ctl menu_name, const char* title, std::initializer_list<Item> items,
                   bool ticks) {
    QMenu* menu = menuBar()->addMenu(To_QString(title));
    menu->setObjectName(QLatin1String(Ctl_Name(menu_name)));
    menu->menuAction()->setObjectName(QLatin1String(Ctl_Name(menu_name)));
    menus_[static_cast<std::size_t>(menu_name)] = menu;
    actions_[static_cast<std::size_t>(menu_name)] = menu->menuAction();
    for (const Item& item : items) {
      if (item.c == Ctl::Count_) {
        menu->addSeparator()->setObjectName(QLatin1String(item.separator_name));
        continue;
      }
      QAction* a = menu->addAction(To_QString(item.caption));
      a->setObjectName(QLatin1String(Ctl_Name(item.c)));
      if (ticks && item.c != Ctl::mnu_password) a->setCheckable(true);
      actions_[static_cast<std::size_t>(item.c)] = a;
    }
  };
  constexpr Ctl Separator = Ctl::Count_;
  build(Ctl::MNU_Tools, "&Tools",
        {{Ctl::MNU_ID, "Flashbaustein Hersteller / Typ auslesen", nullptr},
         {Ctl::MNU_Flash_Read, "Flashbaustein auslesen", nullptr},
         {Ctl::MNU_Flash_Write, "Flashbaustein beschreiben", nullptr},
         {Ctl::MNU_Flash_Compare, "Flashbaustein mit Zieldatei vergleichen", nullptr},
         {Separator, nullptr, "MNU_leer2"},
         {Ctl::MNU_EEprom_Read, "EEprom auslesen", nullptr},
         {Ctl::MNU_EEprom_Write, "EEprom beschreiben", nullptr},
         {Ctl::MNU_EEprom_Clear, "EEprom löschen", nullptr},
         {Separator, nullptr, "MNU_leer3"},
         {Ctl::MNU_Reset, "Steuerung in Normalbetrieb setzen", nullptr},
         {Separator, nullptr, "MNU_leer4"},
         {Ctl::MNU_Checksum, "Checksumme der Zieldatei bestimmen", nullptr}},
        false);
  build(Ctl::mnu_option, "&Optionen",
        {{Ctl::MNU_Switch, "Schalter am Flashadapter aktiv", nullptr},
         {Separator, nullptr, "MNU_leer1"},
         {Ctl::MNU_Startload, "bei Neustart letztbenutzte Zieldatei laden", nullptr},
         {Ctl::MNU_Flash, "bei Neustart letztbenutzten Flashtyp vorgeben", nullptr},
         {Separator, nullptr, "MNU_leer8"},
         {Ctl::MNU_Flashrelaod, "Zieldatei bei jedem Flashvorgang neu laden", nullptr},
         {Ctl::MNU_EE_Erase_Flag, "nach dem Flashen EEprom löschen", nullptr},
         {Ctl::MNU_Compare_After_Write, "nach dem Flashen vergleichen", nullptr},
         {Separator, nullptr, "MNU_leer5"},
         {Ctl::mnu_password, "Tool-Menü Passwort", nullptr}},
        true);
  build(Ctl::MNU_Help, "&Hilfe",
        {{Ctl::MNU_Help_AVR, "Bedienung Atmel AVR", nullptr},
         {Ctl::MNU_Help_Bed, "Bedienung Motorola HC11", nullptr},
         {Separator, nullptr, "MNU_leer6"},
         {Ctl::mnu_create_batch, "&Kommandozeilenaufruf generieren", nullptr},
         {Separator, nullptr, "MNU_leer9"},
         {Ctl::mnu_install_usb_driver, "FTDI USB Treiber installieren", nullptr},
         {Ctl::mnu_ftdi_info, "FTDI Treiber Infos", nullptr},
         {Separator, nullptr, "MNU_leer7"},
         {Ctl::MNU_Help_His, "Versions-History", nullptr}},
        false);
}

void Main_Window::Wire_Controls() {
  using H = std::function<void()> Window_Handlers::*;
  auto click = [&](Ctl c, H h) {
    auto* b = qobject_cast<QPushButton*>(Widget(c));
    connect(b, &QPushButton::clicked, this, [this, h] { Raise(h); });
  };
  click(Ctl::CMD_RESCAN, &Window_Handlers::CMD_RESCAN_Click);
  click(Ctl::CMD_USB, &Window_Handlers::CMD_USB_Click);
  click(Ctl::BUT_FileOpen, &Window_Handlers::BUT_FileOpen_Click);
  click(Ctl::BUT_Flash, &Window_Handlers::BUT_Flash_Click);
  click(Ctl::BUT_Break, &Window_Handlers::BUT_Break_Click);
  click(Ctl::BUT_Info, &Window_Handlers::BUT_Info_Click);
  click(Ctl::BUT_End, &Window_Handlers::BUT_End_Click);

  // A pick of the user; a list position set by the program raises the same
  // handler through Set_List_Index.
  connect(Combo(Ctl::CMB_COMPORT), &QComboBox::activated, this,
          [this] { Raise(&Window_Handlers::CMB_COMPORT_Click); });
  connect(Combo(Ctl::CMB_Flashtyp), &QComboBox::activated, this,
          [this] { Raise(&Window_Handlers::CMB_Flashtyp_Click); });

  auto* file = static_cast<Focus_Line_Edit*>(Widget(Ctl::TXT_Flashfile));
  // Every change of the text, typed or set by the program.
  connect(file, &QLineEdit::textChanged, this,
          [this] { Raise(&Window_Handlers::TXT_Flashfile_Change); });
  file->on_focus_in = [this] { Raise(&Window_Handlers::TXT_Flashfile_GotFocus); };
  // What the user types replaces the bytes the program put there.
  for (const Ctl box : {Ctl::TXT_Flashfile, Ctl::TXT_Bootloader}) {
    if (auto* e = qobject_cast<QLineEdit*>(Widget(box))) {
      connect(e, &QLineEdit::textEdited, this, [this, box] { box_bytes_.erase(box); });
    }
  }

  const std::pair<Ctl, H> items[] = {
      {Ctl::MNU_ID, &Window_Handlers::MNU_ID_Click},
      {Ctl::MNU_Flash_Read, &Window_Handlers::MNU_Flash_Read_Click},
      {Ctl::MNU_Flash_Write, &Window_Handlers::MNU_Flash_Write_Click},
      {Ctl::MNU_Flash_Compare, &Window_Handlers::MNU_Flash_Compare_Click},
      {Ctl::MNU_EEprom_Read, &Window_Handlers::MNU_EEprom_Read_Click},
      {Ctl::MNU_EEprom_Write, &Window_Handlers::MNU_EEprom_Write_Click},
      {Ctl::MNU_EEprom_Clear, &Window_Handlers::MNU_EEprom_Clear_Click},
      {Ctl::MNU_Reset, &Window_Handlers::MNU_Reset_Click},
      {Ctl::MNU_Checksum, &Window_Handlers::MNU_Checksum_Click},
      {Ctl::MNU_Switch, &Window_Handlers::MNU_Switch_Click},
      {Ctl::MNU_Startload, &Window_Handlers::MNU_Startload_Click},
      {Ctl::MNU_Flash, &Window_Handlers::MNU_Flash_Click},
      {Ctl::MNU_Flashrelaod, &Window_Handlers::MNU_Flashrelaod_Click},
      {Ctl::MNU_EE_Erase_Flag, &Window_Handlers::MNU_EE_Erase_Flag_Click},
      {Ctl::MNU_Compare_After_Write, &Window_Handlers::MNU_Compare_After_Write_Click},
      {Ctl::mnu_password, &Window_Handlers::mnu_password_Click},
      {Ctl::MNU_Help_AVR, &Window_Handlers::MNU_Help_AVR_Click},
      {Ctl::MNU_Help_Bed, &Window_Handlers::MNU_Help_Bed_Click},
      {Ctl::mnu_create_batch, &Window_Handlers::mnu_create_batch_Click},
      {Ctl::mnu_install_usb_driver, &Window_Handlers::mnu_install_usb_driver_Click},
      {Ctl::mnu_ftdi_info, &Window_Handlers::mnu_ftdi_info_Click},
      {Ctl::MNU_Help_His, &Window_Handlers::MNU_Help_His_Click},
  };
  for (const auto& [c, h] : items) {
    QAction* a = Action(c);
    connect(a, &QAction::triggered, this, [this, a, h = h] {
      // The tick belongs to the handler, which sets it from boot.ini; undo
      // the toggle Qt made on the click.
      if (a->isCheckable()) {
        const QSignalBlocker block(a);
        a->setChecked(!a->isChecked());
      }
      Raise(h);
    });
  }
}

void Main_Window::Set_Tab_Order() {
  // Only these take the focus; the write button holds it when the window
  // opens.
  const Ctl order[] = {Ctl::BUT_Flash,   Ctl::TXT_Flashfile, Ctl::CMB_Flashtyp, Ctl::TXT_Bootloader,
                       Ctl::BUT_Break,   Ctl::BUT_Info,      Ctl::BUT_End,      Ctl::BUT_FileOpen,
                       Ctl::CMB_COMPORT, Ctl::CMD_USB,       Ctl::CMD_RESCAN};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    setTabOrder(Widget(order[i]), Widget(order[i + 1]));
  }
  for (Ctl c : {Ctl::LAB_Nr1, Ctl::LAB_Nr2, Ctl::LAB_Nr3, Ctl::LAB_Nr4, Ctl::LAB_COMPORT,
                Ctl::LAB_Flashtyp, Ctl::LAB_Flashfile, Ctl::LAB_Status, Ctl::LAB_Fileinfo,
                Ctl::LAB_Bootloader, Ctl::ProgressBar1, Ctl::SHP_Flashbutton}) {
    Widget(c)->setFocusPolicy(Qt::NoFocus);
  }
  Widget(Ctl::BUT_Flash)->setFocus();
}

// --- events ---------------------------------------------------------------

void Main_Window::Raise(std::function<void()> Window_Handlers::*handler) {
  // A copy: the handler may run for long and replace the table meanwhile.
  const std::function<void()> f = handlers_.*handler;
  if (f) f();
}

void Main_Window::Later(std::function<void()> Window_Handlers::*handler) {
  QTimer::singleShot(0, this, [this, handler] {
    if (!ended_) Raise(handler);
  });
}

void Main_Window::Load() { Raise(&Window_Handlers::Form_Load); }

void Main_Window::First_Activation() {
  if (activated_ || ended_) return;
  activated_ = true;
  Raise(&Window_Handlers::Form_Activate);
}

void Main_Window::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Without a window manager a window may never become active; the first
  // activation then counts from the first show.
  if (!activated_) QTimer::singleShot(0, this, [this] { First_Activation(); });
}

void Main_Window::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activated_) {
    QTimer::singleShot(0, this, [this] { First_Activation(); });
  }
}

void Main_Window::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  if (!painted_) {
    painted_ = true;
    Later(&Window_Handlers::Form_Paint);
  }
}

void Main_Window::closeEvent(QCloseEvent* event) {
  if (!ended_) {
    if (handlers_.Form_Unload) {
      Raise(&Window_Handlers::Form_Unload);
    } else {
      End_Program();
    }
  }
  if (ended_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void Main_Window::Timer_Tick() {
  // Behind an open message box or dialog the tick waits: it would stack up
  // messages of its own or start a write job behind the box.
  if (QApplication::activeModalWidget() != nullptr) return;
  Raise(&Window_Handlers::Timer1_Timer);
}

void Main_Window::Start_Timer() { timer_.start(); }

void Main_Window::Stop_Timer() { timer_.stop(); }

void Main_Window::Centre_On_Screen() {
  QScreen* s = screen();
  if (s == nullptr) s = QGuiApplication::primaryScreen();
  if (s == nullptr) return;
  adjustSize();
  QRect frame = frameGeometry();
  frame.moveCenter(s->availableGeometry().center());
  move(frame.topLeft());
}

// --- names ----------------------------------------------------------------

QWidget* Main_Window::Widget(Ctl c) const {
  const auto i = static_cast<std::size_t>(c);
  return i < widgets_.size() ? widgets_[i] : nullptr;
}

QAction* Main_Window::Action(Ctl c) const {
  const auto i = static_cast<std::size_t>(c);
  return i < actions_.size() ? actions_[i] : nullptr;
}

QMenu* Main_Window::Menu(Ctl c) const {
  const auto i = static_cast<std::size_t>(c);
  return i < menus_.size() ? menus_[i] : nullptr;
}

QComboBox* Main_Window::Combo(Ctl c) const { return qobject_cast<QComboBox*>(Widget(c)); }

QLabel* Main_Window::Label(Ctl c) const { return qobject_cast<QLabel*>(Widget(c)); }

// --- Window -----------------------------------------------------------------

void Main_Window::Set_Text(Ctl c, const std::string& text) {
  if (QLabel* l = Label(c)) {
    label_texts_[c] = text;
    l->setText(Shown_Text(text));
    // What a panel says must be read in full: the result of an operation
    // often stands on the status panel's last line.
    const auto own = panel_fonts_.find(c);
    if (own != panel_fonts_.end()) Fit_Font(l, own->second);
  } else if (QComboBox* cb = Combo(c)) {
    // A text equal to an entry selects it, as in a Windows drop-down box.
    const QString t = Box_Text(text);
    const QSignalBlocker block(cb);
    cb->setCurrentIndex(cb->findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive));
    cb->setEditText(t);
    // A long name shows from its beginning.
    if (QLineEdit* e = cb->lineEdit()) e->setCursorPosition(0);
  } else if (auto* e = qobject_cast<QLineEdit*>(Widget(c))) {
    Set_Box_Text(c, e, text);
  } else if (auto* b = qobject_cast<QPushButton*>(Widget(c))) {
    b->setText(To_QString(text));
  } else if (QMenu* m = Menu(c)) {
    m->setTitle(To_QString(text));
  } else if (QAction* a = Action(c)) {
    a->setText(To_QString(text));
  }
}

void Main_Window::Set_Box_Text(Ctl c, QLineEdit* e, const std::string& text) {
  // A text box holds a file name: the bytes the file system holds, which
  // need not be UTF-8.
  const std::string bytes = text.substr(0, text.find('\0'));
  const std::string before = Text(c);
  const QString shown = To_QString(Shown_Utf8(bytes));
  const bool looks_the_same = e->text() == shown;
  // Kept before the text changes: the change handler may read it back.
  if (Is_Valid_Utf8(bytes)) {
    box_bytes_.erase(c);
  } else {
    box_bytes_[c] = Box_Bytes{bytes, shown};
  }
  e->setText(shown);
  e->setCursorPosition(0);
  // What the box made of it (it may cut a text longer than it takes).
  if (const auto kept = box_bytes_.find(c); kept != box_bytes_.end())
    kept->second.shown = e->text();
  // Two names that look alike on screen are still two files; the widget
  // sees no change, the program must.
  if (looks_the_same && before != bytes && c == Ctl::TXT_Flashfile) {
    Raise(&Window_Handlers::TXT_Flashfile_Change);
  }
}

std::string Main_Window::Text(Ctl c) {
  if (Label(c) != nullptr) return label_texts_[c];
  if (QComboBox* cb = Combo(c)) return From_QString(cb->currentText());
  if (auto* e = qobject_cast<QLineEdit*>(Widget(c))) {
    const auto kept = box_bytes_.find(c);
    if (kept != box_bytes_.end() && e->text() == kept->second.shown) return kept->second.bytes;
    return From_QString(e->text());
  }
  if (auto* b = qobject_cast<QPushButton*>(Widget(c))) return From_QString(b->text());
  if (QMenu* m = Menu(c)) return From_QString(m->title());
  if (QAction* a = Action(c)) return From_QString(a->text());
  return {};
}

void Main_Window::Set_Enabled(Ctl c, bool on) {
  if (QWidget* w = Widget(c)) {
    w->setEnabled(on);
  } else if (QAction* a = Action(c)) {
    a->setEnabled(on);
  }
}

bool Main_Window::Enabled(Ctl c) {
  if (QWidget* w = Widget(c)) return w->isEnabledTo(this);
  if (QAction* a = Action(c)) return a->isEnabled();
  return false;
}

void Main_Window::Set_Visible(Ctl c, bool on) {
  if (QWidget* w = Widget(c)) {
    // The loader-name store never shows.
    if (c == Ctl::TXT_Bootloader) return;
    w->setVisible(on);
  } else if (QAction* a = Action(c)) {
    a->setVisible(on);
  }
}

bool Main_Window::Visible(Ctl c) {
  if (QWidget* w = Widget(c)) return w->isVisibleTo(this);
  if (QAction* a = Action(c)) return a->isVisible();
  return false;
}

void Main_Window::Set_Checked(Ctl c, bool on) {
  QAction* a = Action(c);
  if (a == nullptr || Menu(c) != nullptr) return;
  if (on) a->setCheckable(true);
  const QSignalBlocker block(a);
  a->setChecked(on);
}

bool Main_Window::Checked(Ctl c) {
  QAction* a = Action(c);
  return a != nullptr && a->isChecked();
}

void Main_Window::Set_Fore_Color(Ctl c, Rgb color) {
  QWidget* w = Widget(c);
  if (w == nullptr) return;
  colors_[c] = color;
  if (auto* frame = qobject_cast<Shape_Frame*>(w)) {
    frame->Set_Color(To_Color(color));
  } else {
    Set_Text_Color(w, To_Color(color));
  }
}

Rgb Main_Window::Fore_Color(Ctl c) {
  const auto it = colors_.find(c);
  if (it != colors_.end()) return it->second;
  if (QWidget* w = Widget(c)) return To_Rgb(w->palette().color(QPalette::WindowText));
  return {};
}

void Main_Window::Set_Progress(int value) {
  static_cast<QProgressBar*>(Widget(Ctl::ProgressBar1))->setValue(std::clamp(value, 0, 100));
}

int Main_Window::Progress() {
  return static_cast<QProgressBar*>(Widget(Ctl::ProgressBar1))->value();
}

void Main_Window::List_Clear(Ctl c) {
  if (QComboBox* cb = Combo(c)) {
    const QSignalBlocker block(cb);
    cb->clear();
    cb->clearEditText();
  }
}

void Main_Window::List_Add(Ctl c, const std::string& item) {
  if (QComboBox* cb = Combo(c)) {
    const QSignalBlocker block(cb);
    // Adding to an empty list must not take over the box's text.
    const QString text = cb->currentText();
    const int index = cb->currentIndex();
    cb->addItem(Box_Text(item));
    cb->setCurrentIndex(index);
    cb->setEditText(text);
  }
}

int Main_Window::List_Count(Ctl c) {
  QComboBox* cb = Combo(c);
  return cb != nullptr ? cb->count() : 0;
}

std::string Main_Window::List_Item(Ctl c, int index) {
  QComboBox* cb = Combo(c);
  if (cb == nullptr || index < 0 || index >= cb->count()) return {};
  return From_QString(cb->itemText(index));
}

int Main_Window::List_Index(Ctl c) {
  QComboBox* cb = Combo(c);
  if (cb == nullptr) return -1;
  // Typing into the box leaves no entry selected.
  const int i = cb->currentIndex();
  return (i >= 0 && cb->itemText(i) == cb->currentText()) ? i : -1;
}

void Main_Window::Set_List_Index(Ctl c, int index) {
  QComboBox* cb = Combo(c);
  if (cb == nullptr || index < -1 || index >= cb->count()) return;
  {
    const QSignalBlocker block(cb);
    cb->setCurrentIndex(index);
    if (index == -1) cb->clearEditText();
    if (QLineEdit* e = cb->lineEdit()) e->setCursorPosition(0);
  }
  if (c == Ctl::CMB_COMPORT) Raise(&Window_Handlers::CMB_COMPORT_Click);
  if (c == Ctl::CMB_Flashtyp) Raise(&Window_Handlers::CMB_Flashtyp_Click);
}

void Main_Window::Set_Title(const std::string& title) { setWindowTitle(To_QString(title)); }

Msg_Result Main_Window::Message_Box(const std::string& text, Msg_Buttons buttons, Msg_Icon icon,
                                    const std::string& title) {
  QMessageBox box(this);
  box.setWindowTitle(To_QString(title));
  box.setTextFormat(Qt::PlainText);
  box.setText(Shown_Text(text));
  switch (icon) {
    case Msg_Icon::Critical: box.setIcon(QMessageBox::Critical); break;
    case Msg_Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Msg_Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Msg_Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Msg_Icon::None: box.setIcon(QMessageBox::NoIcon); break;
  }
  Msg_Result fallback = Msg_Result::Ok;
  switch (buttons) {
    case Msg_Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Msg_Buttons::Ok_Cancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      fallback = Msg_Result::Cancel;
      break;
    case Msg_Buttons::Yes_No:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      fallback = Msg_Result::No;
      break;
    case Msg_Buttons::Yes_No_Cancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      fallback = Msg_Result::Cancel;
      break;
  }
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return Msg_Result::Ok;
    case QMessageBox::Cancel: return Msg_Result::Cancel;
    case QMessageBox::Yes: return Msg_Result::Yes;
    case QMessageBox::No: return Msg_Result::No;
    default: return fallback;
  }
}

std::string Main_Window::Input_Box(const std::string& prompt, const std::string& title,
                                   const std::string& preset) {
  QInputDialog dialog(this);
  dialog.setWindowTitle(To_QString(title));
  dialog.setLabelText(Shown_Text(prompt));
  dialog.setTextValue(To_QString(preset));
  for (QLabel* l : dialog.findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
  if (dialog.exec() != QDialog::Accepted) return {};
  return From_QString(dialog.textValue());
}

std::optional<std::string> Main_Window::File_Dialog(const File_Dialog_Request& r) {
  QFileDialog dialog(this, To_QString(r.title));
  dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(!r.save && r.must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.overwrite_prompt);
  // The captions name their patterns already ("Binär (*.bin) / Hex (*.hex)"):
  // Qt would add them once more. Qt's own dialog, because the GTK dialog
  // keeps only what stands before a caption's first parenthesis.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = Dialog_Filters(r.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    if (r.filter_index >= 1 && r.filter_index <= filters.size()) {
      dialog.selectNameFilter(filters[r.filter_index - 1]);
    }
  }
  if (!r.initial_dir.empty())
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(r.initial_dir)));
  const QString preset = QFile::decodeName(QByteArray::fromStdString(r.file_name));
  if (!r.file_name.empty()) dialog.selectFile(preset);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  // A preset name that is not UTF-8 shows with U+FFFD and would come back as
  // another name; taken unchanged, it is handed back as its own bytes.
  if (!Is_Valid_Utf8(r.file_name) && QDir::isAbsolutePath(preset) &&
      chosen.front() == QDir::cleanPath(preset)) {
    return r.file_name;
  }
  return QFile::encodeName(chosen.front()).toStdString();
}

void Main_Window::Set_Focus(Ctl c) {
  if (QWidget* w = Widget(c)) w->setFocus(Qt::OtherFocusReason);
}

void Main_Window::Process_Events() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Main_Window::Beep() { QApplication::beep(); }

void Main_Window::Set_Clipboard(const std::string& text) {
  if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(To_QString(text));
}

bool Main_Window::Open_Document(const std::string& path) {
  return QDesktopServices::openUrl(
      QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

void Main_Window::End_Program() {
  ended_ = true;
  timer_.stop();
  hide();
  QCoreApplication::exit(0);
}
