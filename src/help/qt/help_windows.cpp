#include "help/qt/help_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "core/qt/fonts.h"
#include "core/qt/qt_text.h"
#include "core/qt/twips.h"

// Resources of a static library must be registered by name, outside any
// namespace.
static void Register_Help_Pictures() { Q_INIT_RESOURCE(help); }

namespace {

// The guides' size at the least; a title bar and borders come on top.
constexpr int Guide_Width = 640;
constexpr int Guide_Height = 640;
constexpr int Frame_Allowance = 40;

QPointer<QWidget>& Info_Slot() {
  static QPointer<QWidget> w;
  return w;
}
QPointer<QWidget>& Notice_Slot() {
  static QPointer<QWidget> w;
  return w;
}
QPointer<QWidget>& Guide_Slot(Guide g) {
  static QPointer<QWidget> hc11, avr;
  return g == Guide::HC11 ? hc11 : avr;
}

void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  Register_Help_Pictures();
  // Windows without an owner outlive the main window's close; they go with
  // the application.
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { Close_Help_Windows(); });
  }
}

// Brings an open window forward; false when there is none.
bool Bring_Forward(QWidget* w) {
  if (w == nullptr) return false;
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
  return true;
}

QRect Primary_Screen() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->geometry() : QRect(0, 0, 1024, 768);
}

QRect Primary_Available() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void Centre(QWidget* w) {
  const QRect screen = Primary_Screen();
  const QSize size = w->frameGeometry().size();
  const Point p = Centred(screen.width(), screen.height(), size.width(), size.height());
  w->move(screen.left() + p.left, screen.top() + p.top);
}

// A picture asset drawn at its own size, sharp on high-density screens.
QPixmap Render(const QString& asset, qreal ratio) {
  QSvgRenderer svg(QStringLiteral(":/help/") + asset);
  const QSize size = svg.defaultSize().isValid() ? svg.defaultSize() : QSize(64, 64);
  QPixmap pm(size * ratio);
  pm.fill(Qt::transparent);
  pm.setDevicePixelRatio(ratio);
  QPainter p(&pm);
  svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  p.end();
  return pm;
}

// A picture that may react to a click (press and release on it).
class Picture : public QLabel {
 public:
  Picture(const QString& asset, QWidget* parent) : QLabel(parent) {
    setPixmap(Render(asset, parent != nullptr ? parent->devicePixelRatioF() : 1.0));
    setFixedSize(pixmap().deviceIndependentSize().toSize());
  }
  std::function<void()> on_click;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click) {
      // A copy: the click may close the window that holds this picture.
      const std::function<void()> f = on_click;
      f();
    }
  }
};

