#include "bootloader/link/wait.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

Prompt_Watch::Prompt_Watch(std::string prompt, std::size_t skip)
    : prompt_(std::move(prompt)), skip_(skip), seen_(prompt_.empty()) {}

void Prompt_Watch::Add(std::string_view bytes) {
  if (seen_) return;
  const std::size_t dropped = std::min(skip_, bytes.size());
  skip_ -= dropped;
  bytes.remove_prefix(dropped);
  if (bytes.empty()) return;
  tail_.append(bytes);
  if (tail_.find(prompt_) != std::string::npos) {
    seen_ = true;
    tail_.clear();
    return;
  }
  // A prompt split over two reads still needs its first bytes.
  const std::size_t keep = prompt_.size() - 1;
  if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
}

bool Collect_Into(Context& c, Prompt_Watch& watch) {
  if (c.port.Bytes_Waiting() < 1) return false;
  watch.Add(c.port.Read_Text());
  return true;
}

void Wait_For_Prompt(Context& c, Prompt_Watch& reply, double deadline,
                     const std::function<void()>& each_pass) {
  while (true) {
    const bool got = Collect_Into(c, reply);
    if (each_pass) each_pass();
    Pass_Events(c);
    if (Past_Deadline(c.clock, deadline)) {
      c.s.Op_Status = Op_Timeout;
      return;
    }
    if (c.s.Op_Status != Op_Running) return;
    if (reply.Seen()) return;
    if (!got) Idle(c, deadline);
  }
}

void Idle_For_Count(Context& c, double deadline, std::size_t missing, int baud) {
  if (c.port.Bytes_Waiting() == 0) {
    Idle(c, deadline);
    return;
  }
  // Part of the answer is waiting: Wait_Readable would return at once, so
  // sleep instead. Adapters hand bytes over in bursts, late by up to their
  // latency, so the count understates what is on its way: sleep half the
  // line time of the missing bytes, closing in on the answer's end without
  // sleeping past it.
  double step = Wait_Idle_Ms / 1000.0;
  if (baud > 0) step = std::min(step, static_cast<double>(missing) * 10.0 / baud / 2.0);
  step = std::max(step, 0.0001);
  const double left = deadline - c.clock.Seconds();
  // Sleep one millisecond beyond the deadline rather than stop short of it.
  step = std::min(step, std::max(left, 0.0) + 0.001);
  c.clock.Sleep(step);
}

void Wait_For_Acknowledge(Context& c, double deadline, std::size_t echo) {
  Prompt_Watch reply(c.s.Boot_Prompt, echo);
  while (true) {
    const bool got = Collect_Into(c, reply);
    Pass_Events(c);
    if (c.s.Op_Status != Op_Running) return;
    if (Past_Deadline(c.clock, deadline)) {
      c.s.Op_Status = Op_Timeout;
      return;
    }
    if (reply.Seen()) return;
    if (!got) Idle(c, deadline);
  }
}

void Wait_For_Count(Context& c, double deadline, std::size_t need, int baud) {
  while (true) {
    Pass_Events(c);
    if (c.s.Op_Status != Op_Running) return;
    if (Past_Deadline(c.clock, deadline)) {
      c.s.Op_Status = Op_Timeout;
      return;
    }
    const std::size_t waiting = c.port.Bytes_Waiting();
    if (waiting >= need) return;
    Idle_For_Count(c, deadline, need - waiting, baud);
  }
}
