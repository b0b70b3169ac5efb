// The start and the close-down that the board operations share.
#pragma once

#include "core/shared.h"

// The start of a board operation: the operation menus and the window
// locked, the start time noted, Op_Status 0.
void Start_Operation(Context& c);

// Bootstrap mode off and a pulse on the reset line: the board restarts into
// its firmware, for both families. Whether the port is still open or not.
void Restart_Board(Context& c);

// The end of the compare, the flash read and the chip identification, on
// every path: the board restarted, the operation menus and the window
// unlocked, the progress bar at 0 and the bootloader panel emptied. The
// port stays as it is.
void Close_Down_Operation(Context& c);
