// The main window's controls whose work lies in the layers below: each
// handler calls that work and adds what the window needs around it.
#pragma once

#include "core/shared.h"

// Step 1: a port chosen in the port box is opened and stored.
void CMB_COMPORT_Click(Context& c);
// "Rescan": the port list built afresh; the box keeps its text, and the
// port it names is selected again.
void CMD_RESCAN_Click(Context& c);

// Step 2: the chosen device type's parameter set is loaded, the operation
// menus follow it, and the type is shown.
void CMB_Flashtyp_Click(Context& c);

// The break button: the running operation stops at its next wait.
void BUT_Break_Click(Context& c);

// Tools menu "Checksumme der Zieldatei bestimmen": the target file loaded,
// its checksum compared with the computed one, the window locked meanwhile.
void MNU_Checksum_Click(Context& c);
