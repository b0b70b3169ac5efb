#include "adapter/driver_info.h"

#include <cstdio>

#include "core/input_hold.h"
#include "core/window.h"
#include "files/files.h"

std::string Installer_Path(const Shared& s) { return s.Program_Dir + "/FTDI/ftdi_driver"; }

namespace {

// Byte 2 with as many digits as it needs, bytes 1 and 0 with at least two.
std::string Version_Text(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02u.%02u", static_cast<unsigned>(v >> 16 & 0xFF),
                static_cast<unsigned>(v >> 8 & 0xFF), static_cast<unsigned>(v & 0xFF));
  return text;
}

}  // namespace

std::string Ftdi_Info_Text(std::uint32_t library_version, std::uint32_t driver_version) {
  return "Libary-Version 'D2XX.DLL' - " + Version_Text(library_version) +
         "\r\nDriver-Version 'D2XX.DLL' - " + Version_Text(driver_version);
}

void mnu_ftdi_info_Click(Context& c, Usb_Adapter& u) {
  // During an operation the search would take that operation's port; the
  // box then shows the versions stored last.
  if (!Window_Busy(c)) Search_USB_Adapter(c, u);
  c.w.Message_Box(Ftdi_Info_Text(u.Ftdi_Library_Version, u.Ftdi_Driver_Version), Msg_Buttons::Ok,
                  Msg_Icon::Information, "FTDI-Information");
}

void mnu_install_usb_driver_Click(Context& c, Program_Starter& starter) {
  if (c.w.Message_Box("Wollen Sie wirklich den FTDI\r\nUSB-Treiber installieren?",
                      Msg_Buttons::Yes_No, Msg_Icon::Information,
                      "Treiber installieren?") != Msg_Result::Yes) {
    return;
  }
  const std::string path = Installer_Path(c.s);
  // A folder or a device of that name is no installer.
  if (!Regular_File_Exists(path)) {
    c.w.Message_Box("Treiber nicht gefunden", Msg_Buttons::Ok, Msg_Icon::Critical, "Fehler");
    return;
  }
  c.w.Process_Events();
  if (!starter.Start(path)) {
    c.w.Message_Box("Fehler bei der Installation", Msg_Buttons::Ok, Msg_Icon::Critical, "Fehler");
  }
}
