#include "vm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "conversion.h"
#include "division.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// The dispatch loop uses computed goto where the compiler has it (GCC and
// Clang), a switch elsewhere (or when PILANG_SWITCH_DISPATCH is defined).
#if defined(__GNUC__) && !defined(PILANG_SWITCH_DISPATCH)
#define PILANG_COMPUTED_GOTO 1
#else
#define PILANG_COMPUTED_GOTO 0
#endif

namespace pilang {
namespace {

// Registers kept on the evaluator's stack (2 KiB); larger frames go to the heap.
constexpr size_t kSmallFrame = 256;

// The C library's own functions, expanded from the list in ast.h in the
// order of MathFn, so that results match a C program's bit for bit. All take
// two arguments; those of one ignore the second.
using MathFunction = double (*)(double, double);
#define PILANG_APPLY1(f, x, y) f(x)
#define PILANG_APPLY2(f, x, y) f(x, y)
#define PILANG_MATH_FUNCTION(id, name, arity, weight) \
  [](double x, [[maybe_unused]] double y) { return PILANG_APPLY##arity(std::name, x, y); },
const MathFunction kMath[] = {PILANG_MATH_FUNCTIONS(PILANG_MATH_FUNCTION)};
#undef PILANG_MATH_FUNCTION
#undef PILANG_APPLY2
#undef PILANG_APPLY1
static_assert(sizeof kMath / sizeof kMath[0] == kMathCount);

// Wrapping arithmetic: computed on the unsigned type, whose conversion back
// is modular.
inline int32_t Wrap32(uint32_t v) {
  return static_cast<int32_t>(v);
}
inline int64_t Wrap64(uint64_t v) {
  return static_cast<int64_t>(v);
}

// Why the integer division or remainder x / y can't be taken, or nullptr
// when it can: C leaves a zero divisor and the most negative value over -1
// undefined, and the language stops the evaluation on both.
template <typename T>
const char* DivisionFault(T x, T y) {
  if (y == 0) {
    return kDivisionByZero;
  }
  if (y == -1 && x == std::numeric_limits<T>::min()) {
    return kDivisionOverflow;
  }
  return nullptr;
}

// Subnormal numbers: the processor's sticky flags of a subnormal operand
// (DE) and of a result that underflowed (UE) tell whether a chunk of steps
// touched them. Each evaluation starts with both clear and gives the
// caller's flags back as they were. Where the flags can't be read, nothing
// is surcharged.
#if defined(__SSE2__)
constexpr unsigned kSubnormalFlags = 0x02 | 0x10;

class SubnormalFlags {
 public:
  SubnormalFlags() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ & ~kSubnormalFlags);
  }
  ~SubnormalFlags() {
    _mm_setcsr((_mm_getcsr() & ~kSubnormalFlags) | (saved_ & kSubnormalFlags));
  }
  SubnormalFlags(const SubnormalFlags&) = delete;
  SubnormalFlags& operator=(const SubnormalFlags&) = delete;

  // Whether a subnormal was met since the last call; clears the flags.
  static bool Met() {
    unsigned csr = _mm_getcsr();
    if ((csr & kSubnormalFlags) == 0) {
      return false;
    }
    _mm_setcsr(csr & ~kSubnormalFlags);
    return true;
  }

 private:
  unsigned saved_;
};
#else
class SubnormalFlags {
 public:
  static bool Met() {
    return false;
  }
};
#endif

// The state of the step budget: the steps not yet handed out, the chunk
// handed out last, and what is left of it in the dispatch loop's counter.
struct Budget {
  uint64_t left;
  int64_t given = 0;
};

// The slow path of the step budget: the loop's counter has run below zero.
// Takes the chunk and what it overdrew from the steps left, charging the
// chunk kSubnormalCost times over when it met subnormal numbers; looks at
// the cancel flag and hands out the next chunk, a shorter one after a slow
// chunk. Returns the failure reason, or nullptr.
[[gnu::noinline]] const char* Refill(int64_t* chunk, Budget* budget,
                                     const std::atomic<bool>* cancel) {
  uint64_t owed = static_cast<uint64_t>(-*chunk);
  bool slow = SubnormalFlags::Met();
  if (slow) {
    owed += (kSubnormalCost - 1) * (static_cast<uint64_t>(budget->given) + owed);
  }
  if (owed > budget->left) {
    return kStepLimitExceeded;
  }
  budget->left -= owed;
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
    return kStopped;
  }
  // After a slow chunk a shorter one, so that a cancel is seen as soon.
  uint64_t most = slow ? kStepChunk / kSubnormalCost : kStepChunk;
  uint64_t give = budget->left < most ? budget->left : most;
  budget->left -= give;
  budget->given = static_cast<int64_t>(give);
  *chunk = budget->given;
  return nullptr;
}

