// The AVR board's resident bootloader: entering it, the banner check that
// both families share, and the block transfers of flash and EEPROM.
#pragma once

#include <cstdint>
#include <string>

#include "core/shared.h"

// Brings the board into its bootloader. 2: the prompt came within the
// listening time (the bootloader already waits; no banner to read). 1: the
// board answered the wake-up word, or every cycle was used; the banner
// check decides. 0: broken off by the user ("Aktion abgebrochen").
int Start_Boot_Loader(Context& c);

// Reads what the bootloader sent and shows it from its "BL_" on in
// LAB_Bootloader: 1. 0 when broken off (no text) or when no banner came
// (the status panel says which family's start failed).
int Get_Boot_Loader_Answer(Context& c);

// The block transfers: command letter, four address bytes (most significant
// first), the data of a write. Each returns 1 when every block was done, 0
// after a time-out or a break (the status panel says which, the port is then
// closed) or when the device type's blocks do not fit the image buffer.
int Write_Flash_Atmel(Context& c);
// mode selects only the status text: "write" or anything else (an erase).
int Write_EEprom_Atmel(Context& c, std::int32_t size, const std::string& mode);
int Read_EEprom_Atmel(Context& c, std::int32_t size);
int Read_Flash_Atmel(Context& c);
