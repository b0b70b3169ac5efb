// A clock that only moves when told to: every wait in the tests runs on it,
// so no test sleeps through a real time-out.
#pragma once

#include "core/clock.h"

class Virtual_Clock : public Clock {
 public:
  explicit Virtual_Clock(double start = 36000.0) : now_(start) {}
  double Seconds() override { return now_; }
  void Sleep(double seconds) override {
    if (seconds > 0) now_ += seconds;
  }
  void Set(double t) { now_ = t; }
  void Advance(double seconds) { now_ += seconds; }

 private:
  double now_;
};

// A clock that moves on by a step every time it is read, as a real one does
// while a slow disk delivers a long file piece by piece.
class Ticking_Clock : public Clock {
 public:
  explicit Ticking_Clock(double step) : step_(step) {}
  double Seconds() override { return now_ += step_; }
  void Sleep(double seconds) override { now_ += seconds; }
  double Now() const { return now_; }

 private:
  double step_;
  double now_ = 1000.0;
};
