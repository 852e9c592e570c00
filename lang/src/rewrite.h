// What the rewrite passes over the code (passes.h) share: the rebuilding of
// the code with its jumps pointed at their new places, the jump targets, and
// the steps each instruction stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytecode.h"

namespace pilang {

// Builds new code from old, one old position at a time, and owns the jump
// remap: a pass calls Land(k) where the old position k now starts, then
// emits what takes its place. Jumps, old ones copied over and new ones
// alike, keep old positions in C until Finish points each at the new place
// of its target. A position that a pass merges into the one before it lands
// where that one does.
class Rewriter {
 public:
  // `capacity` is a hint: the length the new code will likely reach.
  Rewriter(const std::vector<Instr>& old, std::size_t capacity);

  // Jumps to the old position k land at the next instruction emitted.
  void Land(std::size_t k) {
    where_[k] = static_cast<int32_t>(out_.size());
  }

  void Emit(const Instr& in) {
    out_.push_back(in);
  }

  // The instruction emitted last.
  Instr& Last() {
    return out_.back();
  }

  // The new code, every jump pointed at the new place of its target.
  std::vector<Instr> Finish();

 private:
  std::vector<Instr> out_;
  std::vector<int32_t> where_;  // new position of each old one, and of the end
};

// Which positions of the code some jump targets, and the end of the code.
std::vector<bool> JumpTargets(const std::vector<Instr>& code);

// Steps of a call, besides the callee's ENTER: about what the evaluator
// takes to set up a frame and come back, in simple operations.
inline constexpr int32_t kCallWeight = 8;

// Steps of a division or remainder of longs (see OwnWeight).
inline constexpr int32_t kLongDivisionWeight = 3;

// Steps of one instruction: a superinstruction does two operations, a math
// call its weight, a division or remainder of longs three (the processor's
// 64-bit division takes about 14 ns against 4 ns for one simple step; by a
// constant it may be done by multiplying or shifting, and keeps the three so
// that a definition's count of steps does not hang on how its divisions are
// done), anything else one; an instruction that fusion made of several
// weighs what they did.
int32_t OwnWeight(const Instr& in);

// The steps an instruction stands for. Until the budget is laid out
// (Charge), the D field of an instruction that ends a block holds the steps
// of the instructions it stands in for besides itself (see Thread), -1 for a
// jump that stands in for none and costs nothing.
int32_t Weight(const Instr& in);

}  // namespace pilang
