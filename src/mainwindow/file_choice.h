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
// A name is the bytes the file system holds; boot.ini holds text, and a
// UTF-8 file that received other bytes would be read as Windows-1252 from
// then on, every other value with it. So a name that is not UTF-8 (or that
// begins with "file:", to keep the two forms apart) is stored as a file
// address: "file://", then the name with '%', blanks, control characters and
// every byte outside well-formed UTF-8 written as %HH. Every other name is
// stored as it stands. Reading a value that begins with "file://" gives the
// bytes back; %00 and a '%' without two hex digits stay as they are.
std::string Zielfile_Value(const std::string& name);
std::string Zielfile_Name(const std::string& value);
