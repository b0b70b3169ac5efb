#pragma once

#include <string>

// True when the name names a regular file (after symbolic links). The empty
// name, a folder, a device or a pipe names none.
bool Regular_File_Exists(const std::string& name);
