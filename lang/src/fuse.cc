// Fuse: superinstructions of adjacent instructions: pairs, and the four of
// Euclid's loop.
#include <cstdint>

#include "division.h"
#include "passes.h"
#include "rewrite.h"

namespace pilang {
namespace {

// The place of a double operation among the inner (all six, the conversions
// last) and outer (the first four) operations of the superinstructions, or -1.
constexpr int DoubleOpIndex(Op op) {
  switch (op) {
    case Op::ADD_D:
      return 0;
    case Op::SUB_D:
      return 1;
    case Op::MUL_D:
      return 2;
    case Op::DIV_D:
      return 3;
    case Op::I2D:
      return 4;
    case Op::L2D:
      return 5;
    default:
      return -1;
  }
}

// The superinstruction that does inner, then outer with the inner result as
// its left (or right) operand: computed from the order of opcodes.h, which
// the checks below hold to, one superinstruction at a time.
constexpr Op FusedOp(Op inner, Op outer, bool left) {
  return static_cast<Op>(static_cast<int>(Op::F_ADD_ADD_L) +
                         (DoubleOpIndex(inner) * 4 + DoubleOpIndex(outer)) * 2 + (left ? 0 : 1));
}

#define PILANG_CHECK_FUSED(IN, inner, OUT, outer)                       \
  static_assert(FusedOp(inner, outer, true) == Op::F_##IN##_##OUT##_L); \
  static_assert(FusedOp(inner, outer, false) == Op::F_##IN##_##OUT##_R);
#define PILANG_CHECK_FUSED_OUTERS(IN, inner)    \
  PILANG_CHECK_FUSED(IN, inner, ADD, Op::ADD_D) \
  PILANG_CHECK_FUSED(IN, inner, SUB, Op::SUB_D) \
  PILANG_CHECK_FUSED(IN, inner, MUL, Op::MUL_D) \
  PILANG_CHECK_FUSED(IN, inner, DIV, Op::DIV_D)
PILANG_CHECK_FUSED_OUTERS(ADD, Op::ADD_D)
PILANG_CHECK_FUSED_OUTERS(SUB, Op::SUB_D)
PILANG_CHECK_FUSED_OUTERS(MUL, Op::MUL_D)
PILANG_CHECK_FUSED_OUTERS(DIV, Op::DIV_D)
PILANG_CHECK_FUSED_OUTERS(I2D, Op::I2D)
PILANG_CHECK_FUSED_OUTERS(L2D, Op::L2D)
#undef PILANG_CHECK_FUSED_OUTERS
// The F_IMA block is in the order of the F_I2D block.
static_assert(static_cast<int>(Op::F_IMA_DIV_R) - static_cast<int>(Op::F_IMA_ADD_L) ==
              static_cast<int>(Op::F_I2D_DIV_R) - static_cast<int>(Op::F_I2D_ADD_L));
static_assert(static_cast<int>(Op::F_IMA_SUB_R) - static_cast<int>(Op::F_IMA_ADD_L) ==
              static_cast<int>(Op::F_I2D_SUB_R) - static_cast<int>(Op::F_I2D_ADD_L));
#undef PILANG_CHECK_FUSED

// Whether register r is the constant zero of an int, or of a long when
// `wide`; constants are still negative.
bool IsZero(int32_t r, bool wide, const std::vector<Value>& constants) {
  return r < 0 && (wide ? constants[-1 - r].l == 0 : constants[-1 - r].i == 0);
}

// How the jump j tests register r of an int, or of a long when `wide`,
// against zero: kOnZero when it jumps on r == 0 (JEQ against zero, JF),
// kOnNonZero on r != 0 (JNE against zero, JT), kNoTest when it is no such
// jump.
enum class ZeroTest { kNoTest, kOnZero, kOnNonZero };

ZeroTest TestOfZero(const Instr& j, int32_t r, bool wide, const std::vector<Value>& constants) {
  if (j.op == (wide ? Op::JF_L : Op::JF_I) || j.op == (wide ? Op::JT_L : Op::JT_I)) {
    if (j.a != r) {
      return ZeroTest::kNoTest;
    }
    return j.op == (wide ? Op::JF_L : Op::JF_I) ? ZeroTest::kOnZero : ZeroTest::kOnNonZero;
  }
  if (j.op == (wide ? Op::JEQ_L : Op::JEQ_I) || j.op == (wide ? Op::JNE_L : Op::JNE_I)) {
    if (!(j.a == r && IsZero(j.b, wide, constants)) &&
        !(j.b == r && IsZero(j.a, wide, constants))) {
      return ZeroTest::kNoTest;
    }
    return j.op == (wide ? Op::JEQ_L : Op::JEQ_I) ? ZeroTest::kOnZero : ZeroTest::kOnNonZero;
  }
  return ZeroTest::kNoTest;
}

// The test-bit jump for a remainder by a power of two, m, that only the jump
// j after it reads, when j tests the remainder against zero.
bool FuseRemainderTest(const Instr& m, const Instr& j, const std::vector<Value>& constants,
                       Instr* out) {
  bool wide = m.op == Op::MODP_L;
  ZeroTest test = TestOfZero(j, m.a, wide, constants);
  if (test == ZeroTest::kNoTest) {
    return false;
  }
  bool on_zero = test == ZeroTest::kOnZero;
  Op fused = wide ? (on_zero ? Op::JMZ_L : Op::JMNZ_L) : (on_zero ? Op::JMZ_I : Op::JMNZ_I);
  *out = {fused, m.b, m.d & kShiftMask, j.c, j.d};
  return true;
}

// Makes one instruction of the four at k when they are the inner loop of
// Euclid's algorithm, t = p % q; p = q; q = t; and the jump back to the
// remainder while q != 0, with neither copy nor the jump a jump target.
bool FuseEuclid(const std::vector<Instr>& code, const std::vector<bool>& target, size_t k,
                const std::vector<Value>& constants, Instr* out) {
  if (k + 3 >= code.size() || target[k + 1] || target[k + 2] || target[k + 3]) {
    return false;
  }
  const Instr& m = code[k];
  if (m.op != Op::MOD_I && m.op != Op::MOD_L) {
    return false;
  }
  bool wide = m.op == Op::MOD_L;
  int32_t t = m.a;
  int32_t p = m.b;
  int32_t q = m.c;
  // A constant divisor takes another form, so q is a register here; the
  // three are written, so none is a constant.
  if (t < 0 || p < 0 || q < 0 || t == p || t == q || p == q || !FitsE(t)) {
    return false;
  }
  const Instr& first = code[k + 1];
  const Instr& second = code[k + 2];
  const Instr& back = code[k + 3];
  if (first.op != Op::MOVE || first.a != p || first.b != q || second.op != Op::MOVE ||
      second.a != q || second.b != t || back.c != static_cast<int32_t>(k)) {
    return false;
  }
  if (TestOfZero(back, q, wide, constants) != ZeroTest::kOnNonZero) {
    return false;
  }
  *out = {wide ? Op::EUCLID_L : Op::EUCLID_I, p, q, back.c, back.d};
  out->e = ToE(t);
  return true;
}

// Makes one instruction of the pair p, q when a superinstruction does
// both: a double operation whose result, a temporary, only q reads; an
// integer product that only the addition or the remainder (as its
// dividend) after it reads; two copies; the increment by one of a counting
// loop followed by its test; a remainder by a power of two that only a test
// against zero reads; a division by a power of two that only a remainder by
// one reads; in the second round, an int multiply-add that only the
// conversion of a double operation reads.
bool FusePair(const Instr& p, const Instr& q, const std::vector<Value>& constants,
              int32_t first_temporary, Instr* out) {
  // Constants are still negative, so they are no temporaries.
  auto is_temporary = [first_temporary](int32_t r) { return r >= first_temporary; };
  if ((p.op == Op::MODP_I || p.op == Op::MODP_L) && is_temporary(p.a)) {
    return FuseRemainderTest(p, q, constants, out);
  }
  if (((p.op == Op::DIVP_I && q.op == Op::MODP_I) || (p.op == Op::DIVP_L && q.op == Op::MODP_L)) &&
      is_temporary(p.a) && q.b == p.a) {
    *out = {p.op == Op::DIVP_I ? Op::DIVP_MODP_I : Op::DIVP_MODP_L, q.a, p.b, p.d, q.d};
    return true;
  }
  // Made in the second round, of what the first made of MUL_I, ADD_I and of
  // I2D and a double operation.
  if (p.op == Op::MADD_I && q.op >= Op::F_I2D_ADD_L && q.op <= Op::F_I2D_DIV_R &&
      is_temporary(p.a) && q.b == p.a && FitsE(q.d)) {
    int outer_and_side = static_cast<int>(q.op) - static_cast<int>(Op::F_I2D_ADD_L);
    *out = {static_cast<Op>(static_cast<int>(Op::F_IMA_ADD_L) + outer_and_side), q.a, p.b, p.c,
            p.d};
    out->e = ToE(q.d);
    return true;
  }
  if (p.op == Op::MOVE && q.op == Op::MOVE) {
    *out = {Op::MOVE2, p.a, p.b, q.a, q.b};
    return true;
  }
  if ((p.op == Op::MUL_I && q.op == Op::ADD_I) || (p.op == Op::MUL_L && q.op == Op::ADD_L)) {
    bool left = q.b == p.a;
    if (!is_temporary(p.a) || left == (q.c == p.a)) {
      return false;
    }
    // The sum is the same either way round: wrapping addition commutes.
    *out = {p.op == Op::MUL_I ? Op::MADD_I : Op::MADD_L, q.a, p.b, p.c, left ? q.c : q.b};
    return true;
  }
  if ((p.op == Op::MUL_I && q.op == Op::MOD_I) || (p.op == Op::MUL_L && q.op == Op::MOD_L)) {
    if (!is_temporary(p.a) || q.b != p.a || q.c == p.a) {
      return false;
    }
    *out = {p.op == Op::MUL_I ? Op::MULMOD_I : Op::MULMOD_L, q.a, p.b, p.c, q.c};
    return true;
  }
  if (p.op == Op::ADD_I && p.a == p.b && p.c < 0 && constants[-1 - p.c].i == 1 &&
      (q.op == Op::JLT_I || q.op == Op::JLE_I) && q.a == p.a) {
    *out = {q.op == Op::JLT_I ? Op::INC_JLT_I : Op::INC_JLE_I, q.a, q.b, q.c, q.d};
    return true;
  }
  int inner = DoubleOpIndex(p.op);
  int outer = DoubleOpIndex(q.op);
  // A conversion is an inner operation only.
  bool converts = p.op == Op::I2D || p.op == Op::L2D;
  if (inner < 0 || outer < 0 || outer >= 4 || !is_temporary(p.a)) {
    return false;
  }
  bool left = q.b == p.a;
  bool right = q.c == p.a;
  if (left == right) {
    return false;
  }
  *out = {FusedOp(p.op, q.op, left), q.a, p.b, converts ? 0 : p.c, left ? q.c : q.b};
  return true;
}

// One round of fusion over the code.
void FuseRound(std::vector<Instr>* code_in, const std::vector<Value>& constants,
               int32_t first_temporary) {
  const std::vector<Instr>& code = *code_in;
  std::vector<bool> target = JumpTargets(code);
  Rewriter fused(code, code.size());
  for (size_t k = 0; k < code.size(); ++k) {
    fused.Land(k);
    Instr both;
    if (FuseEuclid(code, target, k, constants, &both)) {
      for (size_t skipped = k + 1; skipped <= k + 3; ++skipped) {
        fused.Land(skipped);
      }
      fused.Emit(both);
      k += 3;
      continue;
    }
    if (k + 1 < code.size() && !target[k + 1] &&
        FusePair(code[k], code[k + 1], constants, first_temporary, &both)) {
      fused.Land(k + 1);
      fused.Emit(both);
      ++k;
      continue;
    }
    fused.Emit(code[k]);
  }
  *code_in = fused.Finish();
}

}  // namespace

void Fuse(std::vector<Instr>* code, const std::vector<Value>& constants, int32_t first_temporary) {
  for (int round = 0; round < kFuseRounds; ++round) {
    FuseRound(code, constants, first_temporary);
  }
}

}  // namespace pilang
