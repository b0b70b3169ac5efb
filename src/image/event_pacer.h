// Long reads and saves of image files let the window process its messages
// now and then, so that it repaints, shows the progress and can be ended:
// about 25 times a second by the program's clock, whatever the disk's speed.
#pragma once

#include "core/clock.h"

class Event_Pacer {
 public:
  explicit Event_Pacer(Clock& clock) : clock_(clock), last_(clock.Seconds()) {}

  // True when the window is due its next round of messages.
  bool Due() {
    const double now = clock_.Seconds();
    if (now - last_ < Interval) return false;
    last_ = now;
    return true;
  }

 private:
  static constexpr double Interval = 0.04;
  Clock& clock_;
  double last_;
};
