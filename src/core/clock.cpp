/*
 * Provides the real clock and the whole-second rounding that wait starts use. Seconds() adds the
 * time elapsed on a steady clock to the local time of day taken once at construction.
 */
#include "core/clock.h"

#include <cmath>
#include <ctime>
#include <thread>

double Whole_Seconds(double seconds) {
  // nearbyint rounds halves to even in the default rounding mode.
  return std::nearbyint(seconds);
}

System_Clock::System_Clock() : start_(std::chrono::steady_clock::now()) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto frac =
      std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(t)).count();
  // Example: built at 23:59:50.25, the offset is 86390.25, and ten seconds later Seconds() reads
  // 86400.25.
  start_of_day_offset_ = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + frac;
}

double System_Clock::Seconds() {
  const auto elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  return start_of_day_offset_ + elapsed;
}

void System_Clock::Sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
