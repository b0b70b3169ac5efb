// The write job and the whole-flash erase that only it uses.
#include "bootloader/operations/write_job.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "bootloader/link/avr.h"
#include "bootloader/link/display.h"
#include "bootloader/link/hc11.h"
#include "bootloader/link/port_selection.h"
#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "bootloader/operations/locking.h"
#include "bootloader/operations/operation.h"
#include "core/clock.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "core/wire.h"
#include "files/files.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

namespace {

// The longest an erase of the whole flash may take before the board counts
// as silent.
constexpr double Erase_Timeout = 25.0;

// The steps of the job between locking and the close-down. Returns when a
// step has failed (it has told the user) or when everything is done.
void Run_Write_Steps(Context& c) {
  const bool hc11 = c.s.Device.Family() == Bootloader_Family::HC11;

  c.w.Set_Text(Ctl::LAB_Status, " Schnittstelle wird geöffnet...");
  Pass_Events(c);
  if (Open_COM_Port(c) == 0) return;

  if (hc11) {
    if (Check_Boot_Loader(c, "Loader") == 0) return;
    c.s.Loader_Reload = 0;
  }

  if (Lenient_Number(Ini_Read(c, "MISC", "always_file_check")) == 1) Image_Must_Be_Reloaded(c.s);

  // A file changed on disk since it was loaded is loaded again; so is one
  // whose date cannot be told, as nothing shows that it is unchanged.
  const std::string name = Text_Cut(c.w.Text(Ctl::TXT_Flashfile));
  if (Regular_File_Exists(name)) {
    const std::string date = File_Date_Text(name);
    if (date.empty() || date != c.s.Target_File_Date) Image_Must_Be_Reloaded(c.s);
    if (!date.empty()) c.s.Target_File_Date = date;
  } else {
    Image_Must_Be_Reloaded(c.s);
  }

  if (c.s.Image_Reload == 1) {
    if (Check_Ziel_Datei(c) == 0) return;
    c.s.Image_Reload = 0;
  }

  Show_File_Info(c);

  if (hc11) {
    if (Download_HC11_Loader(c) == 0) return;
    if (!Get_Boot_Loader_Answer(c)) return;
  } else {
    const int entry = Start_Boot_Loader(c);
    if (entry == 0) return;
    if (entry == 1 && !Get_Boot_Loader_Answer(c)) return;
  }

  Send_LCD_Text(c, Ini_Read(c, "LCD", "start"));

  // A missing or unreadable chip_erase has been reported by the settings
  // store; it means no erase, as any value other than 1 does.
  const int type_number = c.w.List_Index(Ctl::CMB_Flashtyp) + 1;
  const auto erase = Ini_Byte(c, "FLASH", Numbered_Key("chip_erase", type_number));
  if (erase.value_or(0) == 1) {
    if (Erase_Flash(c) == 0) return;
  }

  const int written = hc11 ? Write_Flash_HC11(c) : Write_Flash_Atmel(c);
  if (written == 0) return;

  if (c.w.Checked(Ctl::MNU_Compare_After_Write)) MNU_Flash_Compare_Click(c);
}

}  // namespace

void BUT_Flash_Click(Context& c) {
  // The board reset does not lock the window; while it holds the reset
  // line no job may open the port under it.
  if (c.s.Reset_Running) return;

  Start_Operation(c);

  Run_Write_Steps(c);

  // Close-down, on every path: the board goes back to its firmware.
  if (c.port.Port_Is_Open()) {
    if (c.s.Device.Family() == Bootloader_Family::HC11) {
      Restart_Board(c);
    } else {
      c.port.Write_Raw(std::string(1, Command_Run_Firmware));
    }
  }
  Enable_Menus(c);
  Unlock_Controls(c);
  c.w.Set_Progress(0);
  c.w.Set_Text(Ctl::LAB_Bootloader, "");

  if (c.s.End_After_Flash &&
      c.w.Text(Ctl::LAB_Status).find("Flash beschrieben!") != std::string::npos) {
    c.w.End_Program();
  }
}

int Erase_Flash(Context& c) {
  c.w.Set_Text(Ctl::LAB_Status, "lösche Flash...");
  Pass_Events(c);

  Discard_Waiting(c);
  Prompt_Watch reply(c.s.Boot_Prompt);
  c.port.Write_Raw(std::string(1, Command_Erase_Flash));

  const double t0 = Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds);
  const double deadline = t0 + Erase_Timeout;
  // Four steps a second fill the bar in the 25 s the erase may take.
  Wait_For_Prompt(c, reply, deadline, [&] {
    const double elapsed = c.clock.Seconds() - t0;
    Show_Progress(c, static_cast<std::int64_t>(std::floor(std::max(elapsed, 0.0) * 4.0)), 100);
  });

  if (c.s.Op_Status == Op_Timeout) {
    c.w.Set_Text(Ctl::LAB_Status, "Fehler beim Flash löschen");
    return 0;
  }
  // Only the break button sets anything else; an erase that was not
  // acknowledged must never count as done.
  if (c.s.Op_Status != Op_Running) {
    c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen");
    return 0;
  }
  return 1;
}
