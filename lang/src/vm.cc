#include "vm.h"

#include <math.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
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

// lgamma without touching signgam, which a C program's lgamma sets: the
// same result, no state left behind.
double LgammaKeepingSigngam(double x) {
  int sign;
  return ::lgamma_r(x, &sign);
}
float LgammafKeepingSigngam(float x) {
  int sign;
  return ::lgammaf_r(x, &sign);
}

// The C library's own functions, expanded from the list in ast.h in the
// order of MathFn, so that results match a C program's bit for bit. All take
// three doubles and give a double: those of fewer ignore the rest, an int
// argument comes as a double holding it, and a float's arguments and result
// are doubles holding floats (exactly).
using MathFunction = double (*)(double, double, double);
#define PILANG_APPLY_D(f, x, y) f(x)
#define PILANG_APPLY_DD(f, x, y) f(x, y)
#define PILANG_APPLY_DI(f, x, y) f(x, static_cast<int>(y))
#define PILANG_APPLY_L(f, x, y) f(x)
#define PILANG_APPLY_I(f, x, y) static_cast<double>(f(x))
#define PILANG_APPLY_F(f, x, y) static_cast<double>(f(static_cast<float>(x)))
#define PILANG_APPLY_FF(f, x, y) \
  static_cast<double>(f(static_cast<float>(x), static_cast<float>(y)))
#define PILANG_APPLY_FI(f, x, y) static_cast<double>(f(static_cast<float>(x), static_cast<int>(y)))
#define PILANG_APPLY_LF(f, x, y) static_cast<double>(f(static_cast<float>(x)))
#define PILANG_APPLY_IF(f, x, y) static_cast<double>(f(static_cast<float>(x)))
#define PILANG_APPLY_DDD(f, x, y) f(x, y, z)
#define PILANG_APPLY_FFF(f, x, y) \
  static_cast<double>(f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)))
#define PILANG_MATH_FUNCTION(id, name, sig, weight, impl)                        \
  [](double x, [[maybe_unused]] double y, [[maybe_unused]] double z) -> double { \
    return PILANG_APPLY_##sig(impl, x, y);                                       \
  },
const MathFunction kMath[] = {PILANG_MATH_FUNCTIONS(PILANG_MATH_FUNCTION)};
#undef PILANG_MATH_FUNCTION
#undef PILANG_APPLY_FFF
#undef PILANG_APPLY_DDD
#undef PILANG_APPLY_IF
#undef PILANG_APPLY_LF
#undef PILANG_APPLY_FI
#undef PILANG_APPLY_FF
#undef PILANG_APPLY_F
#undef PILANG_APPLY_I
#undef PILANG_APPLY_L
#undef PILANG_APPLY_DI
#undef PILANG_APPLY_DD
#undef PILANG_APPLY_D
static_assert(sizeof kMath / sizeof kMath[0] == kMathCount);

// Wrapping arithmetic: computed on the unsigned type, whose conversion back
// is modular.
inline int32_t Wrap32(uint32_t v) {
  return static_cast<int32_t>(v);
}
inline int64_t Wrap64(uint64_t v) {
  return static_cast<int64_t>(v);
}

// b * c + d on ints, wrapping: computed on the unsigned type.
inline uint32_t MultiplyAdd32(int32_t b, int32_t c, int32_t d) {
  return static_cast<uint32_t>(b) * static_cast<uint32_t>(c) + static_cast<uint32_t>(d);
}

