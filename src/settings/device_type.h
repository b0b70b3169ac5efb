// The device type: the parameter set of the type chosen in CMB_Flashtyp,
// loaded from section FLASH of boot.ini.
#pragma once

#include <string>

#include "core/shared.h"

// Loads the parameter set of the device type chosen in CMB_Flashtyp into
// c.s.Device, stores the choice as last_type, switches the operation menus
// on (Enable_Menus) and, for an AVR type, shows the type's information text
// in LAB_Fileinfo.
//
// A key whose value is not a number of the right range is reported
// ("Ungültiger Wert in der INI-Datei >key<"); its field is then 0, false or
// empty, as after a missing key (which Read_Ini reports). A type that the
// block transfers could not handle is reported once more as a whole (see
// Device_Type_Problem); the menus are switched on all the same, since every
// transfer refuses such a type itself before it sends anything.
void CMB_Flashtyp_Click(Context& c);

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
