// Charge: the step budget laid out over the basic blocks.
#include "passes.h"
#include "rewrite.h"

namespace pilang {

// The instruction that ends a block gets the block's steps in D; a block
// that runs into a jump target without a jump, or that grows past
// kMaxBlockSteps, gets a CHARGE at its end. Whatever way control takes, each
// instruction it runs has been charged when the next block starts, and no
// block runs more than a few hundred steps uncharged.
void Charge(std::vector<Instr>* code_in) {
  const std::vector<Instr>& code = *code_in;
  std::vector<bool> leader = JumpTargets(code);
  for (size_t k = 0; k < code.size(); ++k) {
    if (EndsBlock(code[k].op)) {
      leader[k + 1] = true;
    }
  }
  Rewriter charged(code, code.size() + code.size() / 8 + 1);
  int32_t steps = 0;  // of the open block, not yet charged
  for (size_t k = 0; k < code.size(); ++k) {
    int32_t weight = Weight(code[k]);
    if (steps > 0 && (leader[k] || steps + weight > kMaxBlockSteps)) {
      // The charge ends the block before, so jumps to k land after it.
      charged.Emit({Op::CHARGE, 0, 0, 0, steps});
      steps = 0;
    }
    charged.Land(k);
    steps += weight;
    charged.Emit(code[k]);
    if (EndsBlock(code[k].op)) {
      charged.Last().d = steps;
      steps = 0;
    }
  }
  *code_in = charged.Finish();
}

}  // namespace pilang
