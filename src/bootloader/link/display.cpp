#include "bootloader/link/display.h"

#include "bootloader/link/wait.h"
#include "core/serial_port.h"
#include "core/text.h"
#include "core/wire.h"

void Send_LCD_Text(Context& c, const std::string& text) {
  // Fitting in the board's code page makes one character one byte, so the
  // command is 33 bytes whatever the text holds.
  std::string line = Utf8_To_Cp1252(text);
  line.resize(Display_Width, ' ');
  c.port.Write_Raw(Command_Display + line);

  c.s.Op_Status = Op_Running;
  const double deadline = Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds) + 0.5;
  Prompt_Watch reply(c.s.Boot_Prompt);
  Wait_For_Prompt(c, reply, deadline);
  c.s.Op_Status = Op_Running;
}
