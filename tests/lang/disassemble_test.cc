// What the code generator and each rewrite pass make of small definitions,
// pinned by their listings: a change of what a pass does shows here as the
// instructions it changed, not only as a step count.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "definitions.h"
#include "lang/definition.h"

namespace pilang {
namespace {

using testing::MustCompile;

struct ListingCase {
  const char* what;
  const char* text;
  const char* listing;
};

const ListingCase kListings[] = {
    // Fuse: two copies (MOVE2), an integer product that only an addition
    // reads (MADD_I), a conversion that only a division reads (F_I2D_DIV_R)
    // and a loop's increment with its test (INC_JLT_I); in the second
    // round the MADD_I and the F_I2D_DIV_R that reads it are one
    // (F_IMA_DIV_R, 4.0 in E), weighing the four operations. A product that
    // only a remainder reads is one (MULMOD_I), and so is a division by a
    // power of two that only a remainder by one reads (DIVP_MODP_I).
    {"superinstructions", R"(double pi(int N) {
  double s = 0;
  int m = N + 1;
  for (int k = 0; k < N; k++) {
    s = s + 4.0 / (2 * k + 1);
  }
  return s + N * N % m + N / 16 % 4;
})",
     R"(pi(int): 13 instructions, 13 registers
   0  MOVE        r1, r6
   1  ADD_I       r2, r0, r7
   2  MOVE        r3, r8
   3  JLE_I       r0, r3, @7  ; steps 4
   4  F_IMA_DIV_R r4, r10, r3, r7, r9
   5  ADD_D       r1, r1, r4
   6  INC_JLT_I   r3, r0, @4  ; steps 7
   7  MULMOD_I    r4, r0, r0, r2
   8  F_I2D_ADD_R r4, r4, r1
   9  DIVP_MODP_I r5, r0, 4, 2
  10  F_I2D_ADD_R r4, r5, r4
  11  RET_D       r4  ; steps 9
  12  FELL_OFF    ; steps 1
)"},
    // Thread: the jump back to the test at the head of while (1) and the
    // break's jump to the return become copies of what they jumped to, each
    // charged the steps of the jump it replaced.
    {"threaded jumps", R"(int pi(int N) {
  int p = 0, q = 1;
  while (1) {
    if (N < 1) break;
    int r = p + q;
    p = q;
    q = r;
    N--;
  }
  return p;
})",
     R"(pi(int): 12 instructions, 6 registers
   0  MOVE2       r1, r4, r2, r5
   1  JLE_I       r5, r0, @5  ; steps 3
   2  RET_I       r1  ; steps 2
   3  JLE_I       r5, r0, @5  ; steps 1
   4  RET_I       r1  ; steps 2
   5  ADD_I       r3, r1, r2
   6  MOVE2       r1, r2, r2, r3
   7  SUB_I       r0, r0, r5
   8  JLE_I       r5, r0, @5  ; steps 6
   9  RET_I       r1  ; steps 2
  10  RET_I       r1  ; steps 1
  11  FELL_OFF    ; steps 1
)"},
    // Thread again: 'continue' reaches the loop's test by a copy of it.
    // Charge: the block that runs into the loop's head without a jump ends
    // with a CHARGE of its steps. A remainder by a constant multiplies.
    {"continue and a loop's head", R"(double pi(int N) {
  double s = 0;
  int k = 0;
  do {
    if (k % 3) continue;
    s += k;
  } while (++k < N);
  return s;
})",
     R"(pi(int): 12 instructions, 10 registers
   0  MOVE2       r1, r4, r2, r5
   1  CHARGE      ; steps 2
   2  MODK_I      r3, r2, r7, 33
   3  JF_I        r3, @6  ; steps 2
   4  INC_JLT_I   r2, r0, @2  ; steps 3
   5  RET_D       r1  ; steps 1
   6  F_I2D_ADD_R r1, r2, r1
   7  INC_JLT_I   r2, r0, @2  ; steps 4
   8  RET_D       r1  ; steps 1
   9  INC_JLT_I   r2, r0, @2  ; steps 2
  10  RET_D       r1  ; steps 1
  11  FELL_OFF    ; steps 1
)"},
    // Charge: a block may not outgrow the most steps one block charges, so
    // each call of fmod, which weighs more, stands in a block of its own.
    {"heavy calls", R"(double pi(int N) {
  double x = fmod(N, 3);
  x = fmod(x, 2);
  return x;
})",
     R"(pi(int): 8 instructions, 5 registers
   0  I2D         r2, r0
   1  CHARGE      ; steps 1
   2  CALL2       r1, r2, r3, fmod
   3  CHARGE      ; steps 700
   4  CALL2       r1, r1, r4, fmod
   5  CHARGE      ; steps 700
   6  RET_D       r1  ; steps 1
   7  FELL_OFF    ; steps 1
)"},
    // The then branch jumps over the else to the join; the else branch runs
    // into the join and charges there. A division by a power of two
    // shifts, and weighs 3 as any division of longs; a call is charged its
    // weight.
    {"branches and conversions", R"(long pi(long N) {
  long s = N;
  if (N > 0) s = s / 8; else s = s * 3;
  return s + (long)sqrt((double)N);
})",
     R"(pi(long): 12 instructions, 6 registers
   0  MOVE        r1, r0
   1  JLE_L       r0, r3, @4  ; steps 2
   2  DIVP_L      r1, r1, 3
   3  JMP         @6  ; steps 4
   4  MUL_L       r1, r1, r5
   5  CHARGE      ; steps 1
   6  L2D         r2, r0
   7  CALL1       r2, r2, sqrt
   8  D2L         r2, r2
   9  ADD_L       r2, r1, r2
  10  RET_L       r2  ; steps 22
  11  FELL_OFF    ; steps 1
)"},
    // Fuse: Euclid's loop, t = p % q; p = q; q = t; while q != 0, is one
    // instruction that jumps to itself, t in its fifth field; a remainder by
    // a power of two that only a test reads is a test of its low bits
    // (JMZ_I: jump when N's low 2 bits are zero), and the steps of both stay
    // what their instructions weighed. A division by -4 shifts, the sign
    // (256) beside the shift.
    {"Euclid's loop and powers of two", R"(int pi(int N) {
  int p = N, q = 12, t = 0;
  while (q != 0) {
    t = p % q;
    p = q;
    q = t;
  }
  if (N % 4 != 0) return t;
  return p / -4 + p % 8;
})",
     R"(pi(int): 11 instructions, 11 registers
   0  MOVE2       r1, r0, r2, r6
   1  MOVE        r3, r7
   2  JEQ_I       r2, r7, @4  ; steps 4
   3  EUCLID_I    r1, r2, @3, r3  ; steps 4
   4  JMZ_I       r0, 2, @6  ; steps 2
   5  RET_I       r3  ; steps 1
   6  DIVP_I      r4, r1, 258
   7  MODP_I      r5, r1, 3
   8  ADD_I       r4, r4, r5
   9  RET_I       r4  ; steps 4
  10  FELL_OFF    ; steps 1
)"},
    // A false assert ends its block and the evaluation with its message (0,
    // the first of the program's); the code after it starts a block of its own.
    {"assert", R"(#include <assert.h>
double pi(int N) { assert(N > 2); return N; })",
     R"(pi(int): 5 instructions, 4 registers
   0  JLT_I       r2, r0, @2  ; steps 1
   1  ASSERT_FAIL 0  ; steps 1
   2  I2D         r1, r0
   3  RET_D       r1  ; steps 2
   4  FELL_OFF    ; steps 1
)"},
    // Calls and arrays: each callee's code after pi's, under a line of its
    // own; a call charges its block, ENTER the copy of the callee's frame;
    // an element at a literal index is its register, at a computed one it is
    // loaded and stored with its bounds checked.
    {"calls and arrays", R"(double sq(double x) { return x * x; }
void skip(int n) { (void)n; }
double pi(int N) {
  double t[2] = {1.5};
  skip(N);
  t[N & 1] += sq(N);
  return t[0];
})",
     R"(pi(int): 18 instructions, 8 registers
   0  ZERO        r1, 2
   1  MOVE2       r1, r6, r3, r0
   2  CALLF       r3, r3, skip  ; steps 11
   3  AND_I       r3, r0, r7
   4  I2L         r3, r3
   5  I2D         r4, r0
   6  CALLF       r4, r4, sq  ; steps 11
   7  LOADX       r5, r3, 1, 2
   8  ADD_D       r5, r5, r4
   9  STOREX      r5, r3, 1, 2
  10  RET_D       r1  ; steps 4
  11  FELL_OFF    ; steps 1
