/*
 * Builds upper-case hexadecimal text by collecting digits lowest first, then padding with zeros
 * and emitting them in reverse.
 */
#include "core/hex_text.h"

#include <algorithm>

std::string Hex_Upper(std::uint64_t value, int min_digits) {
  constexpr char Digits[] = "0123456789ABCDEF";
  char reversed[16];
  int n = 0;
  do {
    reversed[n++] = Digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  // Clamps the width between the digits needed and 16: 0xA with min_digits 2 gives n 1, width 2,
  // "0A".
  const int width = std::clamp(min_digits, n, 16);
  std::string text(static_cast<std::size_t>(width - n), '0');
  while (n > 0) text.push_back(reversed[--n]);
  return text;
}
