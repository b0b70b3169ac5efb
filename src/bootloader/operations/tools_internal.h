// Pieces that the Tools-menu operations (flash read, EEPROM operations,
// chip identification) share: the bootloader entry, the display start
// text, and the save dialog with its overwrite question.
#pragma once

#include <optional>
#include <string>

#include "bootloader/operations/operation.h"
#include "core/shared.h"
#include "files/files.h"

// True when something of that name exists (a file, or anything else the
// name points to). The empty name names nothing.
bool Name_Exists(const std::string& name);

// Brings the board into its bootloader: for a 68HC11 type the given loader
// (Check_Boot_Loader with loader_purpose), its download and the banner
// check; for an AVR type the hand-shake and, when it was needed, the banner
// check. false when a step failed or was broken off (the step has told the
// user); then nothing more goes to the board.
bool Enter_Boot_Loader(Context& c, const std::string& loader_purpose);

// The display start text, the value of start in section LCD.
void Send_Start_Text(Context& c);

// The save dialog of the read operations: shown again after No to the
// question whether an existing file is to be replaced. The chosen name, or
// nothing after Cancel, an error of the dialog, or an empty name. The name
// is remembered as the name every file dialog starts with next time.
std::optional<std::string> Ask_Save_Name(Context& c, const std::string& filter);

// The question before an existing file is replaced.
inline constexpr const char* Overwrite_Question =
    "Datei exisitert, vorhandene Datei überschreiben?";
