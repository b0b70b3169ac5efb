// The options menu: six ticked items, each mirroring one key of boot.ini,
// and the entry of the Tools menu's access code.
#pragma once

#include <string>

#include "core/shared.h"

// The six toggles: each flips its tick and writes "1" or "0" at once.
void MNU_Switch_Click(Context& c);               // COM / switchstart
void MNU_Startload_Click(Context& c);            // MISC / save_ziel
void MNU_Flash_Click(Context& c);                // FLASH / save_type
void MNU_Flashrelaod_Click(Context& c);          // MISC / always_file_check
void MNU_EE_Erase_Flag_Click(Context& c);        // MISC / delete eeprom
void MNU_Compare_After_Write_Click(Context& c);  // MISC / compare_after_write

// "Tool-Menü Passwort": asks for the code, stores it as tool_pw as entered
// and shows or hides the Tools menu by it.
void mnu_password_Click(Context& c);

// True when the value of tool_pw is, as a number, the service access code
// (the build setting OST_TOOL_ACCESS_CODE): "09126", " 9126 " and "9126.0"
// match 9126. A value that is not a number never matches.
bool Is_Access_Code(const std::string& value);

// Sets the tick of every option from its key (start-up): ticked when the
// key's number is 1. A key that is missing, empty or not a number has been
// reported and clears the tick.
void Read_Options(Context& c);
