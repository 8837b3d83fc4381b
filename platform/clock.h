// Time left before a deadline on the steady clock, for every wait bounded
// by one (locks, loads, downloads).
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvik_clock {

using Clock = std::chrono::steady_clock;

// Whole milliseconds from now until tDeadline; 0 once it has passed.
inline int64_t MsLeft(Clock::time_point tDeadline) {
  const int64_t n = std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - Clock::now()).count();
  return n > 0 ? n : 0;
}

}  // namespace tarvik_clock
