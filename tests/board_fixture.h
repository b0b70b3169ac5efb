// A program directory of its own, the fake window, port and clock, and a
// simulated board on the far end of the port: the ground every test of an
// operation on a board stands on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/shared.h"
#include "fake_port.h"
#include "fake_window.h"
#include "sim/board.h"
#include "sim_peer.h"
#include "temp_dir.h"
#include "virtual_clock.h"

// Public, so that a parameterised test's cases may reach into the fixture.
class Board_Fixture : public ::testing::Test {
 public:
  // The program directory is a fresh folder named from the prefix.
  explicit Board_Fixture(const std::string& prefix) : program_dir(prefix) {
    s.Program_Dir = program_dir.path;
  }

  // A board of these options on the far end of the port, in place of the
  // one before; the port stays as it is.
  sim::Board& Attach_Board(const sim::Board_Options& o) {
    board = std::make_unique<sim::Board>(o);
    peer = std::make_unique<Sim_Peer>(*board, &port);
    port.Attach(peer.get());
    return *board;
  }

  // The addresses of the board's commands of this letter, in order.
  std::vector<std::uint32_t> Addresses(char letter) const {
    std::vector<std::uint32_t> out;
    for (const auto& r : board->Commands()) {
      if (r.letter == letter) out.push_back(r.address);
    }
    return out;
  }

  // The first port event of this kind; nullptr when there was none.
  const Port_Event* Find(Port_Event::Kind kind) const {
    for (const auto& e : port.events) {
      if (e.kind == kind) return &e;
    }
    return nullptr;
  }
  bool Closed() const { return Find(Port_Event::Kind::Close) != nullptr; }

  bool Status_Seen(const std::string& status) const {
    return std::find(w.status_history.begin(), w.status_history.end(), status) !=
           w.status_history.end();
  }
  std::string Status() { return w.Text(Ctl::LAB_Status); }

  Temp_Dir program_dir;
  Virtual_Clock clock{36000.0};
  Fake_Port port{clock};
  Fake_Window w;
  Shared s;
  Context c{s, w, port, clock};
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<Sim_Peer> peer;
};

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
