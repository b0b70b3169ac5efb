// A serial port for tests: records everything sent, with the settings and the
// line changes interleaved in order, and delivers scripted replies or the
// replies of a simulated board, all on a virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/serial_port.h"
#include "virtual_clock.h"

// The other end of the line: a simulated board.
class Port_Peer {
 public:
  virtual ~Port_Peer() = default;
  // The host opened the port, or applied line settings to it.
  virtual void On_Settings(const Line_Settings& settings, double t) = 0;
  // Bytes the host sent, at time t (the time the host handed them over).
  virtual void On_Receive(const std::uint8_t* data, std::size_t count, double t) = 0;
  // The adapter's output lines changed at time t.
  virtual void On_Lines(bool mode, bool reset, double t) = 0;
  // Appends every byte that has reached the host by time t.
  virtual void Poll(double t, std::string& out) = 0;
  // Time the next byte will reach the host; infinity when none is on its way.
  virtual double Next_Arrival() = 0;
};

struct Port_Event {
  enum class Kind { Open, Close, Settings, Baud, Write, Mode, Reset };
  Kind kind;
  double time = 0;
  std::string text;  // port name, settings text, or the bytes written
  bool on = false;   // Mode and Reset
  int baud = 0;      // Baud
};

class Fake_Port : public SerialPort {
 public:
  explicit Fake_Port(Virtual_Clock& clock) : clock_(clock) {}

  // --- set-up ----------------------------------------------------------
  std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
  bool switch_input = false;
  void Attach(Port_Peer* peer) { peer_ = peer; }
  // Bytes that arrive at the host at absolute time t.
  void Queue_Reply(const std::string& bytes, double t);
  // Bytes that arrive after the given delay from now.
  void Reply_After(const std::string& bytes, double delay) {
    Queue_Reply(bytes, clock_.Seconds() + delay);
  }
  // Called for every write, after it is logged; may queue replies.
  std::function<void(const std::string& sent)> on_write;
  // The adapter is pulled: the port stays "open" for the program, but
  // nothing arrives any more and whatever is sent goes nowhere.
  void Vanish() { vanished_ = true; }

  // --- what happened -----------------------------------------------------
  std::vector<Port_Event> events;
  std::string open_name;
  Line_Settings settings;
  // All bytes written since the last Clear_Sent(), in order.
  std::string sent;
  void Clear_Sent() { sent.clear(); }
  bool mode = false, reset = false;

  // --- SerialPort ------------------------------------------------------------
  bool Open_Port(const std::string& name) override;
  void Close_Port() override;
  bool Port_Is_Open() override { return open_; }
  bool Apply_Settings(const std::string& text) override;
  void Baud_Rate(int baud) override;
  void Write_Bytes(const std::uint8_t* data, std::size_t count) override;
  std::size_t Bytes_Waiting() override;
  std::size_t Read_Bytes(std::uint8_t* data, std::size_t count) override;
  void Mode_Line(bool on) override;
  void Reset_Line(bool on) override;
  bool Switch_Input() override { return switch_input; }
  int Port_Count() override { return static_cast<int>(ports.size()); }
  std::string Port_Name(int index) override;
  void Wait_Readable(int max_ms) override;

 private:
  void Update();
  double Next_Arrival() const;

  Virtual_Clock& clock_;
  Port_Peer* peer_ = nullptr;
  bool open_ = false;
  bool vanished_ = false;
  std::string rx_;
  std::deque<std::pair<double, std::string>> scripted_;
};
