// Deadlines of the harness: every wait in the tests and benchmarks is given
// one, as a point on the monotonic clock.
#pragma once

#include <chrono>

namespace pitest {

using Clock = std::chrono::steady_clock;

// The point timeout from now.
inline Clock::time_point After(std::chrono::milliseconds timeout) {
  return Clock::now() + timeout;
}

// Milliseconds left until deadline, 0 once it has passed; for poll.
inline int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace pitest
