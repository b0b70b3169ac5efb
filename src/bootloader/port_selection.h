#pragma once

#include "core/shared.h"

// Closes the open port, opens the one the port box names ("aus" in the box
// when that fails) and stores the box's text as comport.
void Select_COM_Port(Context& c);
void CMB_COMPORT_Click(Context& c);
// Opens the stored port afresh; 1 when it is open, 0 (the user told) if not.
int Open_COM_Port(Context& c);
void BUT_Break_Click(Context& c);
