/*
 * Three custom widgets for the main window. Picture_Button draws its own bevel, then its picture
 * above a word-wrapped caption, and shrinks the picture so the caption stays whole. Shape_Frame
 * draws a one-pixel outline, lets mouse clicks pass through and repaints when its colour changes.
 * Focus_Line_Edit calls its optional callback after Qt's own focus handling.
 */
#include "mainwindow/qt/controls.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <algorithm>

Picture_Button::Picture_Button(QWidget* parent) : QPushButton(parent) { setAutoDefault(false); }

void Picture_Button::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  const QString caption = opt.text;
  const QIcon picture = opt.icon;
  // Caption and icon are cleared so the style draws only the bevel; this code then places both
  // itself.
  opt.text.clear();
  opt.icon = QIcon();
  p.drawControl(QStyle::CE_PushButtonBevel, opt);

  QRect area =
      style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this).adjusted(1, 1, -1, -1);
  if (isDown() || isChecked()) area.translate(1, 1);

  QSize pic = picture.isNull() ? QSize(0, 0) : iconSize();
  const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;
  const QRect text_box = caption.isEmpty() ? QRect()
                                           : p.fontMetrics().boundingRect(
                                                 QRect(0, 0, area.width(), 1000), flags, caption);
  const int gap = (pic.height() > 0 && !caption.isEmpty()) ? 2 : 0;
  // A low button keeps its caption whole and shows a smaller picture.
  const int room = area.height() - text_box.height() - gap;
  // Example: area 40 high, caption 30, gap 2, so room is 8 and a 32-pixel picture is drawn 8 by 8.
  // It never goes below 8, even when room is smaller or negative.
  if (pic.height() > room) pic = QSize(std::max(room, 8), std::max(room, 8));
  const int block = pic.height() + gap + text_box.height();
  // When the block is taller than the area, it starts at the top.
  int top = area.top() + std::max(0, (area.height() - block) / 2);

  if (!picture.isNull()) {
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap pm = picture.pixmap(pic, devicePixelRatioF(), mode);
    const QRect target(area.left() + (area.width() - pic.width()) / 2, top, pic.width(),
                       pic.height());
    p.drawPixmap(target, pm);
    top += pic.height() + gap;
  }
  if (!caption.isEmpty()) {
    const QRect text_rect(area.left(), top, area.width(), std::max(area.bottom() - top + 1, 0));
    style()->drawItemText(&p, text_rect, flags, palette(), isEnabled(), caption,
                          QPalette::ButtonText);
  }

  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, this);
    p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

Shape_Frame::Shape_Frame(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void Shape_Frame::Set_Color(QColor color) {
  color_ = color;
  update();
}

void Shape_Frame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QPen(color_, 1));
  p.setBrush(Qt::NoBrush);
  // Shrunk by one pixel so the right and bottom lines fall inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

Focus_Line_Edit::Focus_Line_Edit(QWidget* parent) : QLineEdit(parent) {}

void Focus_Line_Edit::focusInEvent(QFocusEvent* event) {
  // The base runs first, so the box already has focus when the callback runs.
  QLineEdit::focusInEvent(event);
  if (on_focus_in) on_focus_in();
}
