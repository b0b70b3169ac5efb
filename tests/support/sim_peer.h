// The simulated board on the far end of the tests' fake port, on the
// virtual clock.
#pragma once

#include "fake_port.h"
#include "sim/board.h"

class Sim_Peer : public Port_Peer {
 public:
  // With a port given, a board that vanishes pulls the port's adapter.
  explicit Sim_Peer(sim::Board& board, Fake_Port* port = nullptr) : board_(board), port_(port) {}

  void On_Settings(const Line_Settings& settings, double t) override {
    board_.Set_Baud(settings.baud, t, Frame_Bits(settings));
  }
  void On_Receive(const std::uint8_t* data, std::size_t count, double t) override {
    board_.Host_Bytes(data, count, t);
    Check_Vanished();
  }
  void On_Lines(bool mode, bool reset, double t) override {
    board_.Set_Lines(mode, reset, t);
    Check_Vanished();
  }
  void Poll(double t, std::string& out) override {
    board_.Take_Output(t, out);
    Check_Vanished();
  }
  double Next_Arrival() override { return board_.Next_Event(); }

 private:
  void Check_Vanished() {
    if (port_ && board_.Vanished() && !pulled_) {
      pulled_ = true;
      port_->Vanish();
    }
  }

  sim::Board& board_;
  Fake_Port* port_;
  bool pulled_ = false;
};
