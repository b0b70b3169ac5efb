// boot.ini: one key read or written at a time, no cache, no built-in
// defaults. Every value the program needs is read at the moment it is
// needed; every change is written at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/shared.h"

class Window;

// The value of a key with its leading blanks removed, followed by NUL
// characters up to 100 characters; the empty text after a reported error.
std::string Read_Ini(Window& w, const std::string& path, const std::string& section,
                     const std::string& key);
// Sets a key, creating its section or the key itself when absent. A failure
// is reported to the user and the caller goes on.
void Write_Ini(Window& w, const std::string& path, const std::string& section,
               const std::string& key, const std::string& value);
// The text cut after its last character that is not NUL.
std::string Cut_Nul(const std::string& text);

// "boot_key 1": a key that exists once per device type or table entry.
std::string Numbered_Key(const std::string& name, long n);

// Read_Ini and Write_Ini on the program's own boot.ini.
std::string Ini_Read(Context& c, const std::string& section, const std::string& key);
void Ini_Write(Context& c, const std::string& section, const std::string& key,
               const std::string& value);

// The ways a read value is used.
std::string Text_Cut(const std::string& value);  // up to the first NUL
long Lenient_Number(const std::string& value);   // leading decimal number, else 0
std::optional<std::uint8_t> To_Byte(const std::string& value);
std::optional<std::int16_t> To_Int16(const std::string& value);
std::optional<std::int32_t> To_Int32(const std::string& value);
std::optional<double> To_Number(const std::string& value);
std::optional<bool> To_Boolean(const std::string& value);
