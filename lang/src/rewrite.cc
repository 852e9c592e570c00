#include "rewrite.h"

#include <utility>

namespace pilang {

Rewriter::Rewriter(const std::vector<Instr>& old, std::size_t capacity)
    : where_(old.size() + 1, 0) {
  out_.reserve(capacity);
}

std::vector<Instr> Rewriter::Finish() {
  // A jump may target the end, one past the last old instruction, so this slot must be set before
  // the loop reads it.
  where_.back() = static_cast<int32_t>(out_.size());
  for (Instr& in : out_) {
    if (IsJump(in.op)) {
      in.c = where_[in.c];
    }
  }
  return std::move(out_);
}

std::vector<bool> JumpTargets(const std::vector<Instr>& code) {
  std::vector<bool> target(code.size() + 1, false);
  for (const Instr& in : code) {
    if (IsJump(in.op)) {
      target[in.c] = true;
    }
  }
  return target;
}

int32_t OwnWeight(const Instr& in) {
  if (in.op == Op::CALL1 || in.op == Op::CALL2 || in.op == Op::CALL3) {
    return kMathWeight[in.d];
  }
  if (in.op == Op::ENTER) {
    return in.b;
  }
  if (in.op == Op::ZERO) {
    return 1 + in.b / 8;
  }
  if (in.op == Op::CALLF) {
    return kCallWeight;
  }
  // A division of longs weighs kLongDivisionWeight in any of its forms,
  // and an instruction that fusion made of several what they did.
  switch (in.op) {
    case Op::DIV_L:
    case Op::MOD_L:
    case Op::DIVK_L:
    case Op::MODK_L:
    case Op::DIVP_L:
    case Op::MODP_L:
      return kLongDivisionWeight;
    case Op::JMZ_L:  // MODP_L and the jump
    case Op::JMNZ_L:
    case Op::MULMOD_L:  // MUL_L and MOD_L
      return kLongDivisionWeight + 1;
    case Op::DIVP_MODP_L:
      return 2 * kLongDivisionWeight;
    case Op::EUCLID_I:  // MOD_I, two MOVEs and the jump back
      return 4;
    case Op::EUCLID_L:
      return kLongDivisionWeight + 3;
    default:
      break;
  }
  if (in.op >= Op::F_IMA_ADD_L && in.op <= Op::F_IMA_DIV_R) {
    return 4;  // MUL_I, ADD_I, I2D and the double operation
  }
  if (in.op == Op::INC_JLT_I || in.op == Op::INC_JLE_I || in.op == Op::MOVE2 ||
      in.op == Op::JMZ_I || in.op == Op::JMNZ_I || in.op == Op::MULMOD_I ||
      in.op == Op::DIVP_MODP_I || in.op == Op::MADD_I || in.op == Op::MADD_L ||
      (in.op >= Op::F_ADD_ADD_L && in.op <= Op::F_L2D_DIV_R)) {
    return 2;
  }
  return 1;
}

int32_t Weight(const Instr& in) {
  // A JMP whose D is -1 weighs 1 - 1 = 0.
  return OwnWeight(in) + (EndsBlock(in.op) ? in.d : 0);
}

}  // namespace pilang
