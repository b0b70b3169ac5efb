#include "bootloader/link/display.h"

#include <algorithm>

#include "bootloader/link/line.h"
#include "bootloader/link/wait.h"
#include "core/serial_port.h"
#include "core/text.h"
#include "core/wire.h"

void Send_LCD_Text(Context& c, const std::string& text) {
  // Fitting in the board's code page makes one character one byte, so the
  // command is 33 bytes whatever the text holds.
  std::string line = Utf8_To_Cp1252(text);
  line.resize(Display_Width, ' ');
  // A prompt received before the command (left by an earlier one) must not
  // end the wait: the text's own prompt would come after it.
  Discard_Waiting(c);
  c.port.Write_Raw(Command_Display + line);

  c.s.Op_Status = Op_Running;
  // Half a second from the rounded start, but never less than the command
  // and its prompt take on the line plus Display_Answer_Time: started just
  // before a half second, or at a slow speed, the rounded wait would end
  // before the prompt can come, and a prompt that comes after the wait
  // would count as the answer to whatever command follows (a read would
  // take it for the first bytes of its block).
  const double now = c.clock.Seconds();
  const double on_line = Line_Seconds(c.s.Device, 1 + Display_Width + c.s.Boot_Prompt.size());
  const double deadline = std::max(Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds) + 0.5,
                                   now + on_line + Display_Answer_Time);
  Prompt_Watch reply(c.s.Boot_Prompt);
  Wait_For_Prompt(c, reply, deadline);
  c.s.Op_Status = Op_Running;
}
