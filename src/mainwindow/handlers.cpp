#include "mainwindow/handlers.h"

#include <sys/stat.h>

#include <string>

#include "adapter/port_list.h"
#include "bootloader/link/port_selection.h"
#include "bootloader/operations/locking.h"
#include "core/input_hold.h"
#include "core/window.h"
#include "image/image_files.h"
#include "settings/device_type.h"
#include "settings/settings_store.h"

void CMB_COMPORT_Click(Context& c) { Select_COM_Port(c); }

void CMD_RESCAN_Click(Context& c) {
  Set_Control_Enabled(c, Ctl::CMD_RESCAN, false);
  const std::string chosen = c.w.Text(Ctl::CMB_COMPORT);
  Build_Port_List(c);
  // The box keeps its text even when the new list no longer holds that
  // port; the selection below then turns it into "aus".
  c.w.Set_Text(Ctl::CMB_COMPORT, chosen);
  Set_Control_Enabled(c, Ctl::CMD_RESCAN, true);
  Select_COM_Port(c);
  c.w.Beep();
}

void CMB_Flashtyp_Click(Context& c) {
  Load_Device_Type(c);
  // The menus are switched on even for a type the transfers cannot handle:
  // each transfer refuses such a type itself before it sends anything.
  Enable_Menus(c);
  Show_Device_Type(c);
}

void BUT_Break_Click(Context& c) { c.s.Op_Status = Op_Broken; }

void MNU_Checksum_Click(Context& c) {
  if (Check_Ziel_Datei(c) == 0) return;
  const std::string name = Text_Cut(c.w.Text(Ctl::TXT_Flashfile));
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0) return;

  Disable_Menus(c);
  Lock_Controls(c);
  Show_File_Info(c);
  if (c.s.Device.Boot_Key != 0) {
    Checksum_HC11(c);
  } else {
    Checksum_AVR(c);
  }
  Enable_Menus(c);
  Unlock_Controls(c);
}