RunResult Fail(const char* reason) {
  return {0.0, reason};
}

}  // namespace

RunResult Run(const Program& program, int32_t argument, uint64_t step_limit,
              const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
    return Fail(kStopped);
  }
  Budget budget{step_limit};
  int64_t chunk = 0;  // the first charge fetches the first chunk
  [[maybe_unused]] SubnormalFlags flags;

  // The registers of this evaluation: on the stack when they are few, as
  // they nearly always are, so that an evaluation allocates nothing.
  Value small[kSmallFrame];
  std::vector<Value> large;
  Value* r = small;
  if (program.frame.size() > kSmallFrame) {
    large = program.frame;
    r = large.data();
  } else {
    std::copy(program.frame.begin(), program.frame.end(), small);
  }
  if (program.param_type == Type::kInt) {
    r[0].i = argument;
  } else {
    r[0].l = argument;
  }
  const Instr* const code = program.code.data();
  const Instr* ip = code;
  const char* reason = nullptr;
  double result = 0.0;

#if PILANG_COMPUTED_GOTO
// Taking a label's address is an extension, allowed from here to the end of
// the dispatch loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
  static const void* const kLabels[] = {
#define PILANG_LABEL(name, a, b, c, d) &&L_##name,
      PILANG_OPCODES(PILANG_LABEL)
#undef PILANG_LABEL
  };
#define CASE(name) L_##name:
#define NEXT() goto* kLabels[static_cast<int>((++ip)->op)]
#define JUMP_TO(target) goto* kLabels[static_cast<int>((ip = code + (target))->op)]
  goto* kLabels[static_cast<int>(ip->op)];
#else
#define CASE(name) case Op::name:
#define NEXT() \
  ++ip;        \
  continue
