// The clock of every wait on the board.
//
// Seconds() is the time of day in seconds with its fraction, counted from
// the midnight that began the day the program started. It does not restart
// at midnight: at 00:00:05 of the next day it reads 86405. A wait that spans
// midnight therefore ends after its duration, and a duration across midnight
// is a plain difference.
#pragma once

#include <chrono>

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Seconds() = 0;
  // Lets the given time pass without doing anything (a delay that does not
  // look at the port).
  virtual void Sleep(double seconds) = 0;
};

// Whole-second start of a wait: the clock rounded to the nearest whole
// second, halves to the even second.
double Whole_Seconds(double seconds);

// The real clock: local time of day at construction, then a steady clock, so
// neither midnight nor a change of the wall clock disturbs a running wait.
class System_Clock : public Clock {
 public:
  System_Clock();
  double Seconds() override;
  void Sleep(double seconds) override;

 private:
  double start_of_day_offset_;
  std::chrono::steady_clock::time_point start_;
};
