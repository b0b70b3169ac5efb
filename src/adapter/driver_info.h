// The help menu's two items for the FTDI driver: its versions, and the
// driver installer delivered beside the program.
#pragma once

#include <cstdint>
#include <string>

#include "adapter/usb_search.h"
#include "core/shared.h"

// Starts a program beside this one.
class Program_Starter {
 public:
  virtual ~Program_Starter() = default;
  // Starts the program file without arguments and without a shell, does
  // not wait for it; false when it could not be started.
  virtual bool Start(const std::string& path) = 0;
};

// The program directory followed by "/FTDI/ftdi_driver".
std::string Installer_Path(const Shared& s);

// "Libary-Version 'D2XX.DLL' - 1.00.00", CR LF, "Driver-Version ...".
std::string Ftdi_Info_Text(std::uint32_t library_version, std::uint32_t driver_version);

// "FTDI Treiber Infos".
void mnu_ftdi_info_Click(Context& c, Usb_Adapter& u);
// "FTDI USB Treiber installieren".
void mnu_install_usb_driver_Click(Context& c, Program_Starter& starter);
