/*
 * Parses the boot.ini line-settings text into Line_Settings and works out a character's length on
 * the line from it. It also adds text and raw-byte helpers to SerialPort on top of its pure
 * virtual byte operations. Write_Text turns UTF-8 into Windows-1252 before anything reaches
 * Write_Bytes. Read_Text drains only the bytes that Bytes_Waiting counted at the call.
 */
#include "core/serial_port.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "core/text.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// Splits at every comma. "19200," gives two fields, the second empty, so parity keeps its default;
// "19200,n,8,1,x" gives five fields and is refused. An empty text gives one empty field, refused
// at the baud check.
std::optional<Line_Settings> Parse_Line_Settings(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    fields.push_back(Trim(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() > 4) return std::nullopt;

  Line_Settings ls;
  const std::string_view baud = fields[0];
  if (baud.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(baud.data(), baud.data() + baud.size(), ls.baud);
  // The end-pointer check refuses trailing junk such as "19200x"; "-300" parses but fails the 50
  // to 4000000 range.
  if (ec != std::errc() || p != baud.data() + baud.size() || ls.baud < 50 || ls.baud > 4000000) {
    return std::nullopt;
  }
  if (fields.size() > 1 && !fields[1].empty()) {
    if (fields[1].size() != 1) return std::nullopt;
    // Stored in lower case, so "N" becomes 'n', the value Frame_Bits tests for no parity.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(fields[1][0])));
    if (c != 'n' && c != 'e' && c != 'o' && c != 'm' && c != 's') return std::nullopt;
    ls.parity = c;
  }
  if (fields.size() > 2 && !fields[2].empty()) {
    const std::string_view d = fields[2];
    if (d.size() != 1 || d[0] < '5' || d[0] > '8') return std::nullopt;
    ls.data_bits = d[0] - '0';
  }
  if (fields.size() > 3 && !fields[3].empty()) {
    const std::string_view s = fields[3];
    // Compared as exact text, so "1.0" or "2.0" are refused.
    if (s == "1") {
      ls.stop_bits = 1.0;
    } else if (s == "1.5") {
      ls.stop_bits = 1.5;
    } else if (s == "2") {
      ls.stop_bits = 2.0;
    } else {
      return std::nullopt;
    }
  }
  return ls;
}

double Frame_Bits(const Line_Settings& ls) {
  // "19200,n,8,1" gives 1 + 8 + 0 + 1 = 10 bit times; "9600,e,7,1.5" gives 1 + 7 + 1 + 1.5 = 10.5.
  return 1.0 + ls.data_bits + (ls.parity == 'n' ? 0.0 : 1.0) + ls.stop_bits;
}

void SerialPort::Write_Text(std::string_view utf8_text) { Write_Raw(Utf8_To_Cp1252(utf8_text)); }

void SerialPort::Write_Raw(std::string_view bytes) {
  Write_Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string SerialPort::Read_Text() {
  // Takes what was waiting when called; a board that sends without pause
  // must not keep the caller here.
  const std::size_t waiting = Bytes_Waiting();
  std::string out(waiting, '\0');
  std::size_t have = 0;
  // Read_Bytes may move fewer bytes than asked, so it loops. A return of 0 ends the loop early,
  // and the resize then drops the unfilled zero bytes.
  while (have < waiting) {
    const std::size_t got =
        Read_Bytes(reinterpret_cast<std::uint8_t*>(out.data() + have), waiting - have);
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return out;
}
