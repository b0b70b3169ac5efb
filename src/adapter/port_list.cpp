/*
 * Refills the COM port box: "aus" first, then every port the serial-port control reports, in its
 * order.
 */
#include "adapter/port_list.h"

#include "core/serial_port.h"
#include "core/window.h"

void Build_Port_List(Context& c) {
  c.w.List_Clear(Ctl::CMB_COMPORT);
  c.w.List_Add(Ctl::CMB_COMPORT, "aus");
  const int count = c.port.Port_Count();
  for (int i = 0; i < count; ++i) c.w.List_Add(Ctl::CMB_COMPORT, c.port.Port_Name(i));
}
