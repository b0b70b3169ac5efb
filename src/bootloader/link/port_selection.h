// The port the operations use: chosen in the port box, stored as comport
// in section COM, and opened afresh at the start of every operation.
#pragma once

#include "core/shared.h"

// Closes the open port, opens the one the port box names ("aus" in the box
// when that fails) and stores the box's text as comport.
void Select_COM_Port(Context& c);
// Opens the stored port afresh; 1 when it is open, 0 (the user told) if not.
int Open_COM_Port(Context& c);
