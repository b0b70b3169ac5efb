// The simulated 68HC11 board most tests of that family talk to.
#pragma once

#include <cstdint>

#include "sim/board.h"

// A 68HC11 board with the usual 512 bytes of EEPROM, listening at the
// bootstrap speed 7812 and at 19200 once its loader runs; bytes sent at
// another speed are lost.
inline sim::Board_Options Hc11_Options(std::int64_t flash_size = 0x10000) {
  sim::Board_Options o;
  o.family = sim::Family::HC11;
  o.flash_size = flash_size;
  o.eeprom_size = 512;
  o.boot_baud = 7812;
  o.flash_baud = 19200;
  return o;
}
