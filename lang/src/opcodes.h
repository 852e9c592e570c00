// The instruction list of the register bytecode, in one X-macro that the code
// generator, the rewrite passes, the operand patcher, the disassembler and
// the dispatch loop all expand.
//
// X(NAME, A, B, C, D): the kind of each of the four operand fields.
//   R  a register (a variable, a temporary or a constant of the frame)
//   J  a jump target (an index into the code)
//   N  a plain number (a step cost, a math function's index)
//   U  unused
// Suffixes give the operand type: _I int, _L long, _D double. Comparisons and
// NOT give an int 0 or 1. Every jump keeps its target in C.
//
// The step budget is charged per basic block: the instruction that ends a
// block (a jump, a return, FELL_OFF or CHARGE) keeps in D the steps of the
// whole block, itself included, and charges them when it runs. CHARGE does
// nothing else; the code generator puts it where a block runs into a jump
// target without a jump, and into long blocks so that none is longer than a
// few hundred steps.
//
// Division and remainder by a constant other than 0, 1 and -1 (see
// division.h): DIVK_<T> a b c d   a = b / divisor, MODK_<T> the remainder,
// where register c holds the multiplier (a long) and register c + 1 the
// divisor, and D the shift and sign. By a power of two, 2^k or -2^k:
// DIVP_<T> a b _ d  a = b / divisor by an arithmetic shift, b first moved
// toward zero by 2^k - 1 when negative so that the quotient is truncated as
// C truncates it; D holds k, with kNegativeDivisor added for a negative
// divisor. MODP_<T> a b _ d  a = b % divisor, with the sign of b as in C.
// DIVP_MODP_<T> a b c d  a = b / divisor1 % divisor2, C and D as the D of
// DIVP and of MODP: the bits of a field (x / 65536 % 32768) when b >= 0.
//
// Superinstructions, made by the fusion pass of adjacent instructions (pairs,
// in two rounds; Euclid's loop of four):
//   INC_JLT_I a b c d   a += 1, then jump as JLT_I a b c d (the end of a counting loop)
//   MOVE2 a b c d       a = b, then c = d (two copies in a row: p = q; q = r;)
//   MULMOD_<T> a b c d  a = b * c % d, the product wrapping, a temporary that
//                       only the remainder reads (x = x * 16807 % m); fails
//                       as the remainder does
//   JMZ_<T> a b c d     jump as JEQ would on a % 2^b == 0: a test of the low b
//   JMNZ_<T> a b c d    bits of a (x % 2 == 0, if (k % 2)); JMNZ on != 0
//   EUCLID_<T> a b c d  the remainder-and-swap loop of Euclid's algorithm,
//                       t = a % b; a = b; b = t; while b != 0, where t is
//                       the register in the record's field E: each turn is
//                       charged D and, where C is not the instruction itself
//                       (a copy that Thread made), jumps to C as a jump does
//   MADD_<T> a b c d    a = b * c + d, wrapping; the product is a temporary
//                       nothing else reads (2 * k + 1, u * u + v * v)
//   F_<IN>_<OUT>_L a b c d   a = (b IN c) OUT d      doubles; the intermediate is a
//   F_<IN>_<OUT>_R a b c d   a = d OUT (b IN c)      temporary nothing else reads
//   F_I2D_<OUT>_L/R          the same with IN the conversion of the int b to double
//   F_L2D_<OUT>_L/R          and of the long b
//   F_IMA_<OUT>_L/R a b c d  a = (double)(b * c + d) OUT E, or E OUT it, the
//                            int multiply-add (IMA) converted: a term of a
//                            series (1.0 / (2 * k + 1)); the int sum wraps
//                            and is a temporary, E a double register
//
// Bit operations and shifts (after the instructions above, which today's
// programs run, so that their dispatch stays as it was):
//   SHL_<T> a b c       a = b << c, where c is a long register; a count below
//   SHR_<T> a b c       0 or of the width or more, and (SHL) a negative b,
//                       end the evaluation
//
// Unsigned integers (_U unsigned int, _UL unsigned long) where their
// operation differs from the signed one's (the others share it: the bits of
// a wrapping sum are the same), and floats (_F, in single precision):
//   ABS_<T> a b     a = |b|; the most negative value ends the evaluation
//
// Arrays, whose elements are the registers from c on, d of them:
//   LOADX a b c d   a = element b (a long register); outside the array the
//                   evaluation ends
//   STOREX a b c d  element b = a, the same
//   ZERO a b        the b registers from a set to zero; costs 1 + b / 8 steps
//   BOUND a b _ d   a = b (a long), which must lie in [0, d): one index of an
//                   array of arrays
//   CVT a b _ d     a = b converted from type d / 16 to type d % 16 (ast.h's
//                   Type), for the conversions that have no instruction of
//                   their own; an undefined one ends the evaluation
//
// Calls of the file's functions:
//   CALLF a b c d   calls function c of the program on the registers from b
//                   (as many as it has parameters); its result goes to a
//   ENTER _ b       first of every called function: costs b steps, for the
//                   copy of its frame, and does nothing else
//   RETF a          returns the register a of the callee to the caller
//   RETV            returns from a void function
//   FELL_OFF_F      the end of a function that returns a value, reached
//
// CALL3 a b _ d: a = math function d (fma, fmaf) of the registers b, b + 1
// and b + 2; last, away from CALL1 and CALL2, since few programs run it.
//
// ASSERT_FAIL a: ends the evaluation with the program's message a (a false
// assert); it ends its block, as FELL_OFF does.
//
// Keep the order of the F_ block: inner operation ADD, SUB, MUL, DIV, I2D,
// L2D, IMA, within each the outer ADD, SUB, MUL, DIV, within each the side L, R. The
// code generator computes a superinstruction's opcode from that order
// (FusedOp in fuse.cc), with a static check for every one of them.
#pragma once

