#include "adapter/qt/adapter_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "core/qt/qt_text.h"
#include "core/qt/twips.h"

namespace {

QPixmap Draw_Usb_Device(int size, qreal ratio) {
  QPixmap pm(QSize(size, size) * ratio);
  pm.fill(Qt::transparent);
  pm.setDevicePixelRatio(ratio);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  // The plug at the top, then the light-blue body.
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.setBrush(QColor(200, 200, 200));
  p.drawRect(QRectF(11.5, 1.5, 9, 6));
  p.setBrush(QColor(90, 90, 90));
  p.drawRect(QRectF(13.5, 3.5, 1.5, 1.5));
  p.drawRect(QRectF(17, 3.5, 1.5, 1.5));
  p.setPen(QPen(QColor(30, 90, 160), 1.2));
  p.setBrush(QColor(150, 205, 245));
  p.drawRoundedRect(QRectF(7.5, 7.5, 17, 23), 3, 3);
  // The USB symbol: a stem with a disc at its foot and an arrow on top, a
  // branch ending in a circle and one ending in a square.
  const QColor ink(20, 60, 120);
  p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(16, 12), QPointF(16, 26));
  p.drawPolyline(QPolygonF({QPointF(16, 22), QPointF(11.5, 19), QPointF(11.5, 17)}));
  p.drawPolyline(QPolygonF({QPointF(16, 24), QPointF(20.5, 21), QPointF(20.5, 18)}));
  p.setBrush(ink);
  p.drawPolygon(QPolygonF({QPointF(16, 10), QPointF(14.2, 13), QPointF(17.8, 13)}));
  p.drawEllipse(QPointF(16, 26.5), 1.6, 1.6);
  p.drawRect(QRectF(19.5, 16.5, 2, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(11.5, 16.2), 1.1, 1.1);
  p.end();
  return pm;
}

}  // namespace

QIcon Usb_Device_Icon() {
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) icon.addPixmap(Draw_Usb_Device(32, ratio));
  return icon;
}

Adapter_Choice_Window::Adapter_Choice_Window(const std::vector<std::string>& entries,
                                             std::function<void(const std::string&)> ok,
                                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      ok_(std::move(ok)) {
  setWindowTitle(QStringLiteral("FTDI Auswahl"));
  const QIcon icon = Usb_Device_Icon();
  setWindowIcon(icon);
  setFixedSize(Twips(0, 0, 2595, 2355).size());

  auto text = [this](const char* utf8, QRect place) {
    auto* l = new QLabel(this);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setText(To_QString(utf8));
    l->setGeometry(place);
    return l;
  };
  text("mehrere FTDI Geräte gefunden!", Twips(600, 120, 1815, 495));
  const int lefts[5] = {2040, 600, 1080, 1560, 120};
  for (std::size_t i = 0; i < picture1_.size(); ++i) {
    auto* pic = new QLabel(this);
    pic->setObjectName(QStringLiteral("Picture1_%1").arg(i));
    pic->setGeometry(Twips(lefts[i], 600, 495, 495));
    pic->setAlignment(Qt::AlignCenter);
    pic->setPixmap(icon.pixmap(QSize(32, 32)));
    picture1_[i] = pic;
  }
  text("bitte wählen:", Twips(120, 1200, 2055, 255));

  cmb_usb_ = new QComboBox(this);
  cmb_usb_->setObjectName(QStringLiteral("CMB_USB"));
  cmb_usb_->setEditable(true);
  // A typed text is taken as it stands; it does not join the list.
  cmb_usb_->setInsertPolicy(QComboBox::NoInsert);
  cmb_usb_->setGeometry(Twips(120, 1440, 2415, 315));
  for (const std::string& e : entries) cmb_usb_->addItem(To_QString(e));
  if (!entries.empty()) cmb_usb_->setCurrentIndex(0);
  // The box is narrow; descriptions such as "FT2232H Dual RS232-HS A" are
  // shown whole in its open list, so that two similar ones can be told apart.
  QAbstractItemView* list = cmb_usb_->view();
  list->setTextElideMode(Qt::ElideNone);
  // Only permitted descriptions of boot.ini (under 100 characters) come
  // here; the screen bounds the list all the same.
  const QScreen* shown_on = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const int widest = shown_on != nullptr ? shown_on->availableGeometry().width() : 640;
  const int wanted = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                     list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  list->setMinimumWidth(std::max(cmb_usb_->width(), std::min(wanted, widest)));

  cmd_usb_ok_ = new QPushButton(QStringLiteral("Ok"), this);
  cmd_usb_ok_->setObjectName(QStringLiteral("CMD_USB_OK"));
  cmd_usb_ok_->setGeometry(Twips(840, 1920, 735, 375));
  connect(cmd_usb_ok_, &QPushButton::clicked, this, [this] { CMD_USB_OK_Click(); });

  // Centred on the screen, whatever the parent's place.
  if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

void Adapter_Choice_Window::CMD_USB_OK_Click() {
  // The handler lets window messages through; a second click must not run
  // it again.
  cmd_usb_ok_->setEnabled(false);
  if (ok_) ok_(From_QString(cmb_usb_->currentText()));
  accept();
}

void Qt_Adapter_Dialog::Show_Modal(const std::vector<std::string>& entries,
                                   const std::function<void(const std::string& text)>& ok) {
  Adapter_Choice_Window dialog(entries, ok, parent_);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.exec();
}

bool Qt_Program_Starter::Start(const std::string& path) {
  const QString program = QFile::decodeName(QByteArray::fromStdString(path));
  // Installers look for their files beside themselves.
  return QProcess::startDetached(program, {}, QFileInfo(program).absolutePath());
}
