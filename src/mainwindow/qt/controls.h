// The few kinds of control the main window needs beyond Qt's own.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

// A button with its picture above its caption; the caption wraps onto a
// second line when it is wider than the button. Without a caption the
// picture stands in the middle.
class Picture_Button : public QPushButton {
  Q_OBJECT

 public:
  explicit Picture_Button(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A rectangular outline that only shows; it takes no clicks.
class Shape_Frame : public QWidget {
  Q_OBJECT

 public:
  explicit Shape_Frame(QColor color, QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  void Set_Color(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// A text box that tells when it receives the input focus.
class Focus_Line_Edit : public QLineEdit {
  Q_OBJECT

 public:
  explicit Focus_Line_Edit(QWidget* parent = nullptr);
  std::function<void()> on_focus_in;

 protected:
  void focusInEvent(QFocusEvent* event) override;
};
