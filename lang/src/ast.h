// The checked, typed tree of a definition, as the parser leaves it: every
// variable resolved to a slot, every operation given its operand type, every
// implicit conversion an explicit node. Nodes live in deques (see Tree) and
// refer to each other by index, so the tree is freed without recursion. An empty
// statement, or a block left empty, is one shared kEmpty node, and blocks
// leave empty statements out of their lists.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace pilang {

// The scalar types. `long long` is kLong and `unsigned long long` kULong:
// both are 64 bits wide, as `long` is. kShort, kUShort and kBool are the
// types of variables only: a value read from one is promoted to int at
// once. kVoid is the type of a call of a void function only: no variable,
// operand or value has it.
enum class Type : uint8_t {
  kInt,
  kLong,
  kDouble,
  kVoid,
  kUInt,
  kULong,
  kFloat,
  kShort,
  kUShort,
  kBool
};
inline constexpr int kTypeCount = 10;

constexpr bool IsFloating(Type t) {
  return t == Type::kDouble || t == Type::kFloat;
}
constexpr bool IsUnsigned(Type t) {
  return t == Type::kUInt || t == Type::kULong || t == Type::kUShort || t == Type::kBool;
}
// Whether a value of the type lives in 64 bits of a register (else an int's 32).
constexpr bool IsWide(Type t) {
  return t == Type::kLong || t == Type::kULong;
}

enum class ExprKind : uint8_t {
  kLiteral,      // int_value (integer types; a kULong as its bit pattern) or double_value
                 // (kDouble, and kFloat holding the float's value)
  kVar,          // slot
  kConvert,      // a = operand; converts from the operand's type to `type`
  kPlus,         // a = operand (unary +, kept so that `+x` is not a variable)
  kNeg,          // a = operand
  kNot,          // a = operand of operand_type; gives int
  kBinary,       // op, a and b of operand_type
  kAnd,          // a && b
  kOr,           // a || b
  kConditional,  // a ? b : c, with b and c of `type`
  kAssign,       // slot = a, a already of the variable's type
  kCompound,     // slot op= a; a of operand_type; the variable is of `type`
  kPreInc,       // slot
  kPreDec,
  kPostInc,
  kPostDec,
  kCall,           // math function `fn` on a (and b, c for two, three arguments), doubles
  kUserCall,       // function `slot` of Tree::functions on the b arguments in Tree::lists from a
  kComma,          // a, then b; the value is b's
  kCompl,          // ~a, of an integer type
  kAbs,            // abs(a), of int or long
  kIndex,          // element a (a long) of the array Tree::arrays[slot]
  kIndexAssign,    // element a of array `slot` = b, b already of the element's type
  kIndexCompound,  // element a of array `slot` op= b; b of operand_type; the element of `type`
  kIndexStep,      // ++ or -- (op kAdd or kSub) of element a of array `slot`; `unused` 1: postfix
  kBound,          // the long a, checked to lie in [0, slot): an index of an array of arrays
  kAssert,         // assert(a): ends the evaluation with Tree::messages[slot] when a is 0
};

enum class BinOp : uint8_t {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  // bit operations and shifts, on integers
  kAnd,
  kOr,
  kXor,
  kShl,
  kShr,
};

// Whether op compares its operands (and gives an int 0 or 1).
constexpr bool IsComparison(BinOp op) {
  return op >= BinOp::kEq && op <= BinOp::kGe;
}

