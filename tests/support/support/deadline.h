// Deadlines of the harness: every wait in the tests and benchmarks is given
// one, as a point on the monotonic clock (common/deadline.h), and a wait for
// a condition that the harness can only look at now and then.
#pragma once

#include <chrono>
#include <thread>

#include "common/deadline.h"

namespace pitest {

using pi::After;
using pi::Clock;
using pi::MillisecondsUntil;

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
