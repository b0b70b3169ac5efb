/*
 * Converts between Windows-1252 bytes and UTF-8, checks and measures UTF-8, and orders names
 * naturally. Decode_One is the one validator all UTF-8 readers share. It refuses overlong forms,
 * surrogates and values past U+10FFFF, and each caller decides what an invalid byte becomes: kept
 * as a byte, false, length 1, or U+FFFD. The code-point table for 0x80 to 0x9F serves both
 * directions: it is indexed on the way in and searched on the way out.
 */
#include "core/text.h"

namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252. Undefined bytes keep
// their own value.
constexpr char32_t Cp1252_High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Picks one to four bytes by range. For example, 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
// 0x29). Callers pass only decoded or table code points.
void Append_Utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at pos; returns its length, 0 when invalid.
std::size_t Decode_One(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  // A continuation byte (0x80 to 0xBF) or 0xF8 and above as the first byte matches none of these
  // and is invalid.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid before any byte past the end is read.
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min refuses overlong forms. C0 80 decodes to 0, below 0x80, so it is invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string Cp1252_To_Utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    // Bytes 0xA0 to 0xFF equal their code points, so only 0x80 to 0x9F need the table.
    if (b >= 0x80 && b < 0xA0) cp = Cp1252_High[b - 0x80];
    Append_Utf8(out, cp);
  }
  return out;
}

std::string Utf8_To_Cp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = Decode_One(text, pos, cp);
    // The invalid byte is copied unchanged and decoding resumes at the next byte.
    if (len == 0) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    pos += len;
    // Code points 0x80 to 0x9F fall through to the table search. Since undefined bytes keep their
    // own value there, those C1 controls come back as the same byte.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i) {
      if (Cp1252_High[i] == cp) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

bool Is_Valid_Utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = Decode_One(bytes, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::size_t Utf8_Char_Length(std::string_view bytes, std::size_t i) {
  if (i >= bytes.size()) return 0;
  char32_t cp = 0;
  const std::size_t len = Decode_One(bytes, i, cp);
  // Gives 1 for an invalid byte, so a caller stepping by this length always advances.
  return len == 0 ? 1 : len;
}

std::string Shown_Utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = Decode_One(bytes, pos, cp);
    if (len == 0) {
      Append_Utf8(out, 0xFFFD);
      ++pos;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::size_t Utf8_Length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    // Counts every byte that is not a continuation byte. "ö" (C3 B6) counts 1; a stray lead byte
    // also counts 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string Utf8_Left(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts at the start of character n, so the last kept character keeps all its bytes. n = 0
      // gives empty text; n at or past the length gives the whole text.
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

namespace {

bool Is_Digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

bool Natural_Less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Is_Digit(a[i]) && Is_Digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && Is_Digit(a[ie])) ++ie;
      while (je < b.size() && Is_Digit(b[je])) ++je;
      // By value without converting: leading zeros go, then the longer run
      // is the larger number.
      while (i < ie && a[i] == '0') ++i;
      while (j < je && b[j] == '0') ++j;
      const std::string_view na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      // "ttyS2" against "ttyS10": after "ttyS" the runs "2" and "10" differ in size (1 < 2), so
      // true. "007" and "7" compare equal and the comparison goes on.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
      if (ca != cb) return ca < cb;
      ++i;
      ++j;
    }
  }
  // When one name is a prefix of the other, the shorter is less. Equal rests, such as "a007" and
  // "a7", are less in neither order.
  return a.size() - i < b.size() - j;
}
