/*
 * Derives the line speed and frame a running bootloader uses from a device type's settings, and
 * the seconds a byte count takes on that line.
 */
#include "bootloader/link/line.h"

#include "settings/settings_store.h"

int HC11_Baud(const std::string& flash_baud) {
  const long baud = Lenient_Number(flash_baud);
  // The bound keeps the cast to int from overflowing; zero, negative or larger values give 0.
  return baud > 0 && baud <= 100'000'000 ? static_cast<int>(baud) : 0;
}

std::optional<Line_Settings> Bootloader_Line_Settings(const Device_Type_Settings& d) {
  if (d.Family() == Bootloader_Family::AVR) return Parse_Line_Settings(d.Flash_Baud_Settings);
  auto line = Parse_Line_Settings(d.Boot_Baud_Settings);
  if (!line) return std::nullopt;
  if (const int baud = HC11_Baud(d.Flash_Baud); baud > 0) line->baud = baud;
  return line;
}

double Line_Seconds(const Device_Type_Settings& d, std::size_t count) {
  const auto line = Bootloader_Line_Settings(d);
  if (!line || line->baud <= 0) return 0.0;
  // For example, 33 bytes with a 10-bit frame at 19200 Bd take 33 * 10 / 19200, about 0.017 s.
  return static_cast<double>(count) * Frame_Bits(*line) / line->baud;
}