sq: 1 parameter, 2 registers
  12  ENTER       1
  13  MUL_D       r1, r0, r0
  14  RETF        r1  ; steps 3
  15  FELL_OFF_F  ; steps 1
skip: 1 parameter, 1 register
  16  ENTER       1
  17  RETV        ; steps 2
)"},
};

TEST(LangDisassemble, ListingsOfThePasses) {
  for (const ListingCase& c : kListings) {
    std::shared_ptr<const Program> program = MustCompile(c.text);
    ASSERT_TRUE(program) << c.what;
    EXPECT_EQ(Disassemble(*program), c.listing) << c.what;
  }
}

// The steps a listing shows are those an evaluation is charged: the loop of
// the first case runs its body N times.
TEST(LangDisassemble, StepsAgreeWithEvaluation) {
  std::shared_ptr<const Program> program = MustCompile(kListings[0].text);
  ASSERT_TRUE(program);
  // 4 to enter, 7 a pass, 9 to return; a budget one short fails.
  const uint64_t steps = 4 + 7 * 10 + 9;
  EXPECT_TRUE(Evaluate(*program, 10, steps).ok);
  EXPECT_EQ(Evaluate(*program, 10, steps - 1).error, "step limit exceeded");
}

}  // namespace
}  // namespace pilang