#define PILANG_OPCODES(X)    \
  X(MOVE, R, R, U, U)        \
  X(ADD_I, R, R, R, U)       \
  X(SUB_I, R, R, R, U)       \
  X(MUL_I, R, R, R, U)       \
  X(DIV_I, R, R, R, U)       \
  X(MOD_I, R, R, R, U)       \
  X(NEG_I, R, R, U, U)       \
  X(ADD_L, R, R, R, U)       \
  X(SUB_L, R, R, R, U)       \
  X(MUL_L, R, R, R, U)       \
  X(DIV_L, R, R, R, U)       \
  X(MOD_L, R, R, R, U)       \
  X(NEG_L, R, R, U, U)       \
  X(DIVK_I, R, R, R, N)      \
  X(MODK_I, R, R, R, N)      \
  X(DIVK_L, R, R, R, N)      \
  X(MODK_L, R, R, R, N)      \
  X(DIVP_I, R, R, U, N)      \
  X(MODP_I, R, R, U, N)      \
  X(DIVP_L, R, R, U, N)      \
  X(MODP_L, R, R, U, N)      \
  X(DIVP_MODP_I, R, R, N, N) \
  X(DIVP_MODP_L, R, R, N, N) \
  X(ADD_D, R, R, R, U)       \
  X(SUB_D, R, R, R, U)       \
  X(MUL_D, R, R, R, U)       \
  X(DIV_D, R, R, R, U)       \
  X(NEG_D, R, R, U, U)       \
  X(NOT_I, R, R, U, U)       \
  X(NOT_L, R, R, U, U)       \
  X(NOT_D, R, R, U, U)       \
  X(EQ_I, R, R, R, U)        \
  X(NE_I, R, R, R, U)        \
  X(LT_I, R, R, R, U)        \
  X(LE_I, R, R, R, U)        \
  X(EQ_L, R, R, R, U)        \
  X(NE_L, R, R, R, U)        \
  X(LT_L, R, R, R, U)        \
  X(LE_L, R, R, R, U)        \
  X(EQ_D, R, R, R, U)        \
  X(NE_D, R, R, R, U)        \
  X(LT_D, R, R, R, U)        \
  X(LE_D, R, R, R, U)        \
  X(I2L, R, R, U, U)         \
  X(I2D, R, R, U, U)         \
  X(L2I, R, R, U, U)         \
  X(L2D, R, R, U, U)         \
  X(D2I, R, R, U, U)         \
  X(D2L, R, R, U, U)         \
  X(CALL1, R, R, U, N)       \
  X(CALL2, R, R, R, N)       \
  X(CHARGE, U, U, U, N)      \
  X(JMP, U, U, J, N)         \
  X(JT_I, R, U, J, N)        \
  X(JT_L, R, U, J, N)        \
  X(JT_D, R, U, J, N)        \
  X(JF_I, R, U, J, N)        \
  X(JF_L, R, U, J, N)        \
  X(JF_D, R, U, J, N)        \
  X(JEQ_I, R, R, J, N)       \
  X(JNE_I, R, R, J, N)       \
  X(JLT_I, R, R, J, N)       \
  X(JLE_I, R, R, J, N)       \
  X(JEQ_L, R, R, J, N)       \
  X(JNE_L, R, R, J, N)       \
  X(JLT_L, R, R, J, N)       \
  X(JLE_L, R, R, J, N)       \
  X(JEQ_D, R, R, J, N)       \
  X(JNE_D, R, R, J, N)       \
  X(JLT_D, R, R, J, N)       \
  X(JLE_D, R, R, J, N)       \
  X(JNLT_D, R, R, J, N)      \
  X(JNLE_D, R, R, J, N)      \
  X(INC_JLT_I, R, R, J, N)   \
  X(INC_JLE_I, R, R, J, N)   \
  X(JMZ_I, R, N, J, N)       \
  X(JMNZ_I, R, N, J, N)      \
  X(JMZ_L, R, N, J, N)       \
  X(JMNZ_L, R, N, J, N)      \
  X(EUCLID_I, R, R, J, N)    \
  X(EUCLID_L, R, R, J, N)    \
  X(MOVE2, R, R, R, R)       \
  X(MADD_I, R, R, R, R)      \
  X(MADD_L, R, R, R, R)      \
  X(MULMOD_I, R, R, R, R)    \
  X(MULMOD_L, R, R, R, R)    \
  X(F_ADD_ADD_L, R, R, R, R) \
  X(F_ADD_ADD_R, R, R, R, R) \
  X(F_ADD_SUB_L, R, R, R, R) \
  X(F_ADD_SUB_R, R, R, R, R) \
  X(F_ADD_MUL_L, R, R, R, R) \
  X(F_ADD_MUL_R, R, R, R, R) \
  X(F_ADD_DIV_L, R, R, R, R) \
  X(F_ADD_DIV_R, R, R, R, R) \
  X(F_SUB_ADD_L, R, R, R, R) \
  X(F_SUB_ADD_R, R, R, R, R) \
  X(F_SUB_SUB_L, R, R, R, R) \
  X(F_SUB_SUB_R, R, R, R, R) \
  X(F_SUB_MUL_L, R, R, R, R) \
  X(F_SUB_MUL_R, R, R, R, R) \
  X(F_SUB_DIV_L, R, R, R, R) \
  X(F_SUB_DIV_R, R, R, R, R) \
  X(F_MUL_ADD_L, R, R, R, R) \
  X(F_MUL_ADD_R, R, R, R, R) \
  X(F_MUL_SUB_L, R, R, R, R) \
  X(F_MUL_SUB_R, R, R, R, R) \
  X(F_MUL_MUL_L, R, R, R, R) \
  X(F_MUL_MUL_R, R, R, R, R) \
  X(F_MUL_DIV_L, R, R, R, R) \
  X(F_MUL_DIV_R, R, R, R, R) \
  X(F_DIV_ADD_L, R, R, R, R) \
  X(F_DIV_ADD_R, R, R, R, R) \
  X(F_DIV_SUB_L, R, R, R, R) \
  X(F_DIV_SUB_R, R, R, R, R) \
  X(F_DIV_MUL_L, R, R, R, R) \
  X(F_DIV_MUL_R, R, R, R, R) \
  X(F_DIV_DIV_L, R, R, R, R) \
  X(F_DIV_DIV_R, R, R, R, R) \
  X(F_I2D_ADD_L, R, R, U, R) \
  X(F_I2D_ADD_R, R, R, U, R) \
  X(F_I2D_SUB_L, R, R, U, R) \
  X(F_I2D_SUB_R, R, R, U, R) \
  X(F_I2D_MUL_L, R, R, U, R) \
  X(F_I2D_MUL_R, R, R, U, R) \
  X(F_I2D_DIV_L, R, R, U, R) \
  X(F_I2D_DIV_R, R, R, U, R) \
  X(F_L2D_ADD_L, R, R, U, R) \
  X(F_L2D_ADD_R, R, R, U, R) \
  X(F_L2D_SUB_L, R, R, U, R) \
  X(F_L2D_SUB_R, R, R, U, R) \
  X(F_L2D_MUL_L, R, R, U, R) \
  X(F_L2D_MUL_R, R, R, U, R) \
  X(F_L2D_DIV_L, R, R, U, R) \
  X(F_L2D_DIV_R, R, R, U, R) \
  X(F_IMA_ADD_L, R, R, R, R) \
  X(F_IMA_ADD_R, R, R, R, R) \
  X(F_IMA_SUB_L, R, R, R, R) \
  X(F_IMA_SUB_R, R, R, R, R) \
  X(F_IMA_MUL_L, R, R, R, R) \
  X(F_IMA_MUL_R, R, R, R, R) \
  X(F_IMA_DIV_L, R, R, R, R) \
  X(F_IMA_DIV_R, R, R, R, R) \
  X(RET_I, R, U, U, N)       \
  X(RET_L, R, U, U, N)       \
  X(RET_D, R, U, U, N)       \
  X(FELL_OFF, U, U, U, N)    \
  X(AND_I, R, R, R, U)       \
  X(OR_I, R, R, R, U)        \
  X(XOR_I, R, R, R, U)       \
  X(SHL_I, R, R, R, U)       \
  X(SHR_I, R, R, R, U)       \
  X(COMPL_I, R, R, U, U)     \
  X(AND_L, R, R, R, U)       \
  X(OR_L, R, R, R, U)        \
  X(XOR_L, R, R, R, U)       \
  X(SHL_L, R, R, R, U)       \
  X(SHR_L, R, R, R, U)       \
  X(COMPL_L, R, R, U, U)     \
  X(ENTER, U, N, U, U)       \
  X(CALLF, R, R, N, N)       \
  X(RETF, R, U, U, N)        \
  X(RETV, U, U, U, N)        \
  X(FELL_OFF_F, U, U, U, N)  \
  X(DIV_U, R, R, R, U)       \
  X(MOD_U, R, R, R, U)       \
  X(LT_U, R, R, R, U)        \
  X(LE_U, R, R, R, U)        \
  X(SHL_U, R, R, R, U)       \
  X(SHR_U, R, R, R, U)       \
  X(DIV_UL, R, R, R, U)      \
  X(MOD_UL, R, R, R, U)      \
  X(LT_UL, R, R, R, U)       \
  X(LE_UL, R, R, R, U)       \
  X(SHL_UL, R, R, R, U)      \
  X(SHR_UL, R, R, R, U)      \
  X(ADD_F, R, R, R, U)       \
  X(SUB_F, R, R, R, U)       \
  X(MUL_F, R, R, R, U)       \
  X(DIV_F, R, R, R, U)       \
  X(NEG_F, R, R, U, U)       \
  X(NOT_F, R, R, U, U)       \
  X(EQ_F, R, R, R, U)        \
  X(NE_F, R, R, R, U)        \
  X(LT_F, R, R, R, U)        \
  X(LE_F, R, R, R, U)        \
  X(CVT, R, R, U, N)         \
  X(ABS_I, R, R, U, U)       \
  X(ABS_L, R, R, U, U)       \
  X(LOADX, R, R, N, N)       \
  X(STOREX, R, R, N, N)      \
  X(ZERO, R, N, U, U)        \
  X(BOUND, R, R, U, N)       \
  X(ASSERT_FAIL, N, U, U, N) \
  X(CALL3, R, R, U, N)
