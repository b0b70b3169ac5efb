// A profile file ("ini" file) as boot.ini is kept: section lines such as
// "[FLASH]", key lines such as "boot_key 1=0", comment lines beginning with
// ";", blank lines.
//
// Lines end at LF. A CR directly before the LF, or a CR that is the file's
// last byte, belongs to the line end; any other CR is part of the line's
// text. Reading and writing agree on this: a line is never added behind a
// last line that lacks its LF, it is ended first.
//
// Reading:
//   - section and key names are matched without regard to case (ASCII and
//     the Latin-1 letters) and without the blanks around them;
//   - a missing file, section or key all read as "missing";
//   - the value is the text behind the first "=", without the blanks and
//     tabs around it; a value enclosed in a pair of matching quotes (" or ')
//     comes back without them; a key line without "=" has the empty value;
//   - when a key occurs more than once, the first occurrence counts
//     (sections of the same name count as one).
//
// Encoding: a file whose bytes are well-formed UTF-8 (an optional UTF-8 byte
// order mark included) is UTF-8; any other file is Windows-1252, as files
// made with Windows editors are. Names and values go in and come out as
// UTF-8.
//
// Writing changes exactly one line (or adds one line, or a section header
// and one line) and keeps every other byte of the file: comments, order,
// line ends, the encoding, the byte order mark. New lines take the file's
// line end (that of its first line); a new file is UTF-8 without byte order
// mark with CR LF line ends, which Windows programs read as well. A
// Windows-1252 file that the write would leave reading as UTF-8 gets a
// comment line marking its encoding at its top. The file is saved through
// files/safe_file.h, which says what a save keeps and what a crash can
// leave; a file without any write permission bit counts as read-only,
// whoever runs the program (root included).
//
// A write reads, changes and saves the file under its exclusive lock, and a
// read holds its shared lock (files/file_lock.h): writes of two windows or
// instances at the same moment both land, and a read never sees a file
// half written in place. A write whose value the file already holds takes
// no exclusive lock. A program that takes no lock (an editor) and saves the file
// between a write's read and its save makes the write start again from the
// read, so that its save is not lost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Files larger than this are not taken for a settings file.
inline constexpr std::size_t Profile_Max_Bytes = 16u * 1024u * 1024u;

// The value of the key (UTF-8, not cut), or nothing when the file, the
// section or the key is missing or the file cannot be read.
std::optional<std::string> Profile_Read(const std::string& path, const std::string& section,
                                        const std::string& key);

// Sets the key to the value (UTF-8), creating the file, the section or the
// key as needed. A value is written up to its first NUL. False when the
// write failed or was refused; the file is then unchanged, unless a write
// in place failed after it had begun (files/safe_file.h). Refused: names
// or values holding a line break, an empty key, a name or value that is
// no UTF-8 or that a Windows-1252 file cannot carry, a read-only file, a
// new file in a read-only folder, a file that exists but cannot be read,
// and a write that would make the file larger than Profile_Max_Bytes.
// Writing the value a key already holds leaves the file untouched and
// succeeds, also while another process keeps the file's lock.
bool Profile_Write(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value);

// The same two operations on the bytes of a file, for the file layer and
// for tests. Profile_Set_Text returns the new bytes, or nothing when the
// write is refused.
std::optional<std::string> Profile_Get_Text(const std::string& file_bytes,
                                            const std::string& section, const std::string& key);
std::optional<std::string> Profile_Set_Text(const std::string& file_bytes,
                                            const std::string& section, const std::string& key,
                                            const std::string& value);
