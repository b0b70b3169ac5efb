// Step 3 of the main window: choosing the target file.
#pragma once

#include <string>

#include "core/shared.h"

// The folder button: the open dialog, then the file the box names is
// loaded and its information text shown.
void BUT_FileOpen_Click(Context& c);
// Any change of the file box's text: the loaded image no longer matches it.
void TXT_Flashfile_Change(Context& c);
// The file box never keeps the focus: names come from the dialog only.
void TXT_Flashfile_GotFocus(Context& c);

// The target file's name as the value of zielfile in boot.ini, and back.
// A name is the bytes the file system holds; boot.ini holds text, one line
// of it, in UTF-8 or Windows-1252. A name that such a line cannot give back
// exactly (bytes that are not UTF-8, a line break or another control
// character, a character Windows-1252 lacks, a blank at its start, or a
// beginning "file:", which keeps the two forms apart) is stored as a file
// address: "file://", then the name with every byte that is not printable
// ASCII, blanks and '%' included, written as %HH. Every other name is stored
// as it stands. Reading a value that begins with "file://" gives the bytes
// back; %00 and a '%' without two hex digits stay as they are.
std::string Zielfile_Value(const std::string& name);
std::string Zielfile_Name(const std::string& value);
