// The board's 32-character display, driven by its bootloader.
#pragma once

#include <string>

#include "core/shared.h"

// Sends "l" and the text fitted to exactly 32 characters (blanks added, or
// cut after 32; NUL characters pass through as they are), then waits
// briefly for the prompt. Never fails: Op_Status is 0 afterwards, whatever
// ended the wait (a missing answer and a break are both dropped).
void Send_LCD_Text(Context& c, const std::string& text);
