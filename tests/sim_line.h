// A simulated board driven straight, without a port: what the host sends at
// a moment, and what has reached the host by a moment.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sim/board.h"

// A board on a line of 10000 baud: every byte takes exactly 1 ms.
struct Sim_Line {
  explicit Sim_Line(sim::Board_Options o) : board(std::move(o)) { board.Set_Baud(10000, 0.0); }
  void Send(const std::string& bytes, double t) {
    board.Host_Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), t);
  }
  // Everything that has reached the host by t.
  std::string Take(double t) {
    std::string out;
    board.Take_Output(t, out);
    return out;
  }
  sim::Board board;
};
