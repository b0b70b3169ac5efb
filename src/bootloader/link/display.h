// The board's 32-character display, driven by its bootloader.
#pragma once

#include <string>

#include "core/shared.h"

// What the wait for the display's prompt allows beyond the time the command
// and its prompt take on the line (19 ms at 19200 Bd, 0.6 s at 600 Bd): for a
// board, an adapter or a busy machine slow to pass it on.
inline constexpr double Display_Answer_Time = 0.2;

// Drops what is waiting, sends "l" and the text fitted to exactly 32
// characters (blanks added, or cut after 32; NUL characters pass through as
// they are), then waits briefly for the prompt: until half a second after
// the start rounded to the whole second, but at least the line time of the
// command and its prompt at the link's speed plus Display_Answer_Time.
// Never fails: Op_Status is 0 afterwards, whatever ended the wait (a missing
// answer and a break are both dropped).
void Send_LCD_Text(Context& c, const std::string& text);
