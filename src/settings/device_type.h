// The device type: the parameter set of the type chosen in CMB_Flashtyp,
// loaded from section FLASH of boot.ini.
#pragma once

#include <string>

#include "core/shared.h"

// Loads the parameter set of the device type chosen in CMB_Flashtyp into
// c.s.Device and stores the choice as last_type; for an AVR type the
// checksum item follows the type's checksum key. The loader is marked for
// reading again.
//
// A key whose value is not a number of the right range is reported
// ("Ungültiger Wert in der INI-Datei >key<"); its field is then 0, false or
// empty, as after a missing key (which Read_Ini reports).
void Load_Device_Type(Context& c);

// What the user sees of the loaded type: for an AVR type its information
// text in LAB_Fileinfo; for a chosen type that the block transfers could
// not handle, the problem as a whole (see Device_Type_Problem). Such a type
// is used all the same, since every transfer refuses it itself before it
// sends anything.
void Show_Device_Type(Context& c);

// Why the block transfers cannot work with this parameter set, as a message
// for the user; the empty text when they can. Checked: a block size of at
// least 1; for an AVR type a flash size of 1 to 0x100000 bytes; an EEPROM
// size of 0 to 0x100000 bytes; and that every block of the flash and of the
// EEPROM lies inside the image buffer (the last block's address plus the
// block size minus 1 not above 0x100000). For a 68HC11 type the EEPROM,
// which the image buffer holds from 0xFE00 on, must end inside the buffer.
// Last, that flash_baud (and for a 68HC11 type boot_baud) is a line-settings
// text the port takes (see Parse_Line_Settings).
std::string Device_Type_Problem(const Device_Type_Settings& d);

// The information text of an AVR type as LAB_Fileinfo shows it.
std::string Device_Type_Info(const Device_Type_Settings& d);
