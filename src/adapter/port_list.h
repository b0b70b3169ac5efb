#pragma once

#include "core/shared.h"

// "aus" followed by every port the serial-port control reports.
void Build_Port_List(Context& c);
