// The serial-port control on Linux, on top of QSerialPort.
//
// Works on real ports (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) and on
// pseudo-terminals. Every call does its work at once: bytes written go to
// the driver before the call returns, and received bytes are fetched from
// the driver when asked for, so the port works the same whether or not the
// caller returns to an event loop in between (it even works without a
// QCoreApplication, though Qt then warns about its socket notifiers).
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

#include "core/serial_port.h"

class Qt_Serial_Port : public QObject, public SerialPort {
  Q_OBJECT

 public:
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
  // Takes whatever the driver holds into the port's buffer; waits up to
  // max_ms for the first byte.
  void Fetch(int max_ms);
  // Hands every buffered byte to the driver, within a bound that fits the
  // amount and the line speed.
  void Flush();
  void Set_Line(bool rts, bool on);
  void Set_Low_Latency();

  QSerialPort port_;
  bool open_ = false;
  bool vanished_ = false;
  // Pseudo-terminals have no modem lines.
  bool has_modem_lines_ = false;
  QStringList names_;
  bool names_read_ = false;
};
