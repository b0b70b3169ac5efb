/*
 * Tests names with stat, brings the board into its bootloader for either family, sends the display
 * start text, and loops the save dialog until a name is usable or the user gives up.
 */
#include <sys/stat.h>

#include "bootloader/link/avr.h"
#include "bootloader/link/display.h"
#include "bootloader/link/hc11.h"
#include "bootloader/operations/tools_internal.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

bool Name_Exists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  // stat also succeeds for a directory or any other entry, so such a name counts as existing and
  // brings up the overwrite question.
  return ::stat(name.c_str(), &st) == 0;
}

bool Enter_Boot_Loader(Context& c, const std::string& loader_purpose) {
  if (c.s.Device.Family() == Bootloader_Family::HC11) {
    if (Check_Boot_Loader(c, loader_purpose) == 0) return false;
    c.s.Loader_Reload = 0;
    if (Download_HC11_Loader(c) == 0) return false;
    return Get_Boot_Loader_Answer(c) != 0;
  }
  const int entry = Start_Boot_Loader(c);
  if (entry == 0) return false;
  // 2: the bootloader was already listening and sends no banner.
  if (entry == 1 && Get_Boot_Loader_Answer(c) == 0) return false;
  return true;
}

void Send_Start_Text(Context& c) { Send_LCD_Text(c, Ini_Read(c, "LCD", "start")); }

std::optional<std::string> Ask_Save_Name(Context& c, const std::string& filter) {
  while (true) {
    File_Dialog_Request r;
    r.save = true;
    r.filter = filter;
    r.filter_index = 1;
    r.file_name = c.s.Dialog_File_Name;
    // The question below is this program's own; the dialog must not ask too.
    r.overwrite_prompt = false;
    const std::optional<std::string> chosen = c.w.File_Dialog(r);
    if (!chosen) return std::nullopt;
    c.s.Dialog_File_Name = *chosen;
    // The name is stored before the empty check, so an empty result also becomes the next dialog's
    // starting name.
    if (chosen->empty()) return std::nullopt;
    if (!Name_Exists(*chosen)) return chosen;
    // No here loops back to the dialog, which then opens with the name just chosen.
    if (c.w.Message_Box(Overwrite_Question, Msg_Buttons::Yes_No, Msg_Icon::None, "Warnung") ==
        Msg_Result::Yes) {
      return chosen;
    }
  }
}