// The math functions a definition may call, in one list that the parser
// (names and signatures) and the evaluator (the functions) both expand:
// X(ID, NAME, SIG, WEIGHT, IMPL), with NAME the C library's function and
// IMPL what the evaluator calls for it, the library's own function, so that
// results match a C program's bit for bit (lgamma by lgamma_r, which leaves
// signgam alone; the functions that give a long, by the rounding to a double
// that the conversion to long then checks). SIG is the signature: D double
// of a double, DD of two, DI of a double and an int, L a long of a double, I
// an int of a double, DDD of three; F, FF, FI, LF, IF and FFF the same with
// float for double.
// WEIGHT is the steps one call is charged: the slowest call measured, on
// awkward arguments (huge ones for the trigonometric functions, results or
// arguments near the subnormal range for exp, log and pow, the largest
// quotient of exponents for fmod and remainder, whose time grows with it to
// about 2.8 us; near the poles and for large arguments for the gamma
// functions), in units of 4 ns, about what one simple operation takes in a
// loop of the evaluator. The slowness that a subnormal operand brings to
// every operation alike is left out. The first nineteen need no #include, as
// before the others came; the others need <math.h>.
#define PILANG_MATH_FUNCTIONS(X)       \
  X(kSqrt, sqrt, D, 18, std::sqrt)     \
  X(kFabs, fabs, D, 1, std::fabs)      \
  X(kExp, exp, D, 26, std::exp)        \
  X(kLog, log, D, 24, std::log)        \
  X(kLog10, log10, D, 22, std::log10)  \
  X(kSin, sin, D, 35, std::sin)        \
  X(kCos, cos, D, 35, std::cos)        \
  X(kTan, tan, D, 40, std::tan)        \
  X(kAsin, asin, D, 13, std::asin)     \
  X(kAcos, acos, D, 13, std::acos)     \
  X(kAtan, atan, D, 9, std::atan)      \
  X(kSinh, sinh, D, 17, std::sinh)     \
  X(kCosh, cosh, D, 12, std::cosh)     \
  X(kTanh, tanh, D, 17, std::tanh)     \
  X(kFloor, floor, D, 3, std::floor)   \
  X(kCeil, ceil, D, 3, std::ceil)      \
  X(kPow, pow, DD, 33, std::pow)       \
  X(kAtan2, atan2, DD, 24, std::atan2) \
  X(kFmod, fmod, DD, 700, std::fmod)   \
  PILANG_MORE_MATH_FUNCTIONS(X)

// The index of the first function that needs <math.h>.
inline constexpr int kFirstIncludedMath = 19;

#define PILANG_MORE_MATH_FUNCTIONS(X)                \
  X(kAcosh, acosh, D, 5, ::acosh)                    \
  X(kAsinh, asinh, D, 7, ::asinh)                    \
  X(kAtanh, atanh, D, 6, ::atanh)                    \
  X(kExp2, exp2, D, 3, ::exp2)                       \
  X(kExpm1, expm1, D, 5, ::expm1)                    \
  X(kLog2, log2, D, 23, ::log2)                      \
  X(kLog1p, log1p, D, 5, ::log1p)                    \
  X(kLogb, logb, D, 2, ::logb)                       \
  X(kIlogb, ilogb, I, 8, ::ilogb)                    \
  X(kCbrt, cbrt, D, 29, ::cbrt)                      \
  X(kHypot, hypot, DD, 69, ::hypot)                  \
  X(kErf, erf, D, 47, ::erf)                         \
  X(kErfc, erfc, D, 8, ::erfc)                       \
  X(kTgamma, tgamma, D, 51, ::tgamma)                \
  X(kLgamma, lgamma, D, 47, LgammaKeepingSigngam)    \
  X(kNearbyint, nearbyint, D, 2, ::nearbyint)        \
  X(kRint, rint, D, 2, ::rint)                       \
  X(kLrint, lrint, L, 2, ::rint)                     \
  X(kLlrint, llrint, L, 2, ::rint)                   \
  X(kRound, round, D, 2, ::round)                    \
  X(kLround, lround, L, 2, ::round)                  \
  X(kLlround, llround, L, 2, ::round)                \
  X(kTrunc, trunc, D, 2, ::trunc)                    \
  X(kRemainder, remainder, DD, 360, ::remainder)     \
  X(kCopysign, copysign, DD, 1, ::copysign)          \
  X(kNextafter, nextafter, DD, 4, ::nextafter)       \
  X(kFdim, fdim, DD, 2, ::fdim)                      \
  X(kFmax, fmax, DD, 2, ::fmax)                      \
  X(kFmin, fmin, DD, 2, ::fmin)                      \
  X(kLdexp, ldexp, DI, 38, ::ldexp)                  \
  X(kScalbn, scalbn, DI, 38, ::scalbn)               \
  X(kFma, fma, DDD, 1, ::fma)                        \
  X(kSqrtf, sqrtf, F, 18, ::sqrtf)                   \
  X(kFabsf, fabsf, F, 1, ::fabsf)                    \
  X(kExpf, expf, F, 19, ::expf)                      \
  X(kLogf, logf, F, 22, ::logf)                      \
  X(kLog10f, log10f, F, 24, ::log10f)                \
  X(kSinf, sinf, F, 4, ::sinf)                       \
  X(kCosf, cosf, F, 4, ::cosf)                       \
  X(kTanf, tanf, F, 10, ::tanf)                      \
  X(kAsinf, asinf, F, 5, ::asinf)                    \
  X(kAcosf, acosf, F, 5, ::acosf)                    \
  X(kAtanf, atanf, F, 5, ::atanf)                    \
  X(kSinhf, sinhf, F, 9, ::sinhf)                    \
  X(kCoshf, coshf, F, 5, ::coshf)                    \
  X(kTanhf, tanhf, F, 18, ::tanhf)                   \
  X(kFloorf, floorf, F, 3, ::floorf)                 \
  X(kCeilf, ceilf, F, 3, ::ceilf)                    \
  X(kPowf, powf, FF, 33, ::powf)                     \
  X(kAtan2f, atan2f, FF, 7, ::atan2f)                \
  X(kFmodf, fmodf, FF, 132, ::fmodf)                 \
  X(kAcoshf, acoshf, F, 5, ::acoshf)                 \
  X(kAsinhf, asinhf, F, 7, ::asinhf)                 \
  X(kAtanhf, atanhf, F, 7, ::atanhf)                 \
  X(kExp2f, exp2f, F, 3, ::exp2f)                    \
  X(kExpm1f, expm1f, F, 6, ::expm1f)                 \
  X(kLog2f, log2f, F, 21, ::log2f)                   \
  X(kLog1pf, log1pf, F, 5, ::log1pf)                 \
  X(kLogbf, logbf, F, 3, ::logbf)                    \
  X(kIlogbf, ilogbf, IF, 3, ::ilogbf)                \
  X(kCbrtf, cbrtf, F, 27, ::cbrtf)                   \
  X(kHypotf, hypotf, FF, 10, ::hypotf)               \
  X(kErff, erff, F, 50, ::erff)                      \
  X(kErfcf, erfcf, F, 10, ::erfcf)                   \
  X(kTgammaf, tgammaf, F, 30, ::tgammaf)             \
  X(kLgammaf, lgammaf, F, 21, LgammafKeepingSigngam) \
  X(kNearbyintf, nearbyintf, F, 2, ::nearbyintf)     \
  X(kRintf, rintf, F, 2, ::rintf)                    \
  X(kLrintf, lrintf, LF, 2, ::rintf)                 \
  X(kLlrintf, llrintf, LF, 2, ::rintf)               \
  X(kRoundf, roundf, F, 2, ::roundf)                 \
  X(kLroundf, lroundf, LF, 2, ::roundf)              \
  X(kLlroundf, llroundf, LF, 2, ::roundf)            \
  X(kTruncf, truncf, F, 2, ::truncf)                 \
  X(kRemainderf, remainderf, FF, 99, ::remainderf)   \
  X(kCopysignf, copysignf, FF, 2, ::copysignf)       \
  X(kNextafterf, nextafterf, FF, 3, ::nextafterf)    \
  X(kFdimf, fdimf, FF, 2, ::fdimf)                   \
  X(kFmaxf, fmaxf, FF, 2, ::fmaxf)                   \
  X(kFminf, fminf, FF, 2, ::fminf)                   \
  X(kLdexpf, ldexpf, FI, 4, ::ldexpf)                \
  X(kScalbnf, scalbnf, FI, 4, ::scalbnf)             \
  X(kFmaf, fmaf, FFF, 1, ::fmaf)

