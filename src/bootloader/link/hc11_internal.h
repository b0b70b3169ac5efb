// Pieces that the 68HC11 download and the 68HC11 block transfers share.
#pragma once

#include <cstddef>
#include <string>

#include "core/shared.h"

// Bytes of the loader program in Loader_Buffer, never more than it holds.
std::size_t HC11_Loader_Length(const Shared& s);
