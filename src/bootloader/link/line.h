// The line's speed and frame while a bootloader runs, and the time bytes
// take on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/serial_port.h"
#include "core/shared.h"

// The 68HC11 block-command speed from the baud digits of the flash line
// settings; 0 when they are no usable number.
int HC11_Baud(const std::string& flash_baud);

// The line settings while a bootloader runs: the flash settings of an AVR
// type; for a 68HC11 type the bootstrap frame at the block-command speed (or
// at the bootstrap speed, which stays where that speed is no number).
// Nothing where the type's settings say nothing usable.
std::optional<Line_Settings> Bootloader_Line_Settings(const Device_Type_Settings& d);

// Seconds that count bytes take on the line under those settings; 0 where
// they are not known.
double Line_Seconds(const Device_Type_Settings& d, std::size_t count);