// The signatures of the math functions, as SIG names them.
enum class MathSig : uint8_t { D, DD, DI, L, I, DDD, F, FF, FI, LF, IF, FFF };

enum class MathFn : uint8_t {
#define PILANG_MATH_ID(id, name, sig, weight, impl) id,
  PILANG_MATH_FUNCTIONS(PILANG_MATH_ID)
#undef PILANG_MATH_ID
};
inline constexpr const char* kMathNames[] = {
#define PILANG_MATH_NAME(id, name, sig, weight, impl) #name,
    PILANG_MATH_FUNCTIONS(PILANG_MATH_NAME)
#undef PILANG_MATH_NAME
};
inline constexpr int kMathCount = sizeof kMathNames / sizeof kMathNames[0];
inline constexpr MathSig kMathSig[kMathCount] = {
#define PILANG_MATH_SIG(id, name, sig, weight, impl) MathSig::sig,
    PILANG_MATH_FUNCTIONS(PILANG_MATH_SIG)
#undef PILANG_MATH_SIG
};
inline constexpr int32_t kMathWeight[kMathCount] = {
#define PILANG_MATH_WEIGHT(id, name, sig, weight, impl) weight,
    PILANG_MATH_FUNCTIONS(PILANG_MATH_WEIGHT)
#undef PILANG_MATH_WEIGHT
};

// How many arguments a signature takes.
constexpr int MathArity(MathSig sig) {
  if (sig == MathSig::DDD || sig == MathSig::FFF) {
    return 3;
  }
  return sig == MathSig::DD || sig == MathSig::DI || sig == MathSig::FF || sig == MathSig::FI ? 2
                                                                                              : 1;
}

