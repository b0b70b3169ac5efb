// Pieces that the write job, the flash compare and the board reset share.
#pragma once

#include <string>

#include "core/shared.h"

// True when the name names a regular file (after symbolic links). An empty
// name names none.
bool Target_File_Exists(const std::string& name);

// The 68HC11 family's bootstrap download and flash transfers. Until they
// exist these say so in the status panel and return 0, so that every
// operation stops there and closes down as after any failed step.
int HC11_Download_Loader(Context& c);
int HC11_Write_Flash(Context& c);
int HC11_Read_Flash(Context& c);

// The status panel's text while the 68HC11 transfers are missing.
inline constexpr const char* HC11_Not_Available_Text =
    "HC11-Systeme werden in dieser Version nicht unterstützt";
