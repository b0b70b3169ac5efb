// Pieces that the 68HC11 download and the 68HC11 block transfers share.
#pragma once

#include <cstddef>
#include <string>

#include "core/shared.h"

// The block-command speed from the baud digits of the flash line settings;
// 0 when they are no usable number.
int HC11_Baud(const std::string& flash_baud);

// Bytes of the loader program in Loader_Buffer, never more than it holds.
std::size_t HC11_Loader_Length(const Shared& s);
