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
