// The board's 32-character display, driven by its bootloader.
#pragma once

#include <string>

#include "core/shared.h"

// The shortest wait for the display's prompt: the command and its prompt
// take 19 ms on the line at 19200 Bd; the rest is for a board, an adapter or
// a busy machine slow to pass it on.
inline constexpr double Display_Answer_Time = 0.2;

// Drops what is waiting, sends "l" and the text fitted to exactly 32
// characters (blanks added, or cut after 32; NUL characters pass through as
// they are), then waits briefly for the prompt: until half a second after
// the start rounded to the whole second, but at least Display_Answer_Time.
// Never fails: Op_Status is 0 afterwards, whatever ended the wait (a missing
// answer and a break are both dropped).
void Send_LCD_Text(Context& c, const std::string& text);