// An int (or unsigned int) result is written as the whole register, zero
// extended, which a 64-bit processor does at no cost: a copy of the register
// later (MOVE, a call's arguments) reads all eight bytes, and a load wider
// than the store before it waits for that store to retire instead of taking
// its value at once (measured: gcd.c in 0.86 of the time, calls.c in 0.81).
// Nothing reads the upper half as such; where the int is not the lower half
// (a big-endian processor) only the int is written. It takes the 32 bits as
// unsigned, so that wrapping arithmetic on the unsigned type goes in as it
// is.
inline void PutInt(Value& v, uint32_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    v.ul = x;
  } else {
    v.u = x;
  }
}
inline void PutLong(Value& v, int64_t x) {
  v.l = x;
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

// The memory for calls that all evaluations of the process hold.
std::atomic<size_t> g_call_bytes{0};

// The frames of the calls of one evaluation: each called function's
// registers, one frame after another in one block of memory that grows by
// doubling, and the record of where each call returns. pi's own frame stays
// where Run keeps it. The memory counts against kMaxCallBytes and, all
// evaluations together, kMaxCallBytesAll.
class CallStack {
 public:
  CallStack() = default;
  CallStack(const CallStack&) = delete;
  CallStack& operator=(const CallStack&) = delete;
  ~CallStack() {
    g_call_bytes.fetch_sub(held_, std::memory_order_relaxed);
  }

  // Enters the callee of the CALLF at `call`, whose caller's registers are
  // r; returns the callee's frame, or null with the reason in fault().
  // Neither r nor the instruction pointer of the dispatch loop has its
  // address taken, so that both stay in registers there.
  [[gnu::noinline]] Value* Push(const Program& program, const Instr* call, Value* r) {
    const Callee& callee = program.callees[call->c];
    if (static_cast<int32_t>(records_.size()) >= kMaxCallDepth) {
      fault_ = kCallsTooDeep;
      return nullptr;
    }
    ptrdiff_t caller = records_.empty() ? -1 : r - values_.data();
    size_t base = top_;
    size_t need = base + callee.frame.size();
    if (need > values_.size() || records_.size() == records_.capacity()) {
      if ((fault_ = Grow(need)) != nullptr) {
        return nullptr;
      }
    }
    Value* from = caller < 0 ? r : values_.data() + caller;
    Value* frame = values_.data() + base;
    std::copy(callee.frame.begin(), callee.frame.end(), frame);
    for (int32_t k = 0; k < callee.params; ++k) {
      frame[k] = from[call->b + k];
    }
    records_.push_back({call, caller, base});
    top_ = need;
    return frame;
  }

  // Where a return goes: the caller's registers and the CALLF to go on
  // after, whose A takes the value.
  struct Return {
    Value* r;
    const Instr* call;
  };

  // Leaves the callee; `root` is pi's frame.
  Return Pop(Value* root) {
    Record record = records_.back();
    records_.pop_back();
    top_ = record.base;
    return {record.caller < 0 ? root : values_.data() + record.caller, record.call};
  }

  const char* fault() const {
    return fault_;
  }

 private:
  struct Record {
    const Instr* call;
    ptrdiff_t caller;  // where the caller's frame starts in values_; -1: pi's
    size_t base;       // where the callee's frame starts
  };

  // Bytes of `values` registers and `records` records.
  static size_t Bytes(size_t values, size_t records) {
    return values * sizeof(Value) + records * sizeof(Record);
  }

  [[gnu::noinline]] const char* Grow(size_t need) {
    size_t values = std::max<size_t>({need, 2 * values_.size(), 256});
    size_t records = std::max<size_t>(2 * records_.capacity(), 64);
    if (records_.size() < records_.capacity()) {
      records = records_.capacity();
    }
    if (Bytes(need, records_.size() + 1) > kMaxCallBytes) {
      return kCallsTooLarge;
    }
    while (Bytes(values, records) > kMaxCallBytes) {
      values = std::max(need, values / 2 + values / 4);
      records = std::max(records_.size() + 1, records / 2 + records / 4);
    }
    // Neither block shrinks, so the bytes counted are what they hold.
    values = std::max(values, values_.size());
    records = std::max(records, records_.capacity());
    if (Bytes(values, records) > kMaxCallBytes) {
      return kCallsTooLarge;
    }
    size_t bytes = Bytes(values, records);
    size_t more = bytes > held_ ? bytes - held_ : 0;
    if (g_call_bytes.fetch_add(more, std::memory_order_relaxed) + more > kMaxCallBytesAll) {
      g_call_bytes.fetch_sub(more, std::memory_order_relaxed);
      return kCallsServerFull;
    }
    held_ += more;
    values_.resize(values);
    records_.reserve(records);
    return nullptr;
  }

  std::vector<Value> values_;
  std::vector<Record> records_;
  size_t top_ = 0;   // where the next frame starts
  size_t held_ = 0;  // bytes counted in g_call_bytes
  const char* fault_ = nullptr;
};

// Why the shift of x by count can't be taken, or nullptr when it can: C
// leaves a count below 0 or of the width or more undefined, and a left shift
// of a negative value.
template <typename T>
const char* ShiftFault(T x, int64_t count, bool left) {
  if (count < 0) {
    return kNegativeShift;
  }
  if (count >= static_cast<int64_t>(sizeof(T) * 8)) {
    return kWideShift;
  }
  if constexpr (std::is_signed_v<T>) {
    if (left && x < 0) {
      return kShiftOfNegative;
    }
  }
  return nullptr;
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
  Value* const root = r;
  CallStack calls;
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

// The loop of EUCLID_<T> on the member m of the registers. Once the
// remainder is zero all three registers hold their final values: t and q
// zero, p the divisor; a copy of the instruction elsewhere goes on at C.
#define EUCLID(m, put)                                 \
  {                                                    \
    auto p = r[ip->a].m;                               \
    auto q = r[ip->b].m;                               \
    const bool here = code + ip->c == ip;              \
    for (;;) {                                         \
      if ((reason = DivisionFault(p, q)) != nullptr) { \
        goto failed;                                   \
      }                                                \
      auto t = p % q;                                  \
      p = q;                                           \
      q = t;                                           \
      PAY();                                           \
      if (q == 0 || !here) {                           \
        break;                                         \
      }                                                \
    }                                                  \
    put(r[ip->a], p);                                  \
    put(r[ip->b], q);                                  \
    put(r[ip->e], q);                                  \
    if (q != 0) {                                      \
      JUMP_TO(ip->c);                                  \
    }                                                  \
    NEXT();                                            \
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
    PutInt(A, static_cast<uint32_t>(B.i) + static_cast<uint32_t>(C.i));
    NEXT();
  }
  CASE(SUB_I) {
    PutInt(A, static_cast<uint32_t>(B.i) - static_cast<uint32_t>(C.i));
    NEXT();
  }
  CASE(MUL_I) {
    PutInt(A, static_cast<uint32_t>(B.i) * static_cast<uint32_t>(C.i));
    NEXT();
  }
  CASE(DIV_I) {
    if ((reason = DivisionFault(B.i, C.i)) != nullptr) {
      goto failed;
    }
    PutInt(A, B.i / C.i);
    NEXT();
  }
  CASE(MOD_I) {
    if ((reason = DivisionFault(B.i, C.i)) != nullptr) {
      goto failed;
    }
    PutInt(A, B.i % C.i);
    NEXT();
  }
  CASE(NEG_I) {
    PutInt(A, 0u - static_cast<uint32_t>(B.i));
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
    PutInt(A, DivideInt(B.i, C.l, ip->d));
    NEXT();
  }
  CASE(MODK_I) {
    int32_t n = B.i;
    int32_t q = DivideInt(n, C.l, ip->d);
    PutInt(A, static_cast<uint32_t>(n) -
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
  // By a power of two: D holds the shift (and, dividing, the sign).
  CASE(DIVP_I) {
    PutInt(A, DividePowerOfTwo<int32_t, uint32_t>(B.i, ip->d));
    NEXT();
  }
  CASE(MODP_I) {
    PutInt(A, RemainderPowerOfTwo<int32_t, uint32_t>(B.i, ip->d));
    NEXT();
  }
  CASE(DIVP_L) {
    A.l = DividePowerOfTwo<int64_t, uint64_t>(B.l, ip->d);
    NEXT();
  }
  CASE(MODP_L) {
    A.l = RemainderPowerOfTwo<int64_t, uint64_t>(B.l, ip->d);
    NEXT();
  }
  CASE(DIVP_MODP_I) {
    int32_t q = DividePowerOfTwo<int32_t, uint32_t>(B.i, ip->c);
    PutInt(A, RemainderPowerOfTwo<int32_t, uint32_t>(q, ip->d));
    NEXT();
  }
  CASE(DIVP_MODP_L) {
    int64_t q = DividePowerOfTwo<int64_t, uint64_t>(B.l, ip->c);
    A.l = RemainderPowerOfTwo<int64_t, uint64_t>(q, ip->d);
    NEXT();
  }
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
    PutInt(A, B.i == 0);
    NEXT();
  }
  CASE(NOT_L) {
    PutInt(A, B.l == 0);
    NEXT();
  }
  CASE(NOT_D) {
    PutInt(A, B.d == 0.0);
    NEXT();
  }
  CASE(EQ_I) {
    PutInt(A, B.i == C.i);
    NEXT();
  }
  CASE(NE_I) {
    PutInt(A, B.i != C.i);
    NEXT();
  }
  CASE(LT_I) {
    PutInt(A, B.i < C.i);
    NEXT();
  }
  CASE(LE_I) {
    PutInt(A, B.i <= C.i);
    NEXT();
  }
  CASE(EQ_L) {
    PutInt(A, B.l == C.l);
    NEXT();
  }
  CASE(NE_L) {
    PutInt(A, B.l != C.l);
    NEXT();
  }
  CASE(LT_L) {
    PutInt(A, B.l < C.l);
    NEXT();
  }
  CASE(LE_L) {
    PutInt(A, B.l <= C.l);
    NEXT();
  }
  CASE(EQ_D) {
    PutInt(A, B.d == C.d);
    NEXT();
  }
  CASE(NE_D) {
    PutInt(A, B.d != C.d);
    NEXT();
  }
  CASE(LT_D) {
    PutInt(A, B.d < C.d);
    NEXT();
  }
  CASE(LE_D) {
    PutInt(A, B.d <= C.d);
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
    PutInt(A, static_cast<int32_t>(B.l));  // modular, as C compilers do it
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
    PutInt(A, static_cast<int32_t>(x));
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
    A.d = kMath[ip->d](B.d, 0.0, 0.0);
    NEXT();
  }
  CASE(CALL2) {
    A.d = kMath[ip->d](B.d, C.d, 0.0);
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
    PutInt(A, static_cast<uint32_t>(A.i) + 1u);
    BRANCH(A.i < B.i);
  }
  CASE(INC_JLE_I) {
    PutInt(A, static_cast<uint32_t>(A.i) + 1u);
    BRANCH(A.i <= B.i);
  }
  // The low B bits of A: A % 2^B is zero exactly when they are, whatever
  // the sign of A.
  CASE(JMZ_I) {
    BRANCH((static_cast<uint32_t>(A.i) & ((uint32_t{1} << ip->b) - 1)) == 0);
  }
  CASE(JMNZ_I) {
    BRANCH((static_cast<uint32_t>(A.i) & ((uint32_t{1} << ip->b) - 1)) != 0);
  }
  CASE(JMZ_L) {
    BRANCH((static_cast<uint64_t>(A.l) & ((uint64_t{1} << ip->b) - 1)) == 0);
  }
  CASE(JMNZ_L) {
    BRANCH((static_cast<uint64_t>(A.l) & ((uint64_t{1} << ip->b) - 1)) != 0);
  }
  // Euclid's loop: the two operands stay in machine registers while it
  // turns; each turn fails, is charged and is tested as the four
  // instructions it stands for were.
  CASE(EUCLID_I) {
    EUCLID(i, PutInt);
  }
  CASE(EUCLID_L) {
    EUCLID(l, PutLong);
  }
  CASE(MOVE2) {
    A = B;
    C = D;
    NEXT();
  }
  CASE(MADD_I) {
    PutInt(A, MultiplyAdd32(B.i, C.i, D.i));
    NEXT();
  }
  CASE(MULMOD_I) {
    int32_t product = Wrap32(static_cast<uint32_t>(B.i) * static_cast<uint32_t>(C.i));
    if ((reason = DivisionFault(product, D.i)) != nullptr) {
      goto failed;
    }
    PutInt(A, product % D.i);
    NEXT();
  }
  CASE(MULMOD_L) {
    int64_t product = Wrap64(static_cast<uint64_t>(B.l) * static_cast<uint64_t>(C.l));
    if ((reason = DivisionFault(product, D.l)) != nullptr) {
      goto failed;
    }
    A.l = product % D.l;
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

// The conversion of an int multiply-add and a double operation with the
// register in E, as MADD_I and F_I2D_<OUT> do them apart.
#define FUSED_IMA(OUT, outer)                        \
  CASE(F_IMA_##OUT##_L) {                            \
    double t = Wrap32(MultiplyAdd32(B.i, C.i, D.i)); \
    A.d = t outer r[ip->e].d;                        \
    NEXT();                                          \
  }                                                  \
  CASE(F_IMA_##OUT##_R) {                            \
    double t = Wrap32(MultiplyAdd32(B.i, C.i, D.i)); \
    A.d = r[ip->e].d outer t;                        \
    NEXT();                                          \
  }
  FUSED_IMA(ADD, +)
  FUSED_IMA(SUB, -)
  FUSED_IMA(MUL, *)
  FUSED_IMA(DIV, /)
#undef FUSED_IMA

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
  CASE(AND_I) {
    PutInt(A, B.i & C.i);
    NEXT();
  }
  CASE(OR_I) {
    PutInt(A, B.i | C.i);
    NEXT();
  }
  CASE(XOR_I) {
    PutInt(A, B.i ^ C.i);
    NEXT();
  }
  CASE(SHL_I) {
    if ((reason = ShiftFault(B.i, C.l, true)) != nullptr) {
      goto failed;
    }
    // A 1 shifted into the sign bit gives the negative value, as the
    // compilers define it.
    PutInt(A, static_cast<uint32_t>(B.i) << C.l);
    NEXT();
  }
  CASE(SHR_I) {
    if ((reason = ShiftFault(B.i, C.l, false)) != nullptr) {
      goto failed;
    }
    PutInt(A, B.i >> C.l);  // arithmetic, as the compilers define it
    NEXT();
  }
  CASE(COMPL_I) {
    PutInt(A, ~B.i);
    NEXT();
  }
  CASE(AND_L) {
    A.l = B.l & C.l;
    NEXT();
  }
  CASE(OR_L) {
    A.l = B.l | C.l;
    NEXT();
  }
  CASE(XOR_L) {
    A.l = B.l ^ C.l;
    NEXT();
  }
  CASE(SHL_L) {
    if ((reason = ShiftFault(B.l, C.l, true)) != nullptr) {
      goto failed;
    }
    A.l = Wrap64(static_cast<uint64_t>(B.l) << C.l);
    NEXT();
  }
  CASE(SHR_L) {
    if ((reason = ShiftFault(B.l, C.l, false)) != nullptr) {
      goto failed;
    }
    A.l = B.l >> C.l;
    NEXT();
  }
  CASE(COMPL_L) {
    A.l = ~B.l;
    NEXT();
  }
  CASE(DIV_U) {
    if (C.u == 0) {
      reason = kDivisionByZero;
      goto failed;
    }
    PutInt(A, B.u / C.u);
    NEXT();
  }
  CASE(MOD_U) {
    if (C.u == 0) {
      reason = kDivisionByZero;
      goto failed;
    }
    PutInt(A, B.u % C.u);
    NEXT();
  }
  CASE(LT_U) {
    PutInt(A, B.u < C.u);
    NEXT();
  }
  CASE(LE_U) {
    PutInt(A, B.u <= C.u);
    NEXT();
  }
  CASE(SHL_U) {
    if ((reason = ShiftFault(B.u, C.l, true)) != nullptr) {
      goto failed;
    }
    PutInt(A, B.u << C.l);
    NEXT();
  }
  CASE(SHR_U) {
    if ((reason = ShiftFault(B.u, C.l, false)) != nullptr) {
      goto failed;
    }
    PutInt(A, B.u >> C.l);
    NEXT();
  }
  CASE(DIV_UL) {
    if (C.ul == 0) {
      reason = kDivisionByZero;
      goto failed;
    }
    A.ul = B.ul / C.ul;
    NEXT();
  }
  CASE(MOD_UL) {
    if (C.ul == 0) {
      reason = kDivisionByZero;
      goto failed;
    }
    A.ul = B.ul % C.ul;
    NEXT();
  }
  CASE(LT_UL) {
    PutInt(A, B.ul < C.ul);
    NEXT();
  }
  CASE(LE_UL) {
    PutInt(A, B.ul <= C.ul);
    NEXT();
  }
  CASE(SHL_UL) {
    if ((reason = ShiftFault(B.ul, C.l, true)) != nullptr) {
      goto failed;
    }
    A.ul = B.ul << C.l;
    NEXT();
  }
  CASE(SHR_UL) {
    if ((reason = ShiftFault(B.ul, C.l, false)) != nullptr) {
      goto failed;
    }
    A.ul = B.ul >> C.l;
    NEXT();
  }
  CASE(ADD_F) {
    A.f = B.f + C.f;
    NEXT();
  }
  CASE(SUB_F) {
    A.f = B.f - C.f;
    NEXT();
  }
  CASE(MUL_F) {
    A.f = B.f * C.f;
    NEXT();
  }
  CASE(DIV_F) {
    A.f = B.f / C.f;
    NEXT();
  }
  CASE(NEG_F) {
    A.f = -B.f;
    NEXT();
  }
  CASE(NOT_F) {
    PutInt(A, B.f == 0.0f);
    NEXT();
  }
  CASE(EQ_F) {
    PutInt(A, B.f == C.f);
    NEXT();
  }
  CASE(NE_F) {
    PutInt(A, B.f != C.f);
    NEXT();
  }
  CASE(LT_F) {
    PutInt(A, B.f < C.f);
    NEXT();
  }
  CASE(LE_F) {
    PutInt(A, B.f <= C.f);
    NEXT();
  }
  CASE(CVT) {
    Value in = B;
    if (!ConvertValue(static_cast<Type>(ip->d / 16), static_cast<Type>(ip->d % 16), in, &A)) {
      reason = kConversionOutOfRange;
      goto failed;
    }
    NEXT();
  }
  CASE(ABS_I) {
    if (B.i == std::numeric_limits<int32_t>::min()) {
      reason = kAbsOverflow;
      goto failed;
    }
    PutInt(A, B.i < 0 ? -B.i : B.i);
    NEXT();
  }
  CASE(ABS_L) {
    if (B.l == std::numeric_limits<int64_t>::min()) {
      reason = kAbsOverflow;
      goto failed;
    }
    A.l = B.l < 0 ? -B.l : B.l;
    NEXT();
  }
  CASE(LOADX) {
    if (static_cast<uint64_t>(B.l) >= static_cast<uint64_t>(ip->d)) {
      reason = kIndexOutside;
      goto failed;
    }
    A = r[ip->c + B.l];
    NEXT();
  }
  CASE(STOREX) {
    if (static_cast<uint64_t>(B.l) >= static_cast<uint64_t>(ip->d)) {
      reason = kIndexOutside;
      goto failed;
    }
    r[ip->c + B.l] = A;
    NEXT();
  }
  CASE(BOUND) {
    if (static_cast<uint64_t>(B.l) >= static_cast<uint64_t>(ip->d)) {
      reason = kIndexOutside;
      goto failed;
    }
    A.l = B.l;
    NEXT();
  }
  CASE(ZERO) {
    std::fill(r + ip->a, r + ip->a + ip->b, Value{.l = 0});
    NEXT();
  }
  CASE(ENTER) {
    NEXT();
  }
  CASE(CALLF) {
    PAY();
    Value* frame = calls.Push(program, ip, r);
    if (frame == nullptr) {
      reason = calls.fault();
      goto failed;
    }
    r = frame;
    JUMP_TO(program.callees[ip->c].entry);
  }
  CASE(RETF) {
    PAY();
    Value value = A;
    CallStack::Return back = calls.Pop(root);
    r = back.r;
    ip = back.call;
    A = value;
    NEXT();
  }
  CASE(RETV) {
    PAY();
    CallStack::Return back = calls.Pop(root);
    r = back.r;
    ip = back.call;
    NEXT();
  }
  CASE(FELL_OFF_F) {
    PAY();
    reason = kFunctionFellOff;
    goto failed;
  }
  CASE(ASSERT_FAIL) {
    PAY();
    reason = program.messages[static_cast<size_t>(ip->a)].c_str();
    goto failed;
  }
  CASE(CALL3) {
    const Value* x = &B;
    A.d = kMath[ip->d](x[0].d, x[1].d, x[2].d);
    NEXT();
  }
  FUSED_OUTERS(L2D, static_cast<double>(B.l))
#undef FUSED_OUTERS
#undef FUSED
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
#undef EUCLID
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
