// The stable names Linux gives serial adapters under /dev/serial/by-id/:
// vendor, product and serial number of the USB bridge, so they run past a
// hundred characters (a CP2102N bridge's name does).
#pragma once

#include <cstddef>
#include <string>

// A name in the style of a CP2102N bridge's inside the folder, its serial
// number made as long as it takes for the whole name to have this many
// characters (at least one digit; longer when the folder leaves no room).
inline std::string By_Id_Port_Name(std::size_t length,
                                   const std::string& folder = "/dev/serial/by-id") {
  const std::string head = folder + "/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_";
  const std::string tail = "-if00-port0";
  const std::string digits = "c41f7e0a92b35d68";
  std::string serial;
  do {
    serial.push_back(digits[serial.size() % digits.size()]);
  } while (head.size() + serial.size() + tail.size() < length);
  return head + serial + tail;
}
