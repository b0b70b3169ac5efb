// The window's idle and busy states around every board operation.
#pragma once

#include "core/shared.h"

void Lock_Controls(Context& c);
void Unlock_Controls(Context& c);
void Disable_Menus(Context& c);
void Enable_Menus(Context& c);
