// Pieces that the write job, the flash compare and the board reset share.
#pragma once

#include <string>

#include "core/shared.h"

// True when the name names a regular file (after symbolic links). An empty
// name names none.
bool Target_File_Exists(const std::string& name);
