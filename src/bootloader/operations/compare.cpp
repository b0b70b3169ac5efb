// Flash compare: the board's flash read back and compared with the target
// file, byte by byte.
#include <algorithm>
#include <cstdint>
#include <string>

#include "bootloader/link/avr.h"
#include "bootloader/link/display.h"
#include "bootloader/link/hc11.h"
#include "bootloader/link/port_selection.h"
#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "bootloader/operations/operation.h"
#include "bootloader/operations/write_job.h"
#include "core/hex_text.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "files/files.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

namespace {

// The question at one difference; true when the user wants to go on.
bool Ask_Go_On(Context& c, std::int32_t address, std::uint8_t file_byte, std::uint8_t flash_byte) {
  const std::string text = "Fehler beim Vergleich\r\nan Adresse: 0x" +
                           Hex_Upper(static_cast<std::uint32_t>(address)) + " Datei: 0x" +
                           Hex_Upper(file_byte, 2) + " Flash: 0x" + Hex_Upper(flash_byte, 2) +
                           "\r\n\r\nVergleichen fortsetzen?";
  return c.w.Message_Box(text, Msg_Buttons::Yes_No, Msg_Icon::Critical, "Fehler beim Vergleich!") ==
         Msg_Result::Yes;
}

// What the steps before the verdict found.
enum class Compared { Not_Run, Identical, Different };

// The banner check failed: a bootloader error, unless the user broke off
// during its wait, which stays a break.
Compared Banner_Failed(Context& c) {
  if (c.s.Op_Status != Op_Broken) c.s.Op_Status = Op_Timeout;
  return Compared::Not_Run;
}

Compared Run_Compare_Steps(Context& c) {
  Shared& s = c.s;
  const bool hc11 = s.Device.Family() == Bootloader_Family::HC11;

  c.w.Set_Text(Ctl::LAB_Bootloader, "");
  c.w.Set_Text(Ctl::LAB_Fileinfo, "");
  c.w.Set_Text(Ctl::LAB_Status, " Schnittstelle wird geöffnet...");
  Pass_Events(c);

  if (s.Image_Reload == 1) {
    if (Check_Ziel_Datei(c) == 0) return Compared::Not_Run;
    s.Image_Reload = 0;
  }
  if (!Regular_File_Exists(Text_Cut(c.w.Text(Ctl::TXT_Flashfile)))) return Compared::Not_Run;

  s.Compare_Buffer = s.Image_Buffer;
  Show_File_Info(c);

  if (Open_COM_Port(c) == 0) return Compared::Not_Run;

  if (hc11) {
    if (Check_Boot_Loader(c, "Loader") == 0) {
      s.Op_Status = Op_Timeout;
      return Compared::Not_Run;
    }
    s.Loader_Reload = 0;
    if (Download_HC11_Loader(c) == 0) return Compared::Not_Run;
    if (!Get_Boot_Loader_Answer(c)) return Banner_Failed(c);
  } else {
    const int entry = Start_Boot_Loader(c);
    if (entry == 0) return Compared::Not_Run;
    if (entry == 1 && !Get_Boot_Loader_Answer(c)) return Banner_Failed(c);
  }

  Send_LCD_Text(c, Ini_Read(c, "LCD", "start"));

  Clear_Image_Buffer(s);

  const int read = hc11 ? Read_Flash_HC11(c) : Read_Flash_Atmel(c);
  if (read == 0) {
    if (s.Op_Status != Op_Broken) s.Op_Status = Op_File_Error;
    return Compared::Not_Run;
  }

  c.w.Set_Text(Ctl::LAB_Status, "Vergleiche Datei mit Flashinhalt...");
  Pass_Events(c);

  bool different = false;
  // The last index comes from a file; it never reaches past the buffers.
  const std::int32_t last = std::min(s.Image_Last_Index, Image_Buffer_Last);
  for (std::int32_t i = 0; i <= last; ++i) {
    const auto index = static_cast<std::size_t>(i);
    if (s.Image_Buffer[index] == s.Compare_Buffer[index]) continue;
    different = true;
    if (!Ask_Go_On(c, i, s.Compare_Buffer[index], s.Image_Buffer[index])) break;
  }
  return different ? Compared::Different : Compared::Identical;
}

}  // namespace

void MNU_Flash_Compare_Click(Context& c) {
  // The board reset does not lock the window; while it holds the reset
  // line no compare may open the port under it.
  if (c.s.Reset_Running) return;

  Start_Operation(c);

  const Compared result = Run_Compare_Steps(c);

  switch (c.s.Op_Status) {
    case Op_Broken: c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen!"); break;
    case Op_Timeout: c.w.Set_Text(Ctl::LAB_Status, "Bootloader Fehler!"); break;
    case Op_File_Error: c.w.Set_Text(Ctl::LAB_Status, "Flash Lesefehler!"); break;
    case Op_Running:
      if (result == Compared::Different) {
        c.w.Set_Text(Ctl::LAB_Status, "Flash-Inhalt und Zieldatei\r\nsind unterschiedlich!");
      } else if (result == Compared::Identical) {
        c.w.Set_Text(Ctl::LAB_Status, "Flash-Inhalt und Zieldatei\r\nsind identisch!");
      }
      break;
    default: break;
  }

  // Close-down, on every path and for both families: bootstrap mode off and
  // a reset pulse. The port stays as it is.
  Close_Down_Operation(c);
}