// 24 bytes: fields that no kind uses together share their storage, since a
// large definition holds about one node per byte of its text. Which member
// of a union is meant follows from `kind` alone, as the comments of ExprKind
// say; the code generator reads them by kind and nothing else.
struct Expr {
  ExprKind kind = ExprKind::kLiteral;
  Type type = Type::kInt;          // the type of the value
  Type operand_type = Type::kInt;  // kBinary, kNot, kCompound: the type the operation works in
  union {
    BinOp op = BinOp::kAdd;  // kBinary, kCompound
    MathFn fn;               // kCall
  };
  bool is_const = false;  // kVar: the variable may not be changed; kLiteral: a named constant
  uint8_t unused = 0;
  uint16_t depth = 1;  // height of the subtree, bounded by the parser
  int32_t a = -1;      // operands: indices into Tree::exprs, or -1
  union {
    int32_t c = -1;  // kConditional; kCall's third argument
    int32_t
        slot;  // the variable of kVar, kAssign, kCompound and the ++/-- kinds; kAssert's message
  };
  union {
    int32_t b = -1;       // kBinary, kAnd, kOr, kConditional, kCall (-1: one argument)
    int64_t int_value;    // kLiteral of kInt and kLong
    double double_value;  // kLiteral of kDouble
  };
};
static_assert(sizeof(Expr) == 24);

enum class StmtKind : uint8_t {
  kEmpty,
  kExpr,     // a = expression
  kDecl,     // a = slot, b = initialiser or -1, c = 1 when the initialiser reads the variable
  kBlock,    // first, count: statements in Tree::lists (also a list of declarations)
  kIf,       // a = condition, b = then, c = else or -1
  kWhile,    // a = condition, b = body
  kDoWhile,  // a = body, b = condition
  kFor,      // a = init statement or -1, b = condition or -1, c = step or -1, d = body
  kBreak,
  kContinue,
  kReturn,     // a = value, already of the function's return type; -1 in a void function
  kSwitch,     // a = controlling value (promoted), b = body, first/count... see below
  kCase,       // a = the statement it labels, b and c = low and high half of the value, d = its
               // place among the labels of its switch
  kDefault,    // a = the statement it labels, d = its place among the labels of its switch
  kLabel,      // a = the statement it labels, b = the label's number in its function
  kGoto,       // b = the label's number
  kArrayDecl,  // a = the array (index into Tree::arrays), c = first in Tree::lists of the
               // initialisers, d = their count: pairs of the element set and the value
               // (already of the element type)
};
// kSwitch: a = value, b = body, c = first in Tree::lists of its case and
// default statements, in the order they stand, d = their count.

// 20 bytes: a block's list takes the place of the operands it never has.
struct Stmt {
  StmtKind kind = StmtKind::kEmpty;
  Type type = Type::kInt;  // kDecl: the variable's type
  union {
    int32_t a = -1;
    int32_t first;  // kBlock
  };
  union {
    int32_t b = -1;
    int32_t count;  // kBlock
  };
  int32_t c = -1;
  int32_t d = -1;
};
static_assert(sizeof(Stmt) == 20);

// One function of the file: its signature from its first declaration, and
// its body once its definition is read.
struct Function {
  std::string_view name;
  Type return_type = Type::kDouble;
  std::vector<Type> params;  // the parameters' types; they take slots 0, 1, ...
  int32_t body = -1;         // a kBlock, or -1 while only declared
  int32_t slot_count = 0;    // slots needed at once by the parameters and variables
  bool called = false;       // some function calls it
  bool is_main = false;      // checked, never generated or run
  int32_t label_count = 0;   // labels of goto
  uint32_t name_line = 1;    // where the name stands, for faults found after parsing
  uint32_t name_column = 1;
  uint32_t name_offset = 0;  // where the name starts in the text
};

// The nodes are kept in deques, which grow by fixed chunks without moving
// what they hold: no growth slack and no copy at a resize, so the memory of
// a tree stays close to the size of its nodes.
// A local array: its elements take the slots from `base` on.
struct Array {
  int32_t base = 0;
  int32_t length = 0;   // all its elements
  int32_t columns = 0;  // an array of arrays: the length of a row; 0: one dimension
  Type type = Type::kInt;
  bool is_const = false;
};

struct Tree {
  std::deque<Expr> exprs;
  std::deque<Stmt> stmts;
  std::deque<int32_t> lists;  // statement indices of the blocks, arguments of calls
  std::vector<Function> functions;
  std::vector<Array> arrays;
  int32_t entry = -1;                 // the function pi
  std::vector<std::string> messages;  // the reasons of the evaluation errors of kAssert
};

}  // namespace pilang
