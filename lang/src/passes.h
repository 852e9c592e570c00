// The rewrite passes over generated code, in the order the code generator
// runs them: Fuse makes superinstructions of adjacent pairs, Thread copies
// lone jumps and returns into the blocks that go to them, and Charge lays out
// the step budget. Each rebuilds the code through one Rewriter (rewrite.h)
// and leaves every position running what it ran before, with the steps it
// was charged before.
#pragma once

#include <cstdint>
#include <vector>

#include "bytecode.h"

namespace pilang {

// Steps of one basic block at most before the block charges them (see
// Charge): bounds the work done beyond the budget or after a cancel.
inline constexpr int32_t kMaxBlockSteps = 256;

// Rounds of Thread: the second reaches the test of a loop through a jump
// that the first made (continue, then the jump back to a while (1)).
inline constexpr int kThreadRounds = 2;

// Rounds of Fuse: the second fuses pairs of what the first made (an integer
// multiply-add and the conversion and double operation that read it).
inline constexpr int kFuseRounds = 2;

// Replaces adjacent pairs by superinstructions where the second is not a
// jump target, and Euclid's loop by one instruction. Constant operands are
// still negative here (-1 - k names constants[k]); registers from
// first_temporary on are temporaries.
void Fuse(std::vector<Instr>* code, const std::vector<Value>& constants, int32_t first_temporary);

// Saves dispatches where control goes from one block to a lone jump or
// return: a jump to it, or a block that runs into it, gets a copy of it.
void Thread(std::vector<Instr>* code);

// Makes every basic block charge its steps once per run through it.
void Charge(std::vector<Instr>* code);

}  // namespace pilang
