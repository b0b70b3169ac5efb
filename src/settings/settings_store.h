// boot.ini: one key read or written at a time, no cache, no built-in
// defaults. Every value the program needs is read at the moment it is
// needed; every change is written at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/shared.h"

class Window;

// The value of a key (at most 99 characters, longer values are cut) with
// its leading blanks removed, followed by NUL characters up to 100
// characters; the empty text after a reported error: "Fehler beim Lesen der
// INI-Datei" for a key whose value is empty, the same followed by " >key<"
// when the key, its section or the file is missing (title "Achtung").
// Characters are counted as characters, not bytes; the text is UTF-8 (see
// profile_file.h for the file's encodings).
std::string Read_Ini(Window& w, const std::string& path, const std::string& section,
                     const std::string& key);
// Read_Ini in two halves, for a caller that must bound how many read errors
// the user sees: the value as Read_Ini gives it and, when the key cannot be
// read, the message Read_Ini would show (empty when the key was read).
struct Ini_Read_Result {
  std::string value;
  std::string error;
};
Ini_Read_Result Read_Ini_Unreported(const std::string& path, const std::string& section,
                                    const std::string& key);
// Read_Ini for a value that no buffer may cut, such as a file's path: the
// whole value with its leading blanks removed and no NUL characters after
// it, with the same messages.
std::string Read_Ini_Whole(Window& w, const std::string& path, const std::string& section,
                           const std::string& key);
// Shows a read error as Read_Ini does (title "Achtung").
void Report_Read_Error(Window& w, const std::string& error);
// Sets a key, creating its section or the key itself when absent. A failure
// ("Fehler beim Schreiben der INI-Datei", title "Achtung") is reported to
// the user and the caller goes on. The file is never left half written.
void Write_Ini(Window& w, const std::string& path, const std::string& section,
               const std::string& key, const std::string& value);
// The text cut after its last character that is not NUL.
std::string Cut_Nul(const std::string& text);

// "boot_key 1": a key that exists once per device type or table entry.
std::string Numbered_Key(const std::string& name, long n);

// Read_Ini and Write_Ini on the program's own boot.ini.
std::string Ini_Read(Context& c, const std::string& section, const std::string& key);
std::string Ini_Read_Whole(Context& c, const std::string& section, const std::string& key);
void Ini_Write(Context& c, const std::string& section, const std::string& key,
               const std::string& value);

// The ways a read value is used.
std::string Text_Cut(const std::string& value);  // up to the first NUL
// The leading decimal number (blanks and a sign before it allowed; digits up
// to the first other character); 0 for an empty text or one that does not
// begin with a number.
long Lenient_Number(const std::string& value);
// Strict conversions of the text up to its first NUL: nothing when it is
// empty, not a number or out of the type's range. Accepted: blanks around
// the number, a sign, a decimal point written "." or ",", an exponent, and
// hexadecimal digits after "&H". Whole-number types round a fraction to the
// nearest whole number, halves to even. A Boolean is any number (0 false,
// else true) or true/false/wahr/falsch in any case.
std::optional<std::uint8_t> To_Byte(const std::string& value);
std::optional<std::int16_t> To_Int16(const std::string& value);
std::optional<std::int32_t> To_Int32(const std::string& value);
std::optional<double> To_Number(const std::string& value);
std::optional<bool> To_Boolean(const std::string& value);

// "Ungültiger Wert in der INI-Datei >key<" (title "Achtung").
void Report_Invalid_Value(Window& w, const std::string& key);

// Ini_Read followed by a strict conversion. A missing key or an empty value
// has been reported by Read_Ini; a value that does not convert is reported
// with Report_Invalid_Value. Either way the result is nothing, and the
// caller uses 0, false or the empty text in its place.
std::optional<std::uint8_t> Ini_Byte(Context& c, const std::string& section,
                                     const std::string& key);
std::optional<std::int16_t> Ini_Int16(Context& c, const std::string& section,
                                      const std::string& key);
std::optional<std::int32_t> Ini_Int32(Context& c, const std::string& section,
                                      const std::string& key);
std::optional<double> Ini_Number(Context& c, const std::string& section, const std::string& key);
std::optional<bool> Ini_Boolean(Context& c, const std::string& section, const std::string& key);
