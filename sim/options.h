// The command line of boardsim.
#pragma once

#include <string>
#include <vector>

#include "sim/board.h"

namespace sim {

struct Server_Options {
  // Line speed emulated; negative: follow the speed the host sets on the
  // pseudo-terminal (standard rates); 0: no wire time.
  double baud = -1.0;
  // Longest time a byte that has reached the host's side is held back so
  // that it goes out together with the bytes behind it (as a USB adapter
  // collects bytes); a burst's last byte is never held back.
  double chunk = 0.001;
  std::string flash_file;
  std::string eeprom_file;
  double max_runtime = 0.0;  // > 0: end after this many seconds
  bool quiet = false;
};

struct Parsed_Options {
  Board_Options board;
  Server_Options server;
  bool help = false;
  std::string error;  // not empty: the command line is wrong
};

Parsed_Options Parse_Options(const std::vector<std::string>& args);
std::string Usage();

// "\r", "\n", "\t", "\\" and "\xHH" in a text given on the command line.
std::string Unescape(const std::string& text);

}  // namespace sim
