#include "bootloader/wait.h"

#include <algorithm>
#include <cmath>

#include "core/serial_port.h"
#include "core/window.h"

double Wait_Start(Clock& clock, Wait_Start_Kind kind) {
  const double now = clock.Seconds();
  return kind == Wait_Start_Kind::Exact ? now : Whole_Seconds(now);
}

bool Past_Deadline(Clock& clock, double deadline) { return clock.Seconds() > deadline; }

bool Reached(Clock& clock, double deadline) { return clock.Seconds() >= deadline; }

bool Collect(Context& c, std::string& reply) {
  if (c.port.Bytes_Waiting() < 1) return false;
  reply += c.port.Read_Text();
  return true;
}

void Discard_Waiting(Context& c) {
  if (c.port.Bytes_Waiting() >= 1) c.port.Read_Text();
}

void Pass_Events(Context& c) { c.w.Process_Events(); }

void Idle(Context& c, double until) {
  if (c.port.Bytes_Waiting() > 0) return;
  const double left = until - c.clock.Seconds();
  // A reply wait ends only when the clock is strictly past its deadline:
  // sleep one millisecond beyond it rather than stop short of it.
  int ms = Wait_Idle_Ms;
  if (left < 0.0) {
    ms = 1;
  } else {
    ms = std::clamp(static_cast<int>(std::ceil(left * 1000.0)), 1, Wait_Idle_Ms);
  }
  c.port.Wait_Readable(ms);
}

bool Pause_Unless_Broken(Context& c, double deadline) {
  while (true) {
    if (Reached(c.clock, deadline)) return false;
    Pass_Events(c);
    if (c.s.Op_Status == Op_Broken) return true;
    // Received bytes stay for whoever counts them next, so the pause cannot
    // sleep on the port.
    c.clock.Sleep(std::min(deadline - c.clock.Seconds(), Wait_Idle_Ms / 1000.0));
  }
}

void Delay(Context& c, double seconds, Wait_Start_Kind kind) {
  const double deadline = Wait_Start(c.clock, kind) + seconds;
  while (true) {
    Pass_Events(c);
    if (Reached(c.clock, deadline)) return;
    const double left = deadline - c.clock.Seconds();
    c.clock.Sleep(std::min(left, Wait_Idle_Ms / 1000.0));
  }
}
