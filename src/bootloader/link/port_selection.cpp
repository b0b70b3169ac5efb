#include "bootloader/link/port_selection.h"

#include "core/serial_port.h"
#include "core/window.h"
#include "settings/settings_store.h"

void Select_COM_Port(Context& c) {
  c.w.Process_Events();
  if (c.port.Port_Is_Open()) c.port.Close_Port();
  if (!c.port.Open_Port(c.w.Text(Ctl::CMB_COMPORT))) c.w.Set_Text(Ctl::CMB_COMPORT, "aus");
  // Stored on every call, changed or not, so that boot.ini always names
  // the port the box shows ("aus" after a failure).
  Ini_Write(c, "COM", "comport", c.w.Text(Ctl::CMB_COMPORT));
}

int Open_COM_Port(Context& c) {
  c.w.Set_Text(Ctl::LAB_Status, " Schnittstelle wird geöffnet...");
  c.w.Process_Events();
  // The box shows the stored port whatever it showed before; like any box,
  // it ends the text at its first NUL. The name is read whole: stable names
  // (/dev/serial/by-id/...) run past a hundred characters, and a cut one
  // would not open and be stored back as "aus".
  c.w.Set_Text(Ctl::CMB_COMPORT, Text_Cut(Ini_Read_Whole(c, "COM", "comport")));
  Select_COM_Port(c);
  if (!c.port.Port_Is_Open()) {
    c.w.Message_Box("Bitte eine gültige Schnittstelle auswählen", Msg_Buttons::Ok,
                    Msg_Icon::Information, "Verbindung");
    c.w.Set_Text(Ctl::LAB_Status, "");
    return 0;
  }
  return 1;
}
