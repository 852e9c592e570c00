// Deadlines of the harness: every wait in the tests and benchmarks is given
// one, as a point on the monotonic clock.
#pragma once

#include <chrono>
#include <thread>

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

// Waits up to timeout for condition to hold, looking every millisecond;
// whether it held.
template <typename Condition>
bool WaitFor(std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = After(timeout);
  while (!condition()) {
    if (Clock::now() >= deadline) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pitest
