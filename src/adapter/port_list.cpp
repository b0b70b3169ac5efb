#include "adapter/port_list.h"

#include "bootloader/port_selection.h"
#include "core/serial_port.h"
#include "core/window.h"

void Build_Port_List(Context& c) {
  c.w.List_Clear(Ctl::CMB_COMPORT);
  c.w.List_Add(Ctl::CMB_COMPORT, "aus");
  const int count = c.port.Port_Count();
  for (int i = 0; i < count; ++i) c.w.List_Add(Ctl::CMB_COMPORT, c.port.Port_Name(i));
}

void CMD_RESCAN_Click(Context& c) {
  c.w.Set_Enabled(Ctl::CMD_RESCAN, false);
  const std::string chosen = c.w.Text(Ctl::CMB_COMPORT);
  Build_Port_List(c);
  // The box keeps its text even when the new list no longer holds that
  // port; the selection below then turns it into "aus".
  c.w.Set_Text(Ctl::CMB_COMPORT, chosen);
  c.w.Set_Enabled(Ctl::CMD_RESCAN, true);
  Select_COM_Port(c);
  c.w.Beep();
}
