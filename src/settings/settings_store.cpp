#include "settings/settings_store.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/hex_text.h"
#include "core/text.h"
#include "core/window.h"
#include "settings/profile_file.h"

namespace {

// A read value fills a buffer of 100 characters, the last one being the
// terminating NUL.
constexpr std::size_t Buffer_Chars = 100;
constexpr std::size_t Value_Chars = Buffer_Chars - 1;

void Warn(Window& w, const std::string& text) {
  w.Message_Box(text, Msg_Buttons::Ok, Msg_Icon::Exclamation, "Achtung");
}

bool Is_Blank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && Is_Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Is_Blank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

bool Equals_No_Case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// "&H" followed by hexadecimal digits, as settings files written by Basic
// tools may hold them. Nothing when the text is not of that form
// or the number exceeds 32 bits.
std::optional<double> Hex_Number(std::string_view s) {
  if (s.size() < 3 || s[0] != '&' || Lower(s[1]) != 'h') return std::nullopt;
  s.remove_prefix(2);
  if (s.size() > 8) return std::nullopt;
  unsigned long long v = 0;
  for (char ch : s) {
    const int d = Hex_Digit_Value(ch);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<double>(v);
}

// A number written in decimal: an optional sign, digits with an optional
// decimal point ("." or the German ","), an optional exponent; blanks around
// it are allowed. Nothing for any other text, an empty one included.
std::optional<double> Parse_Number(const std::string& value) {
  const std::string cut = Text_Cut(value);
  const std::string_view s = Trimmed(cut);
  if (s.empty()) return std::nullopt;
  if (s[0] == '&') return Hex_Number(s);

  std::string normal;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') {
    if (s[i] == '-') normal += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    normal += s[i++];
    ++digits;
  }
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    normal += '.';
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      normal += s[i++];
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      normal += s[i++];
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars, unlike strtod, ignores the locale the window toolkit sets.
  double v = 0.0;
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (ec != std::errc() || end != normal.data() + normal.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// Whole numbers: a fraction is rounded to the nearest whole number, halves
// to the even one, as Basic's conversions do.
template <typename T>
std::optional<T> To_Whole(const std::string& value, double min, double max) {
  const auto v = Parse_Number(value);
  if (!v) return std::nullopt;
  const double r = std::nearbyint(*v);
  if (r < min || r > max) return std::nullopt;
  return static_cast<T>(r);
}

}  // namespace

namespace {

enum class Length { Buffer, Whole };

Ini_Read_Result Read_Value(const std::string& path, const std::string& section,
                           const std::string& key, Length length) {
  // The profile layer tells a missing key apart from a present one directly,
  // so neither a value that happens to begin with the file's path nor a
  // path longer than the read buffer can be mistaken for a missing key.
  const auto found = Profile_Read(path, section, key);
  if (!found) return {"", "Fehler beim Lesen der INI-Datei >" + key + "<"};
  std::string value = length == Length::Buffer ? Utf8_Left(*found, Value_Chars) : *found;
  if (value.empty()) return {"", "Fehler beim Lesen der INI-Datei"};
  const std::size_t first = value.find_first_not_of(' ');
  value.erase(0, first == std::string::npos ? value.size() : first);
  if (length == Length::Buffer) value.append(Buffer_Chars - Utf8_Length(value), '\0');
  return {value, ""};
}

std::string Read_Reported(Window& w, const std::string& path, const std::string& section,
                          const std::string& key, Length length) {
  Ini_Read_Result read = Read_Value(path, section, key, length);
  if (!read.error.empty()) Report_Read_Error(w, read.error);
  return std::move(read.value);
}

}  // namespace

Ini_Read_Result Read_Ini_Unreported(const std::string& path, const std::string& section,
                                    const std::string& key) {
  return Read_Value(path, section, key, Length::Buffer);
}

std::string Read_Ini_Whole(Window& w, const std::string& path, const std::string& section,
                           const std::string& key) {
  return Read_Reported(w, path, section, key, Length::Whole);
}

void Report_Read_Error(Window& w, const std::string& error) { Warn(w, error); }

std::string Read_Ini(Window& w, const std::string& path, const std::string& section,
                     const std::string& key) {
  return Read_Reported(w, path, section, key, Length::Buffer);
}

void Write_Ini(Window& w, const std::string& path, const std::string& section,
               const std::string& key, const std::string& value) {
  if (!Profile_Write(path, section, key, value)) Warn(w, "Fehler beim Schreiben der INI-Datei");
}

std::string Cut_Nul(const std::string& text) {
  const std::size_t last = text.find_last_not_of('\0');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string Numbered_Key(const std::string& name, long n) { return name + " " + std::to_string(n); }

std::string Ini_Read(Context& c, const std::string& section, const std::string& key) {
  return Read_Ini(c.w, c.s.Ini_Path(), section, key);
}

std::string Ini_Read_Whole(Context& c, const std::string& section, const std::string& key) {
  return Read_Ini_Whole(c.w, c.s.Ini_Path(), section, key);
}

void Ini_Write(Context& c, const std::string& section, const std::string& key,
               const std::string& value) {
  Write_Ini(c.w, c.s.Ini_Path(), section, key, value);
}

std::string Text_Cut(const std::string& value) { return value.substr(0, value.find('\0')); }

long Lenient_Number(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && Is_Blank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  long n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const int d = value[i] - '0';
    // Saturate rather than overflow on absurdly long digit runs.
    if (n > (LONG_MAX - d) / 10) {
      n = LONG_MAX;
      continue;
    }
    n = n * 10 + d;
  }
  return negative ? -n : n;
}

std::optional<std::uint8_t> To_Byte(const std::string& value) {
  return To_Whole<std::uint8_t>(value, 0, 255);
}

std::optional<std::int16_t> To_Int16(const std::string& value) {
  return To_Whole<std::int16_t>(value, INT16_MIN, INT16_MAX);
}

std::optional<std::int32_t> To_Int32(const std::string& value) {
  return To_Whole<std::int32_t>(value, INT32_MIN, INT32_MAX);
}

std::optional<double> To_Number(const std::string& value) { return Parse_Number(value); }

std::optional<bool> To_Boolean(const std::string& value) {
  const std::string cut = Text_Cut(value);
  const std::string_view s = Trimmed(cut);
  if (Equals_No_Case(s, "true") || Equals_No_Case(s, "wahr")) return true;
  if (Equals_No_Case(s, "false") || Equals_No_Case(s, "falsch")) return false;
  const auto v = Parse_Number(value);
  if (!v) return std::nullopt;
  return *v != 0.0;
}

void Report_Invalid_Value(Window& w, const std::string& key) {
  Warn(w, "Ungültiger Wert in der INI-Datei >" + key + "<");
}

namespace {

// Reads a key and converts it strictly. A missing key or empty value has
// been reported by Read_Ini already; a value that is present but does not
// convert is reported here. Either way the result is nothing.
template <typename T>
std::optional<T> Ini_Strict(Context& c, const std::string& section, const std::string& key,
                            std::optional<T> (*convert)(const std::string&)) {
  const std::string value = Ini_Read(c, section, key);
  // Only the empty text comes after a reported error; a value of blanks
  // alone (kept by quotes) reads as NULs and is reported below.
  if (value.empty()) return std::nullopt;
  auto r = convert(value);
  if (!r) Report_Invalid_Value(c.w, key);
  return r;
}

}  // namespace

std::optional<std::uint8_t> Ini_Byte(Context& c, const std::string& section,
                                     const std::string& key) {
  return Ini_Strict<std::uint8_t>(c, section, key, To_Byte);
}

std::optional<std::int16_t> Ini_Int16(Context& c, const std::string& section,
                                      const std::string& key) {
  return Ini_Strict<std::int16_t>(c, section, key, To_Int16);
}

std::optional<std::int32_t> Ini_Int32(Context& c, const std::string& section,
                                      const std::string& key) {
  return Ini_Strict<std::int32_t>(c, section, key, To_Int32);
}

std::optional<double> Ini_Number(Context& c, const std::string& section, const std::string& key) {
  return Ini_Strict<double>(c, section, key, To_Number);
}

std::optional<bool> Ini_Boolean(Context& c, const std::string& section, const std::string& key) {
  return Ini_Strict<bool>(c, section, key, To_Boolean);
}
