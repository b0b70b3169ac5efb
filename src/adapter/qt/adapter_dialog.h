// The adapter choice dialog "FTDI Auswahl" and the program starter, on Qt.
#pragma once

#include <QDialog>
#include <QIcon>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "adapter/driver_info.h"
#include "adapter/usb_search.h"

class QComboBox;
class QLabel;
class QPushButton;

// A light-blue USB device bearing the USB symbol, 32 x 32: the dialog's
// window icon and its row of five adapters.
QIcon Usb_Device_Icon();

// The dialog window itself: "mehrere FTDI Geräte gefunden!", five adapter
// pictures, "bitte wählen:", the box CMB_USB and the button "Ok". Fixed
// size, centred on the screen. "Ok" runs the handler with the box's text,
// then closes the dialog.
class Adapter_Choice_Window : public QDialog {
  Q_OBJECT

 public:
  Adapter_Choice_Window(const std::vector<std::string>& entries,
                        std::function<void(const std::string&)> ok, QWidget* parent = nullptr);

  QComboBox* CMB_USB() const { return cmb_usb_; }
  QPushButton* CMD_USB_OK() const { return cmd_usb_ok_; }

 private:
  void CMD_USB_OK_Click();

  std::function<void(const std::string&)> ok_;
  QComboBox* cmb_usb_ = nullptr;
  QPushButton* cmd_usb_ok_ = nullptr;
  std::array<QLabel*, 5> picture1_{};
};

class Qt_Adapter_Dialog : public Adapter_Choice_Dialog {
 public:
  // parent: the main window, which the dialog blocks while it is open.
  explicit Qt_Adapter_Dialog(QWidget* parent = nullptr) : parent_(parent) {}
  void Show_Modal(const std::vector<std::string>& entries,
                  const std::function<void(const std::string& text)>& ok) override;

 private:
  QWidget* parent_;
};

// Starts the program detached (no shell), in its own folder.
class Qt_Program_Starter : public Program_Starter {
 public:
  bool Start(const std::string& path) override;
};
