// Pieces that every block transfer shares, whatever the bootloader family:
// the progress bar, the status texts, the way a transfer fails, and the
// search for the bootloader prompt in what the board sends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/shared.h"

// The window's progress bar runs from 0 to 100; the transfers count in their
// own units (addresses, cycles). The value is held within 0 to maximum, and a
// maximum of 0 or less shows an empty bar.
int Progress_Percent(std::int64_t value, std::int64_t maximum);
void Show_Progress(Context& c, std::int64_t value, std::int64_t maximum);

// Upper-case hexadecimal digits without leading zeros ("0" for 0).
std::string Hex_Upper(std::uint64_t value);

// The status panel during a transfer: the action, CR LF, "0x" and the block
// address.
std::string Block_Status_Text(const std::string& action, std::int64_t address);

// Whole seconds since Op_Start_Time. The clock does not restart at midnight,
// but a start time noted on the other side of midnight (a clock that does)
// still gives the elapsed time.
long long Duration_Seconds(Context& c);

// The done text, CR LF, "Dauer:", the duration with one leading blank, " sec".
std::string Done_Text(Context& c, const std::string& done);

// The one way a transfer fails: "Fehler: TimeOut" for a time-out (Op_Status
// 2), "Aktion abgebrochen" for anything else, the port closed, result 0.
int Fail_Transfer(Context& c);

// The one way a transfer ends well: the display's end text ("ende" of
// section LCD), the done text with the duration, result 1.
int Finish_Transfer(Context& c, const std::string& done);

// Whether the prompt has occurred in everything added so far. Only the last
// few bytes are kept, so a board that floods the line costs no memory and
// each byte is looked at a bounded number of times. The first `skip` bytes
// added are not searched (the echo of a one-wire link).
class Prompt_Watch {
 public:
  explicit Prompt_Watch(std::string prompt, std::size_t skip = 0);
  void Add(std::string_view bytes);
  bool Seen() const { return seen_; }

 private:
  std::string prompt_;
  std::size_t skip_;
  std::string tail_;
  bool seen_;
};

// Collects what is waiting into the watch (the reply of a wait); returns
// whether anything arrived.
bool Collect_Into(Context& c, Prompt_Watch& watch);

// The reply wait for the prompt, pass by pass: collect into the reply, run
// each_pass (a progress display), let window messages be processed once,
// then the deadline (past it: Op_Status 2), Op_Status not 0, the prompt.
// Returns when one of them ends the wait; the prompt was seen in time when
// Op_Status is still 0 afterwards.
void Wait_For_Prompt(Context& c, Prompt_Watch& reply, double deadline,
                     const std::function<void()>& each_pass = {});

// Idles a read wait that counts bytes without reading them: with nothing
// waiting it sleeps on the port (waking at the first byte); with part of the
// answer waiting it sleeps about as long as the missing bytes need on the
// line, never more than one idle step and never far past the deadline.
void Idle_For_Count(Context& c, double deadline, std::size_t missing, int baud);

// The wait for the prompt that acknowledges a written block. The break is
// tested before the deadline and the deadline before the prompt, so a prompt
// collected in the pass that passes the deadline still counts as a
// time-out. The first echo bytes are the link's own echo.
void Wait_For_Acknowledge(Context& c, double deadline, std::size_t echo);

// The reply wait of a block read, pass by pass: let window messages be
// processed once, then Op_Status not 0, the deadline (past it: Op_Status 2),
// and whether need bytes are waiting. Nothing is read here.
void Wait_For_Count(Context& c, double deadline, std::size_t need, int baud);

// Whether a block holds nothing but 0xFF, the erased state of flash.
bool Is_Blank(const std::uint8_t* data, std::int64_t count);

// Why blocks of block_size bytes from address 0 up to last_address (the last
// address of the range) cannot be moved through Image_Buffer; "" when they
// can. A range whose last address is below 0 holds no block and is fine.
std::string Block_Range_Problem(std::int64_t block_size, std::int64_t last_address);

// Shows such a problem (message box and status panel), sets Op_Status to 2
// so that no caller takes the transfer for done, and returns 0. The port
// stays as it is: nothing went out.
int Reject_Block_Range(Context& c, const std::string& problem);
