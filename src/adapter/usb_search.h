// The search for permitted FTDI USB adapters (the button "FTDI USB"): finds
// the attached adapters whose description section USB of boot.ini permits
// and makes the serial port of the one attached the port to use, letting
// the user choose when there are several.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adapter/ftdi.h"
#include "core/shared.h"

// The adapter choice dialog "FTDI Auswahl".
class Adapter_Choice_Dialog {
 public:
  virtual ~Adapter_Choice_Dialog() = default;
  // Shows the dialog modally: its box lists the entries, the first one
  // selected. "Ok" calls ok with the box's text while the dialog is still
  // open, then closes it. Returns once the dialog has closed, by "Ok" or by
  // its close box.
  virtual void Show_Modal(const std::vector<std::string>& entries,
                          const std::function<void(const std::string& text)>& ok) = 0;
};

// The adapter module's state, kept for the whole run, with the two version
// values that the driver information shows.
struct Usb_Adapter {
  Usb_Adapter(Ftdi_Library& library, Adapter_Choice_Dialog& choice)
      : ftdi(library), dialog(choice) {}

  Ftdi_Library& ftdi;
  Adapter_Choice_Dialog& dialog;

  // Status of the last call made through the module's procedures.
  std::int32_t Ftdi_Status = FT_OK;
  // Written by the open; a failed open leaves it as it was.
  std::uint32_t Ftdi_Handle = 0;
  std::uint32_t Ftdi_Device_Count = 0;
  // The last description read by index.
  std::string Ftdi_Description;
  // As the library reports them; 0 until an adapter has been taken over.
  std::uint32_t Ftdi_Driver_Version = 0;
  std::uint32_t Ftdi_Library_Version = 0;
};

// At most this many attached devices are looked at, and at most this many
// permitted descriptions are read from boot.ini.
inline constexpr std::uint32_t Usb_Max_Devices = 256;
inline constexpr long Usb_Max_Permitted = 100;

// A message box (OK, no icon, the program's title) with the prefix followed
// by the status text; an empty box for a status outside the table; for
// FT_OK nothing is shown.
void Show_FT_Error(Context& c, const std::string& prefix, std::int32_t status);

// The module's procedures around the library; each stores the status of its
// call in Ftdi_Status and reports a failure as the module does.
std::uint32_t GetFTDeviceCount(Context& c, Usb_Adapter& u);
// Silent: the empty text for an index the library rejects.
std::string Get_USB_Device_Description(Usb_Adapter& u, std::uint32_t index);
void Open_USB_Device_By_Description(Context& c, Usb_Adapter& u, const std::string& description);
// The device path of the open device's serial port; the empty text when it
// has none or the call failed.
std::string GetComPort(Context& c, Usb_Adapter& u);
std::int32_t Close_USB_Device(Context& c, Usb_Adapter& u);

// Open, driver version, library version, port, close; the port box shows the
// adapter's port when it has one. Returns that port (empty: none).
std::string Take_Over_Adapter(Context& c, Usb_Adapter& u, const std::string& description);

void Search_USB_Adapter(Context& c, Usb_Adapter& u);
// Click of CMD_USB ("FTDI USB").
void CMD_USB_Click(Context& c, Usb_Adapter& u);
