// The evaluator: runs a program's bytecode in a frame of its own, within a
// step budget.
#pragma once

#include <atomic>
#include <cstdint>

#include "bytecode.h"

namespace pilang {

// Steps handed to the dispatch loop at a time; *cancel is looked at each time
// they are used up. Well under a millisecond of work even where steps are
// slowest (about 7 ns each in code too large for the caches), so a cancel
// takes effect quickly while the hot path only counts down.
inline constexpr int64_t kStepChunk = 1 << 16;

// The cost of each step of a chunk in which an operation met a subnormal
// number (an operand or a result below 2^-1022): the processor does such
// operations some 15 times slower (a loop of `s = s * t` with s subnormal
// runs at about 70 ns a step against 4 ns), so that without this the worst
// definition would take 16 times longer than its budget suggests.
inline constexpr uint64_t kSubnormalCost = 16;

// The reasons an evaluation fails, exactly as Outcome::error gives them.
inline constexpr const char* kStepLimitExceeded = "step limit exceeded";
inline constexpr const char* kDivisionByZero = "division by zero";
inline constexpr const char* kDivisionOverflow = "integer division overflow";
inline constexpr const char* kConversionOutOfRange = "conversion out of range";
inline constexpr const char* kFellOffTheEnd = "reached the end of pi without return";
inline constexpr const char* kNotFinite = "result is not finite";
inline constexpr const char* kStopped = "stopped";

// What one run gave: the value pi returned, or the reason it failed.
struct RunResult {
  double value = 0.0;           // finite whenever fault is null
  const char* fault = nullptr;  // one of the reasons above, or null
};

// Runs pi(argument). Reads the program only, so any number of threads may
// run one program at once. A result that is not finite fails here, so that
// nothing past the evaluator has to look at it again.
RunResult Run(const Program& program, int32_t argument, uint64_t step_limit,
              const std::atomic<bool>* cancel);

}  // namespace pilang
