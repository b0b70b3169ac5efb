// The 68HC11 side of the link: bootstrap download of the loader program and
// the block transfers of the fixed memory map.
#pragma once

#include "core/shared.h"

// Resets the board into bootstrap mode and sends the boot key and the loader
// as one burst; 1 when the line then runs at the block-command speed, 0 when
// broken off ("Aktion abgebrochen").
int Download_HC11_Loader(Context& c);

int Write_Flash_HC11(Context& c);
int Write_EEprom_HC11(Context& c);
int Read_Flash_HC11(Context& c);
int Read_EEprom_HC11(Context& c);
