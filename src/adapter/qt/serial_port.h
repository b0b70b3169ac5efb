// The serial-port control on Linux, on top of QSerialPort.
//
// Works on real ports (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) and on
// pseudo-terminals. Every call does its work at once: bytes written go to
// the driver before the call returns, and received bytes are fetched from
// the driver when asked for, so the port works the same whether or not the
// caller returns to an event loop in between (it even works without a
// QCoreApplication, though Qt then warns about its socket notifiers).
//
// Received bytes are moved out of QSerialPort as soon as it has them, into a
// buffer of the control's own that keeps at most Receive_Limit of them (the
// newest). QSerialPort itself would keep every byte, and a piece of its own
// storage for every small arrival: a board that logs every millisecond to an
// open port nobody reads would grow the program by megabytes a second.
//
// A port that goes away while it is open (a USB adapter pulled) is not an
// error the caller sees: the port keeps counting as open until Close_Port,
// nothing arrives any more and whatever is written goes nowhere, so every
// wait on the board ends in its own time-out.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter/qt/receive_buffer.h"
#include "core/serial_port.h"
#include "core/shared.h"

class Qt_Serial_Port : public QObject, public SerialPort {
  Q_OBJECT

 public:
  // The most received bytes kept unread. Every operation drops what is
  // waiting before each command, so only one answer ever needs to be kept
  // whole: at most a block of the whole image buffer, its echo on a one-wire
  // link and three trailing bytes; banners, loader echoes and prompts are
  // far shorter. Beyond the limit the oldest bytes give way.
  static constexpr std::size_t Receive_Limit = 4 * 1024 * 1024;
  static_assert(Receive_Limit >= 2 * (Image_Buffer_Size + 16), "the largest answer must fit twice");

  explicit Qt_Serial_Port(QObject* parent = nullptr);
  ~Qt_Serial_Port() override;

  bool Open_Port(const std::string& name) override;
  void Close_Port() override;
  bool Port_Is_Open() override { return open_; }
  bool Apply_Settings(const std::string& settings) override;
  void Baud_Rate(int baud) override;
  void Write_Bytes(const std::uint8_t* data, std::size_t count) override;
  std::size_t Bytes_Waiting() override;
  std::size_t Read_Bytes(std::uint8_t* data, std::size_t count) override;
  void Mode_Line(bool on) override;
  void Reset_Line(bool on) override;
  bool Switch_Input() override;
  int Port_Count() override;
  std::string Port_Name(int index) override;
  void Wait_Readable(int max_ms) override;

  // True once the open port has stopped answering the system (its device
  // went away); cleared by Close_Port and by the next Open_Port.
  bool Vanished() const { return vanished_; }

  // The device path a port name stands for, or the empty text when the name
  // names no serial device this control would open ("aus", a file that is
  // no terminal, a path that does not exist).
  static QString Device_Path(const std::string& name);

 private:
  void On_Error(QSerialPort::SerialPortError error);
  // Moves what QSerialPort has read into received_.
  void Take_Arrivals();
  // Takes whatever the driver holds into the port's buffer; waits up to
  // max_ms for the first byte.
  void Fetch(int max_ms);
  // Hands every buffered byte to the driver, within a bound that fits the
  // amount and the line speed.
  void Flush();
  void Set_Line(bool rts, bool on);
  void Set_Low_Latency();

  // Declared before port_ so that it outlives it.
  Receive_Buffer received_{Receive_Limit};
  QSerialPort port_;
  bool open_ = false;
  bool vanished_ = false;
  // Pseudo-terminals have no modem lines.
  bool has_modem_lines_ = false;
  QStringList names_;
  bool names_read_ = false;
};
