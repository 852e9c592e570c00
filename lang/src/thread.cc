// Thread: lone jumps and returns copied into the blocks that go to them.
#include "passes.h"
#include "rewrite.h"

namespace pilang {
namespace {

// Whether control that reaches position t of the code runs the single
// instruction there and leaves: t is a jump target (so a block starts
// there) and its instruction ends the block.
bool LoneBlock(const std::vector<Instr>& code, const std::vector<bool>& target, int32_t t) {
  // A call comes back to the instruction after it, so it is never copied.
  return target[t] && (IsJump(code[t].op) || Leaves(code[t].op));
}

// Emits a copy of the lone block at t that also stands in for `extra` steps
// run before it. After a copy of a conditional jump, control that does not
// jump goes on as from t + 1: by a copy of the lone block there, or by a
// jump that costs nothing.
void CopyLoneBlock(const std::vector<Instr>& code, int32_t t, int32_t extra, Rewriter* out) {
  Instr copy = code[t];
  copy.d += extra;
  out->Emit(copy);
  if (!IsJump(copy.op) || copy.op == Op::JMP) {
    return;
  }
  // A jump or return there is copied as it is; a conditional jump would
  // need a way on of its own.
  const Instr& next = code[t + 1];
  if (next.op == Op::JMP || Leaves(next.op)) {
    out->Emit(next);
  } else {
    out->Emit({Op::JMP, 0, 0, t + 1, -1});
  }
}

}  // namespace

// A JMP to a lone block becomes a copy of it, so that the back edge of a
// loop whose test stands at its head (while (1) { if (c) break; ... }) and
// the jump over an else to a loop's test are one instruction, not two; a
// block that runs into it without a jump ends with a copy of it instead of a
// charge. The copy is charged what both were, on every path, so a
// definition's steps stay as they are; each position of the code still runs
// what it ran before and then goes where it went.
void Thread(std::vector<Instr>* code_in) {
  const std::vector<Instr>& code = *code_in;
  std::vector<bool> target = JumpTargets(code);
  Rewriter threaded(code, code.size() + code.size() / 4 + 1);
  for (size_t k = 0; k < code.size(); ++k) {
    const Instr& in = code[k];
    threaded.Land(k);
    if (in.op == Op::JMP && LoneBlock(code, target, in.c)) {
      CopyLoneBlock(code, in.c, Weight(in), &threaded);
      continue;
    }
    threaded.Emit(in);
    int32_t next = static_cast<int32_t>(k) + 1;
    if (!EndsBlock(in.op) && next < static_cast<int32_t>(code.size()) &&
        LoneBlock(code, target, next)) {
      CopyLoneBlock(code, next, 0, &threaded);
    }
  }
  *code_in = threaded.Finish();
}

}  // namespace pilang
