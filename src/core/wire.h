// The bytes on the serial line between the program and a board's
// bootloader, for both families: the link speaks them, the simulated board
// answers them, and the tests check both against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// --- Both families -------------------------------------------------------------

// Acknowledges a written block and announces a running bootloader.
inline constexpr std::string_view Bootloader_Prompt = "\r\n>";
// The bootloader's banner begins with these bytes.
inline constexpr std::string_view Banner_Prefix = "BL_";

// Command letters. A block command is followed by the block's address (AVR:
// four bytes, 68HC11: two, the most significant first) and, for a write, the
// block's data.
inline constexpr char Command_Write_Flash = 'f';
inline constexpr char Command_Read_Flash = 'd';
inline constexpr char Command_Erase_Flash = 'c';
// Followed by exactly Display_Width characters for the board's display.
inline constexpr char Command_Display = 'l';
inline constexpr std::size_t Display_Width = 32;

// --- AVR boards -----------------------------------------------------------------

// What the running firmware takes as the order to restart into its
// bootloader.
inline constexpr std::string_view Avr_Reset_Command{"79TYDPL_zRk\xEB\r", 13};
// The word that wakes a starting bootloader.
inline constexpr std::string_view Avr_Wake_Word = "boot";
inline constexpr std::size_t Avr_Address_Bytes = 4;
inline constexpr char Command_Write_EEprom = 'E';
inline constexpr char Command_Read_EEprom = 'e';
// Leaves the bootloader for the firmware.
inline constexpr char Command_Run_Firmware = 'r';

// --- 68HC11 boards ----------------------------------------------------------------

// A fixed memory map of 64 KiB, written and read in blocks of 128 bytes.
inline constexpr std::int32_t Hc11_Memory_Size = 65536;
inline constexpr std::int32_t Hc11_Block_Size = 128;
inline constexpr std::size_t Hc11_Address_Bytes = 2;
// The loaders answer a read command with the block and six bytes of their
// own: the flash loader echoes the command before the block, the EEPROM
// loader puts three bytes after it; the prompt follows (what those bytes
// hold is the loader's own: the link does not rely on it).
inline constexpr std::size_t Hc11_Read_Reply = 134;
// The EEPROM lies at the top of the memory map.
inline constexpr std::int32_t Hc11_EEprom_Start = 0xFE00;
inline constexpr std::int32_t Hc11_EEprom_Size = 512;
// The identification loader answers with four bytes: a leading byte, the
// manufacturer code, the device code and the block-protection mask.
inline constexpr char Command_Identify = 'i';
inline constexpr std::size_t Id_Reply_Length = 4;
