/*
 * Replies queued by time and bytes from the attached peer's Poll move into rx_ in Update once the
 * virtual clock reaches them, and every reading call runs Update first. Each host call is logged
 * in events before the open state is checked. Settings, bytes and line changes reach the peer only
 * while the port is open and not vanished. Wait_Readable advances the clock rather than sleeping.
 */
#include "fake_port.h"

#include <algorithm>
#include <cstring>

void Fake_Port::Queue_Reply(const std::string& bytes, double t) {
  // The upper bound puts a reply after any already queued for the same time, so queuing "A" and
  // then "B", both at 1.0, delivers "AB".
  auto it = std::upper_bound(scripted_.begin(), scripted_.end(), t,
                             [](double v, const auto& e) { return v < e.first; });
  scripted_.insert(it, {t, bytes});
}

bool Fake_Port::Open_Port(const std::string& name) {
  if (open_) Close_Port();
  // An unknown name fails with no Open event, after any port that was open has already been
  // closed.
  if (std::find(ports.begin(), ports.end(), name) == ports.end()) return false;
  open_ = true;
  // Opening again clears Vanish, so a pulled adapter works once it is reopened.
  vanished_ = false;
  open_name = name;
  rx_.clear();
  events.push_back({Port_Event::Kind::Open, clock_.Seconds(), name});
  if (peer_) peer_->On_Settings(settings, clock_.Seconds());
  return true;
}

void Fake_Port::Close_Port() {
  if (!open_) return;
  open_ = false;
  rx_.clear();
  events.push_back({Port_Event::Kind::Close, clock_.Seconds(), open_name});
}

bool Fake_Port::Apply_Settings(const std::string& text) {
  events.push_back({Port_Event::Kind::Settings, clock_.Seconds(), text});
  auto parsed = Parse_Line_Settings(text);
  if (!parsed || !open_) return false;
  settings = *parsed;
  if (peer_ && !vanished_) peer_->On_Settings(settings, clock_.Seconds());
  return true;
}

void Fake_Port::Baud_Rate(int baud) {
  Port_Event e{Port_Event::Kind::Baud, clock_.Seconds(), {}};
  e.baud = baud;
  events.push_back(e);
  if (!open_) return;
  settings.baud = baud;
  if (peer_ && !vanished_) peer_->On_Settings(settings, clock_.Seconds());
}

void Fake_Port::Write_Bytes(const std::uint8_t* data, std::size_t count) {
  std::string bytes(reinterpret_cast<const char*>(data), count);
  // Writes at one unchanged clock time merge into a single Write event: "AT" followed by "\r"
  // gives one event with "AT\r".
  if (!events.empty() && events.back().kind == Port_Event::Kind::Write &&
      events.back().time == clock_.Seconds()) {
    events.back().text += bytes;
  } else {
    events.push_back({Port_Event::Kind::Write, clock_.Seconds(), bytes});
  }
  if (!open_ || vanished_) return;
  sent += bytes;
  if (peer_) peer_->On_Receive(data, count, clock_.Seconds());
  if (on_write) on_write(bytes);
}

void Fake_Port::Update() {
  const double now = clock_.Seconds();
  // Due replies are removed even while the port is closed or vanished, so those bytes are lost
  // rather than kept for later.
  while (!scripted_.empty() && scripted_.front().first <= now) {
    if (open_ && !vanished_) rx_ += scripted_.front().second;
    scripted_.pop_front();
  }
  if (peer_) {
    std::string in;
    peer_->Poll(now, in);
    if (open_ && !vanished_) rx_ += in;
  }
}

double Fake_Port::Next_Arrival() const {
  double next = std::numeric_limits<double>::infinity();
  if (!scripted_.empty()) next = scripted_.front().first;
  if (peer_) next = std::min(next, peer_->Next_Arrival());
  return next;
}

std::size_t Fake_Port::Bytes_Waiting() {
  Update();
  return rx_.size();
}

std::size_t Fake_Port::Read_Bytes(std::uint8_t* data, std::size_t count) {
  Update();
  const std::size_t n = std::min(count, rx_.size());
  std::memcpy(data, rx_.data(), n);
  rx_.erase(0, n);
  return n;
}

void Fake_Port::Mode_Line(bool on) {
  Port_Event e{Port_Event::Kind::Mode, clock_.Seconds(), {}};
  e.on = on;
  events.push_back(e);
  mode = on;
  if (peer_ && open_ && !vanished_) peer_->On_Lines(mode, reset, clock_.Seconds());
}

void Fake_Port::Reset_Line(bool on) {
  Port_Event e{Port_Event::Kind::Reset, clock_.Seconds(), {}};
  e.on = on;
  events.push_back(e);
  reset = on;
  if (peer_ && open_ && !vanished_) peer_->On_Lines(mode, reset, clock_.Seconds());
}

std::string Fake_Port::Port_Name(int index) {
  if (index < 0 || index >= Port_Count()) return {};
  return ports[static_cast<std::size_t>(index)];
}

void Fake_Port::Wait_Readable(int max_ms) {
  Update();
  if (!rx_.empty()) return;
  const double now = clock_.Seconds();
  const double limit = now + std::max(max_ms, 0) / 1000.0;
  const double next = Next_Arrival();
  // The clock moves to the earlier of the limit and the next arrival, and never moves back. At 2.0
  // with 500 ms, an arrival at 2.1 gives 2.1, and no arrival gives 2.5.
  clock_.Set(std::max(now, std::min(limit, next)));
  Update();
}
