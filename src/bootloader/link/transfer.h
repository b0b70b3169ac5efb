// Pieces that every block transfer shares, whatever the bootloader family:
// the progress bar, the status texts, the way a transfer fails or ends, and
// the test that a device type's blocks fit the image buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared.h"

// The window's progress bar runs from 0 to 100; the transfers count in their
// own units (addresses, cycles). The value is held within 0 to maximum, and a
// maximum of 0 or less shows an empty bar.
int Progress_Percent(std::int64_t value, std::int64_t maximum);
void Show_Progress(Context& c, std::int64_t value, std::int64_t maximum);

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

// Whether a block read's reply, all of it taken, stands where the command's
// answer stands: head begins with the first bytes received for the command
// (before any echo), tail ends with the last ones; only the prompt's length
// of each is looked at, so both may be the whole reply. A reply pushed out of
// step by a prompt later than its wait begins with that prompt, or with only
// its last bytes where an earlier wait took the first. A reply that begins
// with the whole prompt is out of step; one that ends with the prompt is in
// place otherwise. The bytes after a read's data are the board's own, so a
// board may end its replies otherwise: such a reply is in place unless it
// begins with the prompt's last bytes. A block whose data begin so is refused
// with it.
bool Reply_In_Step(std::string_view prompt, std::string_view head, std::string_view tail);
