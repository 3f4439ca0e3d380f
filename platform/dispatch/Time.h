#pragma once

#include <cmath>
#include <cstdint>

namespace platform::dispatch {

// A delay or a point on a queue clock, in seconds.
using Seconds = double;

// The longest delay a queue accepts (about 31 years); anything longer waits this long.
inline constexpr Seconds kMaxDelay = 1e9;

// Returns `delay` made safe to schedule: negative and NaN delays become 0, and delays above
// kMaxDelay (infinity included) become kMaxDelay.
inline Seconds clampDelay(Seconds delay) {
  if (std::isnan(delay) || delay < 0) return 0;
  if (delay > kMaxDelay) return kMaxDelay;
  return delay;
}

// Clocks count whole nanoseconds, so that delays add up exactly (0.7 s + 0.1 s is 0.8 s).
inline std::int64_t toNanoseconds(Seconds delay) {
  return static_cast<std::int64_t>(std::llround(clampDelay(delay) * 1e9));
}

}  // namespace platform::dispatch
