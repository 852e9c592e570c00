// Deadlines: every bounded wait of the server, pisuite and the test harness
// is given one, as a point on the monotonic clock.
#pragma once

#include <chrono>
#include <climits>

namespace pi {

using Clock = std::chrono::steady_clock;

// The point timeout from now.
inline Clock::time_point After(std::chrono::milliseconds timeout) {
  return Clock::now() + timeout;
}

// Milliseconds left until deadline, for poll: 0 once it has passed, rounded
// up otherwise, so that a wait does not wake just short of its deadline and
// spin through the last fraction of a millisecond.
inline int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    return 0;
  }
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace pi
