// The evaluator: runs a program's bytecode in a frame of its own, within a
// step budget.
#pragma once

#include <atomic>
#include <cstddef>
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

// Calls of the file's functions nested at once in one evaluation. Deep
// enough for a recursion over a few tens of thousands of terms; a runaway
// recursion stops here rather than taking memory up to the byte limit.
inline constexpr int32_t kMaxCallDepth = 100000;

// Memory of the frames of all calls of one evaluation at once (the
// registers of each called function and its return record), held in memory
// the evaluation owns, never on the thread's stack. 16 MiB holds the
// deepest recursion of a function of a dozen registers.
inline constexpr size_t kMaxCallBytes = 16u << 20;

// Memory of the frames of calls of all evaluations of the process at once:
// 16 evaluations at their largest, so that many deep recursions together
// cannot take the server's memory.
inline constexpr size_t kMaxCallBytesAll = 16 * kMaxCallBytes;

// The reasons an evaluation fails, exactly as Outcome::error gives them.
inline constexpr const char* kStepLimitExceeded = "step limit exceeded";
inline constexpr const char* kDivisionByZero = "division by zero";
inline constexpr const char* kDivisionOverflow = "integer division overflow";
inline constexpr const char* kConversionOutOfRange = "conversion out of range";
inline constexpr const char* kFellOffTheEnd = "reached the end of pi without return";
inline constexpr const char* kNotFinite = "result is not finite";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kCallsTooDeep = "calls nested more than 100000 deep";
inline constexpr const char* kCallsTooLarge = "calls would take more than 16 MiB of frames";
inline constexpr const char* kCallsServerFull = "no memory left on the server for calls";
inline constexpr const char* kFunctionFellOff = "reached the end of a function without return";
inline constexpr const char* kNegativeShift = "shift by a negative count";
inline constexpr const char* kWideShift = "shift count of the width of the type or more";
inline constexpr const char* kShiftOfNegative = "left shift of a negative value";
inline constexpr const char* kIndexOutside = "array index out of bounds";
inline constexpr const char* kAbsOverflow = "absolute value of the most negative integer";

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
