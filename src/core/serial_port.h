// The serial-port control: every byte on the line and every adapter line goes
// through one object of this interface. The program holds at most one port
// open at a time.
//
// Adapter lines (the flash adapter's wiring):
//   Mode_Line    -> RTS   (true: the 68HC11 starts in bootstrap mode)
//   Reset_Line   -> DTR   (true: the board is held in reset)
//   Switch_Input <- CTS   (true while the adapter's push-button is pressed)
// A port without modem lines (a pseudo-terminal) ignores the outputs and
// reports the input inactive; that is no error.
//
// No operation waits for the board except Wait_Readable, which only idles:
// the callers time every wait themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The line-settings text of boot.ini: "baud,parity,data bits,stop bits",
// for example "19200,n,8,1" or "7812,N,8,1". Parity is one of n, e, o, m, s
// (either case); data bits 5 to 8; stop bits 1, 1.5 or 2. Only the baud rate
// is required: missing fields default to n, 8 and 1. Blanks around fields
// are ignored.
struct Line_Settings {
  int baud = 0;
  char parity = 'n';
  int data_bits = 8;
  double stop_bits = 1.0;
};

// Returns nothing when the text is not a valid line-settings text.
std::optional<Line_Settings> Parse_Line_Settings(std::string_view text);

// Bit times one character takes on the line: the start bit, the data bits,
// the parity bit (any parity but n) and the stop bits.
double Frame_Bits(const Line_Settings& ls);

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the named port (a device path such as /dev/ttyUSB0); false for any
  // text that names no port, "aus" included. An open port is closed first.
  virtual bool Open_Port(const std::string& name) = 0;
  virtual void Close_Port() = 0;
  virtual bool Port_Is_Open() = 0;

  // Applies a line-settings text; false when the text is invalid or no port
  // is open (the port then keeps its settings).
  virtual bool Apply_Settings(const std::string& settings) = 0;
  // Changes the speed only.
  virtual void Baud_Rate(int baud) = 0;

  // Sends count bytes in order. Without an open port they go nowhere.
  virtual void Write_Bytes(const std::uint8_t* data, std::size_t count) = 0;
  // Number of received bytes not yet read.
  virtual std::size_t Bytes_Waiting() = 0;
  // Moves up to count received bytes, oldest first, into data; returns how
  // many were moved (fewer only when fewer were waiting).
  virtual std::size_t Read_Bytes(std::uint8_t* data, std::size_t count) = 0;

  virtual void Mode_Line(bool on) = 0;
  virtual void Reset_Line(bool on) = 0;
  virtual bool Switch_Input() = 0;

  virtual int Port_Count() = 0;
  virtual std::string Port_Name(int index) = 0;

  // Idles until at least one byte is waiting or max_ms have passed, whichever
  // comes first. Returns at once when bytes are already waiting. This is how
  // a wait loop avoids spinning; it never replaces the wait's own deadline.
  virtual void Wait_Readable(int max_ms) = 0;

  // Every character of a UTF-8 text goes out as one Windows-1252 byte, NUL
  // characters included.
  void Write_Text(std::string_view utf8_text);
  // Sends raw bytes given as a string (one char per byte).
  void Write_Raw(std::string_view bytes);
  // All waiting bytes, oldest first, one char per byte (not converted).
  std::string Read_Text();
};
