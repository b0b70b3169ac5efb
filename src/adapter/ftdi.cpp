/*
 * Renders D2XX status codes as error-message suffixes and packs version numbers, given singly or
 * read from the start of a text, into D2XX's three-byte form.
 */
#include "adapter/ftdi.h"

#include <array>
#include <cctype>

std::string Ftdi_Status_Text(std::int32_t status) {
  static constexpr std::array<const char*, 19> Status_Texts = {
      "",
      " - Invalid Handle",
      " - Device Not Found",
      " - Device Not Opened",
      " - General IO Error",
      " - Insufficient Resources",
      " - Invalid Parameter",
      " - Invalid Baud Rate",
      " - Device not opened for Erase",
      " - Device not opened for Write",
      " - Failed to write Device",
      " - EEPROM read failed",
      " - EEPROM write failed",
      " - EEPROM erase failed",
      " - EEPROM not present",
      " - EEPROM not programmed",
      " - Invalid Arguments",
      " - not supported",
      " - other error",
  };
  // Negative and too-large numbers give the empty text, as FT_OK does.
  if (status < 0 || status >= static_cast<std::int32_t>(Status_Texts.size())) return {};
  return Status_Texts[static_cast<std::size_t>(status)];
}

std::uint32_t Ftdi_Version(unsigned major, unsigned minor, unsigned build) {
  // Clamping keeps each part in its own byte: 1, 300, 2 gives 0x01FF02.
  auto byte = [](unsigned v) { return static_cast<std::uint32_t>(v > 255 ? 255 : v); };
  return byte(major) << 16 | byte(minor) << 8 | byte(build);
}

std::uint32_t Ftdi_Version_From_Text(const std::string& text) {
  unsigned parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) break;
    unsigned value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Digits past 255 are skipped so the value cannot overflow; Ftdi_Version clamps it.
      if (value <= 255) value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    parts[p] = value;
    // Anything but a dot ends the parse: "6.1.0-18" stops after 0, and "6" leaves minor and build
    // at 0.
    if (at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return Ftdi_Version(parts[0], parts[1], parts[2]);
}