#define JUMP_TO(target) \
  ip = code + (target); \
  continue
  for (;;)
    switch (ip->op) {
#endif

// Charges the steps of the basic block that the instruction ends.
#define PAY()                                                      \
  {                                                                \
    if ((chunk -= ip->d) < 0) {                                    \
      if ((reason = Refill(&chunk, &budget, cancel)) != nullptr) { \
        goto failed;                                               \
      }                                                            \
    }                                                              \
  }

// A jump: pays for its block, then goes to its target when the condition
// holds.
#define BRANCH(condition) \
  {                       \
    PAY();                \
    if (condition) {      \
      JUMP_TO(ip->c);     \
    }                     \
    NEXT();               \
  }

#define A r[ip->a]
#define B r[ip->b]
#define C r[ip->c]
#define D r[ip->d]

  CASE(MOVE) {
    A = B;
    NEXT();
  }
  CASE(ADD_I) {
    A.i = Wrap32(static_cast<uint32_t>(B.i) + static_cast<uint32_t>(C.i));
    NEXT();
  }
  CASE(SUB_I) {
    A.i = Wrap32(static_cast<uint32_t>(B.i) - static_cast<uint32_t>(C.i));
    NEXT();
  }
  CASE(MUL_I) {
    A.i = Wrap32(static_cast<uint32_t>(B.i) * static_cast<uint32_t>(C.i));
    NEXT();
  }
  CASE(DIV_I) {
    if ((reason = DivisionFault(B.i, C.i)) != nullptr) {
      goto failed;
    }
    A.i = B.i / C.i;
    NEXT();
  }
  CASE(MOD_I) {
    if ((reason = DivisionFault(B.i, C.i)) != nullptr) {
      goto failed;
    }
    A.i = B.i % C.i;
    NEXT();
  }
  CASE(NEG_I) {
    A.i = Wrap32(0u - static_cast<uint32_t>(B.i));
    NEXT();
  }
  CASE(ADD_L) {
    A.l = Wrap64(static_cast<uint64_t>(B.l) + static_cast<uint64_t>(C.l));
    NEXT();
  }
  CASE(SUB_L) {
    A.l = Wrap64(static_cast<uint64_t>(B.l) - static_cast<uint64_t>(C.l));
    NEXT();
  }
  CASE(MUL_L) {
    A.l = Wrap64(static_cast<uint64_t>(B.l) * static_cast<uint64_t>(C.l));
    NEXT();
  }
  CASE(DIV_L) {
    if ((reason = DivisionFault(B.l, C.l)) != nullptr) {
      goto failed;
    }
    A.l = B.l / C.l;
    NEXT();
  }
  CASE(MOD_L) {
    if ((reason = DivisionFault(B.l, C.l)) != nullptr) {
      goto failed;
    }
    A.l = B.l % C.l;
    NEXT();
  }
  CASE(NEG_L) {
    A.l = Wrap64(0ull - static_cast<uint64_t>(B.l));
    NEXT();
  }
  // By a constant: C holds the multiplier, the register after it the divisor.
  CASE(DIVK_I) {
    A.i = DivideInt(B.i, C.l, ip->d);
    NEXT();
  }
  CASE(MODK_I) {
    int32_t n = B.i;
    int32_t q = DivideInt(n, C.l, ip->d);
    A.i = Wrap32(static_cast<uint32_t>(n) -
                 static_cast<uint32_t>(q) * static_cast<uint32_t>(r[ip->c + 1].i));
    NEXT();
  }
#if defined(__SIZEOF_INT128__)
  CASE(DIVK_L) {
    A.l = DivideLong(B.l, static_cast<uint64_t>(C.l), ip->d);
    NEXT();
  }
  CASE(MODK_L) {
    int64_t n = B.l;
    int64_t q = DivideLong(n, static_cast<uint64_t>(C.l), ip->d);
    A.l = Wrap64(static_cast<uint64_t>(n) -
                 static_cast<uint64_t>(q) * static_cast<uint64_t>(r[ip->c + 1].l));
    NEXT();
  }
#else
      // Never generated without a 128-bit product (kLongDivisionByMultiply).
      CASE(DIVK_L)
      CASE(MODK_L) {
        reason = kDivisionByZero;
        goto failed;
      }
#endif
  CASE(ADD_D) {
    A.d = B.d + C.d;
    NEXT();
  }
  CASE(SUB_D) {
    A.d = B.d - C.d;
    NEXT();
  }
  CASE(MUL_D) {
    A.d = B.d * C.d;
    NEXT();
  }
  CASE(DIV_D) {
    A.d = B.d / C.d;
    NEXT();
  }
  CASE(NEG_D) {
    A.d = -B.d;
    NEXT();
  }
  CASE(NOT_I) {
    A.i = B.i == 0;
    NEXT();
  }
  CASE(NOT_L) {
    A.i = B.l == 0;
    NEXT();
  }
  CASE(NOT_D) {
    A.i = B.d == 0.0;
    NEXT();
  }
  CASE(EQ_I) {
    A.i = B.i == C.i;
    NEXT();
  }
  CASE(NE_I) {
    A.i = B.i != C.i;
    NEXT();
  }
  CASE(LT_I) {
    A.i = B.i < C.i;
    NEXT();
  }
  CASE(LE_I) {
    A.i = B.i <= C.i;
    NEXT();
  }
  CASE(EQ_L) {
    A.i = B.l == C.l;
    NEXT();
  }
  CASE(NE_L) {
    A.i = B.l != C.l;
    NEXT();
  }
  CASE(LT_L) {
    A.i = B.l < C.l;
    NEXT();
  }
  CASE(LE_L) {
    A.i = B.l <= C.l;
    NEXT();
  }
  CASE(EQ_D) {
    A.i = B.d == C.d;
    NEXT();
  }
  CASE(NE_D) {
    A.i = B.d != C.d;
    NEXT();
  }
  CASE(LT_D) {
    A.i = B.d < C.d;
    NEXT();
  }
  CASE(LE_D) {
    A.i = B.d <= C.d;
    NEXT();
  }
  CASE(I2L) {
    A.l = B.i;
    NEXT();
  }
  CASE(I2D) {
    A.d = B.i;
    NEXT();
  }
  CASE(L2I) {
    A.i = static_cast<int32_t>(B.l);  // modular, as C compilers do it
    NEXT();
  }
  CASE(L2D) {
    A.d = static_cast<double>(B.l);
    NEXT();
  }
  CASE(D2I) {
    double x = B.d;
    if (!DoubleFits<int32_t>(x)) {
      reason = kConversionOutOfRange;
      goto failed;
    }
    A.i = static_cast<int32_t>(x);
    NEXT();
  }
  CASE(D2L) {
    double x = B.d;
    if (!DoubleFits<int64_t>(x)) {
      reason = kConversionOutOfRange;
      goto failed;
    }
    A.l = static_cast<int64_t>(x);
    NEXT();
  }
  CASE(CALL1) {
    A.d = kMath[ip->d](B.d, 0.0);
    NEXT();
  }
  CASE(CALL2) {
    A.d = kMath[ip->d](B.d, C.d);
    NEXT();
  }
  CASE(CHARGE) {
    PAY();
    NEXT();
  }
  CASE(JMP) {
    BRANCH(true);
  }
  CASE(JT_I) {
    BRANCH(A.i != 0);
  }
  CASE(JT_L) {
    BRANCH(A.l != 0);
  }
  CASE(JT_D) {
    BRANCH(A.d != 0.0);
  }
  CASE(JF_I) {
    BRANCH(A.i == 0);
  }
  CASE(JF_L) {
    BRANCH(A.l == 0);
  }
  CASE(JF_D) {
    BRANCH(A.d == 0.0);
  }
  CASE(JEQ_I) {
    BRANCH(A.i == B.i);
  }
  CASE(JNE_I) {
    BRANCH(A.i != B.i);
  }
  CASE(JLT_I) {
    BRANCH(A.i < B.i);
  }
  CASE(JLE_I) {
    BRANCH(A.i <= B.i);
  }
  CASE(JEQ_L) {
    BRANCH(A.l == B.l);
  }
  CASE(JNE_L) {
    BRANCH(A.l != B.l);
  }
  CASE(JLT_L) {
    BRANCH(A.l < B.l);
  }
  CASE(JLE_L) {
    BRANCH(A.l <= B.l);
  }
  CASE(JEQ_D) {
    BRANCH(A.d == B.d);
  }
  CASE(JNE_D) {
    BRANCH(A.d != B.d);
  }
  CASE(JLT_D) {
    BRANCH(A.d < B.d);
  }
  CASE(JLE_D) {
    BRANCH(A.d <= B.d);
  }
  CASE(JNLT_D) {
    BRANCH(!(A.d < B.d));
  }
  CASE(JNLE_D) {
    BRANCH(!(A.d <= B.d));
  }
  CASE(INC_JLT_I) {
    A.i = Wrap32(static_cast<uint32_t>(A.i) + 1u);
    BRANCH(A.i < B.i);
  }
  CASE(INC_JLE_I) {
    A.i = Wrap32(static_cast<uint32_t>(A.i) + 1u);
    BRANCH(A.i <= B.i);
  }
  CASE(MOVE2) {
    A = B;
    C = D;
    NEXT();
  }
  CASE(MADD_I) {
    A.i = Wrap32(static_cast<uint32_t>(B.i) * static_cast<uint32_t>(C.i) +
                 static_cast<uint32_t>(D.i));
    NEXT();
  }
  CASE(MADD_L) {
    A.l = Wrap64(static_cast<uint64_t>(B.l) * static_cast<uint64_t>(C.l) +
                 static_cast<uint64_t>(D.l));
    NEXT();
  }

// Two double operations in one dispatch; the inner result is rounded to a
// double on its own, exactly as when the two run apart.
#define FUSED(IN, inner, OUT, outer) \
  CASE(F_##IN##_##OUT##_L) {         \
    double t = inner;                \
    A.d = t outer D.d;               \
    NEXT();                          \
  }                                  \
  CASE(F_##IN##_##OUT##_R) {         \
    double t = inner;                \
    A.d = D.d outer t;               \
    NEXT();                          \
  }
#define FUSED_OUTERS(IN, inner) \
  FUSED(IN, inner, ADD, +)      \
  FUSED(IN, inner, SUB, -)      \
  FUSED(IN, inner, MUL, *)      \
  FUSED(IN, inner, DIV, /)

  FUSED_OUTERS(ADD, B.d + C.d)
  FUSED_OUTERS(SUB, B.d - C.d)
  FUSED_OUTERS(MUL, B.d * C.d)
  FUSED_OUTERS(DIV, B.d / C.d)
  FUSED_OUTERS(I2D, static_cast<double>(B.i))
#undef FUSED_OUTERS
#undef FUSED

  CASE(RET_I) {
    PAY();
    result = A.i;
    goto returned;
  }
  CASE(RET_L) {
    PAY();
    result = static_cast<double>(A.l);
    goto returned;
  }
  CASE(RET_D) {
    PAY();
    result = A.d;
    goto returned;
  }
  CASE(FELL_OFF) {
    PAY();
    reason = kFellOffTheEnd;
    goto failed;
  }
  CASE(ASSERT_FAIL) {
    PAY();
    reason = program.messages[static_cast<size_t>(ip->a)].c_str();
    goto failed;
  }
#if PILANG_COMPUTED_GOTO
#pragma GCC diagnostic pop
#else
    }
#endif

#undef A
#undef B
#undef C
#undef D
#undef BRANCH
#undef PAY
#undef CASE
#undef NEXT
#undef JUMP_TO

returned:
  if (!std::isfinite(result)) {
    return Fail(kNotFinite);
  }
  return {result, nullptr};
failed:
  return Fail(reason);
}

}  // namespace pilang