// Relative luminance and contrast ratio as the WCAG 2 define them.
double Luminance(const QColor& c) {
  const auto linear = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The style's grey text can be too faint to read (Fusion: 190 on 239, 1.6:1).
// Move it toward the normal text colour, darker on a light window and lighter
// on a dark one, only as far as needed for 4.5:1, the least contrast for
// normal text, so that it stays a grey beside the normal lines.
QColor Readable_Grey(const QColor& grey, const QColor& text, const QColor& window) {
  constexpr double Min_Contrast = 4.5;
  constexpr int Steps = 64;
  for (int i = 0; i <= Steps; ++i) {
    const double t = static_cast<double>(i) / Steps;
    const auto mix = [t](int from, int to) {
      return static_cast<int>(std::lround(from + (to - from) * t));
    };
    const QColor c(mix(grey.red(), text.red()), mix(grey.green(), text.green()),
                   mix(grey.blue(), text.blue()));
    if (Contrast(c, window) >= Min_Contrast) return c;
  }
  return text;
}

QLabel* Plain_Label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Texts are shown as they are, never as markup.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// --- Form2 -----------------------------------------------------------------------

QWidget* Make_Info_Window() {
  auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
  w->setObjectName(QStringLiteral("Form2"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(QStringLiteral("Information"));  // for the task bar only: no title bar

  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* shape = new QFrame(w);
  shape->setObjectName(QStringLiteral("Shape1"));
  shape->setFrameStyle(QFrame::Box | QFrame::Plain);
  shape->setLineWidth(1);
  outer->addWidget(shape);

  auto* column = new QVBoxLayout(shape);
  column->setContentsMargins(18, 14, 18, 12);
  column->setSpacing(1);
  const QFont font = Courier_Font(9.75);
  const QColor text = w->palette().color(QPalette::Active, QPalette::WindowText);
  QColor grey = w->palette().color(QPalette::Disabled, QPalette::WindowText);
  if (grey == text) grey = QColor(128, 128, 128);
  grey = Readable_Grey(grey, text, w->palette().color(QPalette::Active, QPalette::Window));
  const std::vector<Info_Line>& lines = Info_Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A gap before the list of areas and before the AVR part.
    if (i == 3 || i == 9) column->addSpacing(8);
    QLabel* l = Plain_Label(To_QString(lines[i].text), shape);
    l->setObjectName(QStringLiteral("Line%1").arg(i + 1));
    l->setFont(font);
    if (lines[i].grey) {
      QPalette pal = l->palette();
      for (auto group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, QPalette::WindowText, grey);
      l->setPalette(pal);
    }
    column->addWidget(l);
  }
  column->addStretch(1);
  auto* ok = new QPushButton(To_QString(Ok_Text), shape);
  ok->setObjectName(QStringLiteral("Command1"));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  ok->setMinimumWidth(90);
  column->addSpacing(8);
  column->addWidget(ok, 0, Qt::AlignHCenter);
  QObject::connect(ok, &QPushButton::clicked, w, &QWidget::close);

  const QSize design(Twips_To_Pixels(Info_Width_Twips), Twips_To_Pixels(Info_Height_Twips));
  w->setFixedSize(design.expandedTo(w->sizeHint()));
  ok->setFocus();
  return w;
}

// --- Form3 and Form5 ---------------------------------------------------------------

void Show_Picture_Message(QWidget* guide, Guide g, int number) {
  const char* message = Guide_Picture_Message(g, number);
  if (message == nullptr) return;
  QMessageBox box(QMessageBox::Information, To_QString(Guide_Message_Title), To_QString(message),
                  QMessageBox::Ok, guide);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QWidget* Make_Tab(const Guide_Tab& tab, Guide g, QWidget* guide, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(scroll);
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(12);
  grid->setColumnStretch(1, 1);

  QFont heading_font = page->font();
  heading_font.setBold(true);
  heading_font.setPointSizeF(heading_font.pointSizeF() + 1);

  int row = 0;
  for (const Guide_Section& s : tab.sections) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    if (!s.heading.empty()) {
      QLabel* h = Plain_Label(To_QString(s.heading), page);
      h->setFont(heading_font);
      h->setWordWrap(true);
      texts->addWidget(h);
    }
    if (!s.text.empty()) {
      QLabel* t = Plain_Label(To_QString(s.text), page);
      t->setWordWrap(true);
      if (s.warning) {
        QPalette pal = t->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
          pal.setColor(group, QPalette::WindowText, QColor(170, 0, 0));
        }
        t->setPalette(pal);
      }
      texts->addWidget(t);
    }
    texts->addStretch(1);

    if (s.pictures.empty()) {
      grid->addLayout(texts, row, 0, 1, 2);
    } else {
      auto* pictures = new QVBoxLayout;
      pictures->setSpacing(6);
      for (int n : s.pictures) {
        auto* p = new Picture(To_QString(Guide_Picture_Asset(g, n)), page);
        p->setObjectName(QStringLiteral("Picture%1").arg(n));
        if (Guide_Picture_Message(g, n) != nullptr) {
          p->setCursor(Qt::PointingHandCursor);
          QPointer<QWidget> owner(guide);
          p->on_click = [owner, g, n] {
            if (owner) Show_Picture_Message(owner, g, n);
          };
        }
        pictures->addWidget(p, 0, Qt::AlignLeft | Qt::AlignTop);
      }
      pictures->addStretch(1);
      grid->addLayout(pictures, row, 0);
      grid->addLayout(texts, row, 1);
    }
    ++row;
  }
  grid->setRowStretch(row, 1);
  scroll->setWidget(page);
  return scroll;
}

// Once the guide is laid out: taller where the screen allows it, so that
// no tab needs scrolling (a hint at the foot of a tab is easily missed).
// The guide's top stays where it is.
void Fit_Guide_Height(QWidget* guide) {
  auto* tabs = guide->findChild<QTabWidget*>(QStringLiteral("SSTab1"));
  auto* shown = tabs != nullptr ? qobject_cast<QScrollArea*>(tabs->currentWidget()) : nullptr;
  if (shown == nullptr) return;
  // Every tab has the width of the one shown. Measured as if the scroll bar
  // stood beside the text: the scroll area drops a bar only when the page
  // fits beside it.
  const QSize room = shown->maximumViewportSize();
  const int width =
      room.width() - shown->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, shown);
  int missing = 0;
  for (int i = 0; i < tabs->count(); ++i) {
    auto* scroll = qobject_cast<QScrollArea*>(tabs->widget(i));
    if (scroll == nullptr || scroll->widget() == nullptr) continue;
    QWidget* page = scroll->widget();
    const int needed =
        page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    missing = std::max(missing, needed - room.height());
  }
  // Room for the window's frame and the margin above it.
  const int tallest =
      Primary_Available().height() - Twips_To_Pixels(Guide_Margin_Twips) - Frame_Allowance;
  guide->setFixedHeight(std::max(Guide_Height, std::min(Guide_Height + missing, tallest)));
}

