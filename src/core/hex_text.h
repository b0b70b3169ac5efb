// Hexadecimal numbers as the program shows and writes them: upper-case
// digits, no "0x" (the caller puts it where the text wants it).
#pragma once

#include <cstdint>
#include <string>

// The digits of value without leading zeros beyond min_digits: "0" for 0,
// "1DF00" for 0x1DF00, "0A" for 10 with two digits. A negative number is
// shown by the caller as the two's complement it means (cast it to
// std::uint32_t for a 32-bit address).
std::string Hex_Upper(std::uint64_t value, int min_digits = 1);

// The value of one hexadecimal digit of either case; -1 for any other
// character.
inline int Hex_Digit_Value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// Appends the two digits of the value's low byte ("FF" for 255, "00" for
// 256). Inline: the Intel HEX writer calls it for every byte of an image.
inline void Append_Hex_Byte(std::string& out, unsigned value) {
  constexpr char Digits[] = "0123456789ABCDEF";
  out.push_back(Digits[(value >> 4) & 0xF]);
  out.push_back(Digits[value & 0xF]);
}
