// The command line of an unattended run, and the help item that generates
// one for the current settings.
//
// Switches, each directly followed by its value, found by a plain search
// (first occurrence, case sensitive, anywhere in the text):
//   -COM   the 5 characters that follow: text of the port box only
//   -FLASH the 2 characters that follow, as a number: device-type position
//   -FILE  one character skipped (the opening double quote), then up to the
//          next double quote: the target file
//   -PROG  write the board once after start-up
//   -END   end the program after a successful write
#pragma once

#include <string>
#include <vector>

#include "core/shared.h"

// The command-line text the switches are read from, built from the
// program's arguments (without the program itself): the arguments joined by
// one blank. The shell has already removed the quotes that -FILE expects, so
// they are put back: an argument "-FILE<name>" whose name does not begin
// with a double quote becomes -FILE"<name>", and an argument that is "-FILE"
// alone takes the next argument as its name (-FILE "/a b.hex" on a shell
// line). The arguments' bytes are kept as they are: a file name on Linux is
// the bytes the file system holds, UTF-8 or not.
std::string Command_Line_Text(const std::vector<std::string>& args);

// Reads the switches from the text c (last step of start-up). The -FILE name
// goes into the file box byte for byte; what only shows (the -COM text, a
// problem's message) is made UTF-8 with U+FFFD for bytes that are not. A -FLASH
// position that the device-type list does not hold, or a -FILE without its
// closing double quote, is reported and changes nothing; the write that
// -PROG asks for is then not started, so an unattended run never writes
// with a type or file other than the ones named.
void Read_Command_Line(Context& c, const std::string& text);

// Help item "&Kommandozeilenaufruf generieren". A target name that is not
// UTF-8 cannot be put on the clipboard as text: no line then, and a message
// says why.
void mnu_create_batch_Click(Context& c);
