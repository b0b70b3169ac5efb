// Step 3 of the main window: choosing the target file.
#pragma once

#include "core/shared.h"

// The folder button: the open dialog, then the file the box names is
// loaded and its information text shown.
void BUT_FileOpen_Click(Context& c);
// Any change of the file box's text: the loaded image no longer matches it.
void TXT_Flashfile_Change(Context& c);
// The file box never keeps the focus: names come from the dialog only.
void TXT_Flashfile_GotFocus(Context& c);