QWidget* Make_Guide(Guide g) {
  const Guide_Content& content = Guide_Of(g);
  auto* w =
      new QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  w->setObjectName(g == Guide::HC11 ? QStringLiteral("Form3") : QStringLiteral("Form5"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setModal(false);
  w->setWindowTitle(To_QString(content.title));

  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* tabs = new QTabWidget(w);
  tabs->setObjectName(QStringLiteral("SSTab1"));
  for (const Guide_Tab& t : content.tabs)
    tabs->addTab(Make_Tab(t, g, w, tabs), To_QString(t.caption));
  layout->addWidget(tabs);
  w->setFixedSize(Guide_Width, Guide_Height);

  return w;
}

}  // namespace

// --- the windows ---------------------------------------------------------------------

QWidget* Show_Info_Window() {
  Prepare();
  QPointer<QWidget>& slot = Info_Slot();
  if (Bring_Forward(slot)) return slot;
  slot = Make_Info_Window();
  Centre(slot);
  slot->show();
  slot->raise();
  slot->activateWindow();
  return slot;
}

QWidget* Show_Start_Notice(QWidget* main_window, Context& c) {
  Prepare();
  QPointer<QWidget>& slot = Notice_Slot();
  if (Bring_Forward(slot)) return slot;

  auto* w =
      new QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  w->setObjectName(QStringLiteral("Form4"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setModal(false);
  w->setWindowTitle(To_QString(Notice_Title));

  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(14, 14, 14, 12);
  column->setSpacing(12);

  auto* menu_picture = new Picture(QStringLiteral("notice_menubar.svg"), w);
  menu_picture->setObjectName(QStringLiteral("Picture1"));
  menu_picture->setCursor(Qt::PointingHandCursor);
  QPointer<QWidget> self(w);
  QPointer<QWidget> main(main_window);
  menu_picture->on_click = [self, main] {
    // Closed first (destroyed once this click has been dealt with), then
    // the guide opens.
    if (self) self->close();
    Show_Guide(Guide::HC11, main);
  };
  column->addWidget(menu_picture, 0, Qt::AlignHCenter);

  QLabel* help = Plain_Label(To_QString(Notice_Help_Hint), w);
  help->setObjectName(QStringLiteral("Label1"));
  help->setWordWrap(true);
  column->addWidget(help);

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* usb = new Picture(QStringLiteral("usb_logo.svg"), w);
  usb->setObjectName(QStringLiteral("Image1"));
  row->addWidget(usb, 0, Qt::AlignTop);
  QLabel* driver = Plain_Label(To_QString(Notice_Driver_Hint), w);
  driver->setObjectName(QStringLiteral("Label2"));
  driver->setWordWrap(true);
  row->addWidget(driver, 1);
  column->addLayout(row);

  auto* bottom = new QHBoxLayout;
  auto* check = new QCheckBox(To_QString(Notice_Check_Text), w);
  check->setObjectName(QStringLiteral("Check1"));
  check->setChecked(true);
  // Every click, also the one that ticks the box again, switches the
  // notice off.
  QObject::connect(check, &QCheckBox::clicked, w, [&c] { Check1_Click(c); });
  bottom->addWidget(check, 1);
  auto* ok = new QPushButton(To_QString(Ok_Text), w);
  ok->setObjectName(QStringLiteral("Command1"));
  ok->setDefault(true);
  ok->setMinimumWidth(90);
  QObject::connect(ok, &QPushButton::clicked, w, &QWidget::close);
  bottom->addWidget(ok);
  column->addLayout(bottom);

  // The hints wrap at a fixed width; the height follows from it.
  w->setFixedWidth(470);
  w->setFixedHeight(w->heightForWidth(470) > 0 ? w->heightForWidth(470) : w->sizeHint().height());
  ok->setFocus();

  slot = w;
  Centre(w);
  w->show();
  w->raise();
  w->activateWindow();
  return w;
}

QWidget* Show_Guide(Guide g, QWidget* main_window) {
  Prepare();
  QPointer<QWidget>& slot = Guide_Slot(g);
  // An open guide keeps its place, and the main window is not moved again.
  if (Bring_Forward(slot)) return slot;

  QWidget* w = Make_Guide(g);
  slot = w;
  const QRect screen = Primary_Screen();
  int main_width = 0;
  int frame_extra = 0;
  if (main_window != nullptr) {
    main_width = main_window->frameGeometry().width();
    // The window manager adds its frame only once the guide is shown; the
    // main window's frame tells how wide it will be.
    frame_extra = std::max(0, main_width - main_window->width());
  }
  const Guide_Placement p = Place_Guide(screen.width(), w->frameGeometry().width() + frame_extra,
                                        main_width, Twips_To_Pixels(Guide_Margin_Twips));
  w->move(screen.left() + p.guide.left, screen.top() + p.guide.top);
  if (main_window != nullptr)
    main_window->move(screen.left() + p.main_left, main_window->pos().y());
  w->show();
  Fit_Guide_Height(w);
  w->raise();
  w->activateWindow();
  return w;
}

QWidget* Open_Info_Window() { return Info_Slot(); }
QWidget* Open_Start_Notice() { return Notice_Slot(); }
QWidget* Open_Guide(Guide g) { return Guide_Slot(g); }

void Close_Help_Windows() {
  for (QPointer<QWidget>* slot :
       {&Info_Slot(), &Notice_Slot(), &Guide_Slot(Guide::HC11), &Guide_Slot(Guide::AVR)}) {
    delete slot->data();
    *slot = nullptr;
  }
}
