#include "adapter/usb_search.h"

#include <algorithm>
#include <cmath>

#include "bootloader/link/port_selection.h"
#include "core/input_hold.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "settings/settings_store.h"

void Show_FT_Error(Context& c, const std::string& prefix, std::int32_t status) {
  if (status == FT_OK) return;
  // A status outside D2XX's table has no text, and the box then shows none
  // at all, not even the prefix.
  const std::string reason = Ftdi_Status_Text(status);
  // No title of its own: the platform shows the program's name.
  c.w.Message_Box(reason.empty() ? std::string() : prefix + reason, Msg_Buttons::Ok, Msg_Icon::None,
                  "");
}

std::uint32_t GetFTDeviceCount(Context& c, Usb_Adapter& u) {
  u.Ftdi_Status = u.ftdi.Device_Count(u.Ftdi_Device_Count);
  if (u.Ftdi_Status != FT_OK) {
    Show_FT_Error(c, "GetFTDeviceCount", u.Ftdi_Status);
    return 0;
  }
  return u.Ftdi_Device_Count;
}

std::string Get_USB_Device_Description(Usb_Adapter& u, std::uint32_t index) {
  std::string description;
  u.Ftdi_Status = u.ftdi.Device_Description(index, description);
  if (u.Ftdi_Status != FT_OK) return {};
  u.Ftdi_Description = description;
  return description;
}

void Open_USB_Device_By_Description(Context& c, Usb_Adapter& u, const std::string& description) {
  u.Ftdi_Status = u.ftdi.Open_By_Description(description, u.Ftdi_Handle);
  if (u.Ftdi_Status != FT_OK) Show_FT_Error(c, "Open_USB_Device_By_Description", u.Ftdi_Status);
}

std::string GetComPort(Context& c, Usb_Adapter& u) {
  std::string port;
  u.Ftdi_Status = u.ftdi.Com_Port(u.Ftdi_Handle, port);
  if (u.Ftdi_Status != FT_OK) {
    Show_FT_Error(c, "GetComPort", u.Ftdi_Status);
    return {};
  }
  return port;
}

std::int32_t Close_USB_Device(Context& c, Usb_Adapter& u) {
  u.Ftdi_Status = u.ftdi.Close(u.Ftdi_Handle);
  if (u.Ftdi_Status != FT_OK) Show_FT_Error(c, "FT_Close", u.Ftdi_Status);
  return u.Ftdi_Status;
}

std::string Take_Over_Adapter(Context& c, Usb_Adapter& u, const std::string& description) {
  Open_USB_Device_By_Description(c, u, description);
  // A failed open leaves the old handle; the version reads then keep what
  // they had, and the port read and the close report their own failures.
  u.ftdi.Driver_Version(u.Ftdi_Handle, u.Ftdi_Driver_Version);
  u.ftdi.Library_Version(u.Ftdi_Library_Version);
  const std::string port = GetComPort(c, u);
  Close_USB_Device(c, u);
  if (!port.empty()) c.w.Set_Text(Ctl::CMB_COMPORT, port);
  return port;
}

namespace {

void Connection_Message(Context& c, const std::string& text) {
  c.w.Message_Box(text, Msg_Buttons::Ok, Msg_Icon::Information, "Verbindungsfehler");
}

// Index of the last permitted description: devices - 1, rounded half to
// even; -1 (none) when the value is missing or no number. The count is
// bounded so that a mistyped number cannot keep the search reading for
// ever.
long Last_Permitted(Context& c) {
  const std::optional<double> devices = Ini_Number(c, "USB", "devices");
  if (!devices || !std::isfinite(*devices)) return -1;
  const double last = std::nearbyint(*devices - 1.0);
  if (last < 0) return -1;
  return static_cast<long>(std::min(last, static_cast<double>(Usb_Max_Permitted - 1)));
}

}  // namespace

void Search_USB_Adapter(Context& c, Usb_Adapter& u) {
  // The port and the button belong to a running operation.
  if (Window_Busy(c)) return;

  if (!u.ftdi.Driver_Installed()) {
    Connection_Message(c,
                       "Der USB-Adapter Treiber ist nicht installiert!\r\n"
                       "Siehe unter Hilfe FTDI-USB-Treiber");
    Set_Control_Enabled(c, Ctl::CMD_USB, true);
    return;
  }

  const std::uint32_t count = std::min(GetFTDeviceCount(c, u), Usb_Max_Devices);
  const long last = Last_Permitted(c);
  if (count == 0) {
    Connection_Message(c, "keinen angeschlossenen USB-Adapter gefunden");
    Set_Control_Enabled(c, Ctl::CMD_USB, true);
    return;
  }

  std::vector<std::string> matches;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string description = Get_USB_Device_Description(u, i);
    for (long j = 0; j <= last; ++j) {
      const std::string permitted = Cut_Nul(Ini_Read(c, "USB", Numbered_Key("device", j)));
      // A missing or empty key (reported by the read) permits nothing, not
      // even an adapter without a description.
      if (!permitted.empty() && permitted == description) matches.push_back(description);
    }
  }

  if (matches.size() == 1) {
    if (!Take_Over_Adapter(c, u, matches.front()).empty()) Select_COM_Port(c);
  } else if (matches.size() >= 2) {
    c.w.Beep();
    u.dialog.Show_Modal(matches, [&c, &u](const std::string& text) {
      // The timer's push-button start may have begun a write job while the
      // dialog was open; its port is not ours to change.
      if (Window_Busy(c)) return;
      Take_Over_Adapter(c, u, text);
      Set_Control_Enabled(c, Ctl::CMD_USB, true);
      Select_COM_Port(c);
    });
    if (!Window_Busy(c)) Set_Control_Enabled(c, Ctl::CMD_USB, true);
    return;
  } else {
    Connection_Message(c, "keinen freien/passenden USB-Adapter gefunden");
  }
  Set_Control_Enabled(c, Ctl::CMD_USB, true);
}

void CMD_USB_Click(Context& c, Usb_Adapter& u) {
  if (Window_Busy(c)) return;
  Set_Control_Enabled(c, Ctl::CMD_USB, false);
  if (c.port.Port_Is_Open()) c.port.Close_Port();
  Search_USB_Adapter(c, u);
}
