// Firmware image files: loading the target file and the loader programs,
// the Intel HEX and binary readers, the writer, the information text shown
// from an image and the image checksums.
//
// Every procedure reports its own faults to the user (message box or status
// panel) and returns its failure result; the caller only has to stop.
#pragma once

#include <cstdint>
#include <string>

#include "core/shared.h"

// --- Loading ---------------------------------------------------------------

// Fills Image_Buffer with 0xFF and loads the file named in TXT_Flashfile
// (binary when the name ends in "bin", Intel HEX when it ends in "hex", in
// either case). 1 when loaded, 0 otherwise (reported); after 0 the buffer no
// longer holds the file, and Image_Reload is 1.
int Check_Ziel_Datei(Context& c);

// Loads a loader program into Loader_Buffer. purpose: "Loader" (the chosen
// device type's loader, key loader n of FLASH), "ID" (device_id of PATH) or
// "EE" (eeprom_clear of PATH); names in boot.ini are relative to the program
// directory and may use "\" or "/". Any other purpose reads the file last
// resolved. 1 when loaded, 0 otherwise (reported).
int Check_Boot_Loader(Context& c, const std::string& purpose);

// The file's modification date and time as text, "" when the file cannot be
// examined. Compared, never parsed: it carries nanoseconds so that a file
// rewritten within the same second still counts as changed.
std::string File_Date_Text(const std::string& path);

// --- Readers ---------------------------------------------------------------
// purpose "File" reads into Image_Buffer / Image_Last_Index: the flash's
// Mem_Size bytes, indices 0 to Mem_Size - 1. Any other purpose ("Loader")
// reads into Loader_Buffer / Loader_Last_Index: 1024 bytes from a binary
// file, indices 0 to 1024 from an Intel HEX file. A byte beyond is the size
// fault, or for a loader's HEX file an incomplete file. Only regular files
// with stored data are read (Open_Regular_File). During a long read the
// window processes its messages, with the controls that start operations
// or file reads switched off. True when the whole file was read.

bool Read_Bin_File(Context& c, const std::string& name, const std::string& purpose);
bool Read_Hex_File(Context& c, const std::string& name, const std::string& purpose);

// --- Writer ----------------------------------------------------------------

// Writes Image_Buffer[start .. start + length - 1] to path: raw binary for
// ".bin", Intel HEX for ".hex" and ".eep" (the last four characters, any
// case). An existing file is replaced only by a completely written new one,
// and never when it is read-only.
// 1 when the file was written, 0 when nothing was written (reported).
int Save_Data_File(Context& c, const std::string& path, std::int32_t start, std::int32_t length);

// Whether Save_Data_File writes a file of this name (its extension decides).
bool Is_Saved_Image_Name(const std::string& name);

// Two upper-case hexadecimal digits of the value's low byte ("00" for 256).
std::string Byte_To_Hex(std::int16_t value);

// --- Information text and checksums ------------------------------------------

// Shows the information text embedded in Image_Buffer in LAB_Fileinfo; for
// AVR images also decides Header_Present.
void Show_File_Info(Context& c);

// Compare the checksum stored in Image_Buffer with the computed one and
// offer to write the computed one back into the target file.
void Checksum_AVR(Context& c);
void Checksum_HC11(Context& c);
