#pragma once

#include "core/shared.h"

// Loads the parameter set of the device type chosen in CMB_Flashtyp.
void CMB_Flashtyp_Click(Context& c);
