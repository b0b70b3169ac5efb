// "Flashbaustein auslesen": the board's whole flash into a file.
#include "bootloader/link/avr.h"
#include "bootloader/link/hc11.h"
#include "bootloader/link/port_selection.h"
#include "bootloader/operations/tools.h"
#include "bootloader/operations/tools_internal.h"
#include "core/window.h"
#include "image/image_files.h"

namespace {

void Run_Flash_Read_Steps(Context& c) {
  Shared& s = c.s;
  if (Open_COM_Port(c) == 0) return;
  if (!Enter_Boot_Loader(c, "Loader")) return;
  // Also clears the 2 that the hand-shake leaves after its listening time.
  Send_Start_Text(c);

  Clear_Image_Buffer(s);

  const bool hc11 = s.Device.Family() == Bootloader_Family::HC11;
  if ((hc11 ? Read_Flash_HC11(c) : Read_Flash_Atmel(c)) == 0) return;

  // What is on the board says what it is.
  Show_File_Info(c);

  const auto name = Ask_Save_Name(c, "HEX-Format (*.hex)|*.hex|Binär-Format (*.bin)|*.bin");
  if (!name) return;
  Save_Data_File(c, *name, 0, s.Device.Mem_Size);
}

}  // namespace

void MNU_Flash_Read_Click(Context& c) {
  // The board reset does not lock the window; while it holds the reset
  // line no operation may open the port under it.
  if (c.s.Reset_Running) return;

  Start_Operation(c);

  Run_Flash_Read_Steps(c);

  if (c.s.Op_Status == Op_Broken) c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen!");
  Close_Down_Operation(c);
}
