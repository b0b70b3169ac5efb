// The program's pauses while another process holds a file's lock, counted
// instead of slept through for as long as the object lives; with a clock,
// that clock moves on by each pause, as the real one would. After each
// pause, then (where set) learns the time waited so far, to let a holder go
// at a given time.
#pragma once

#include <chrono>
#include <functional>

#include "core/clock.h"
#include "files/file_lock.h"

class Counted_Lock_Pause {
 public:
  explicit Counted_Lock_Pause(Clock* clock = nullptr) {
    Set_Lock_Pause([this, clock](std::chrono::milliseconds step) {
      waited += step;
      if (clock != nullptr) clock->Sleep(std::chrono::duration<double>(step).count());
      if (then) then(waited);
    });
  }
  ~Counted_Lock_Pause() { Set_Lock_Pause(nullptr); }
  Counted_Lock_Pause(const Counted_Lock_Pause&) = delete;
  Counted_Lock_Pause& operator=(const Counted_Lock_Pause&) = delete;

  std::chrono::milliseconds waited{0};
  std::function<void(std::chrono::milliseconds waited)> then;
};
