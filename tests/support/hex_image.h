// The memory an Intel HEX file describes, decoded apart from the program's
// reader, so that a test does not take the reader's word for what a file
// holds.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An Intel HEX file as the memory it describes, 0xFF where it holds nothing.
inline std::vector<std::uint8_t> Hex_Image(const std::string& text, std::size_t size) {
  std::vector<std::uint8_t> mem(size, 0xFF);
  std::uint32_t base = 0;
  std::size_t pos = 0;
  auto byte_at = [&](std::size_t p) {
    return static_cast<std::uint8_t>(std::stoul(text.substr(p, 2), nullptr, 16));
  };
  while ((pos = text.find(':', pos)) != std::string::npos) {
    const std::uint8_t n = byte_at(pos + 1);
    const std::uint32_t offset = (byte_at(pos + 3) << 8) | byte_at(pos + 5);
    const std::uint8_t type = byte_at(pos + 7);
    if (type == 0) {
      for (std::uint8_t i = 0; i < n; ++i) {
        const std::uint32_t a = base + offset + i;
        if (a >= size) throw std::out_of_range("sample beyond the memory");
        mem[a] = byte_at(pos + 9 + 2 * i);
      }
    } else if (type == 2) {
      base = ((byte_at(pos + 9) << 8) | byte_at(pos + 11)) << 4;
    } else if (type == 4) {
      base = static_cast<std::uint32_t>((byte_at(pos + 9) << 8) | byte_at(pos + 11)) << 16;
    } else if (type == 1) {
      break;
    }
    pos += 11 + 2 * n;
  }
  return mem;
}
