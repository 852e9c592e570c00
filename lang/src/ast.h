// The checked, typed tree of a definition, as the parser leaves it: every
// variable resolved to a slot, every operation given its operand type, every
// implicit conversion an explicit node. Nodes live in flat arrays and refer to
// each other by index, so the tree is freed without recursion.
#pragma once

#include <cstdint>
#include <vector>

namespace pilang {

enum class Type : uint8_t { kInt, kLong, kDouble };

enum class ExprKind : uint8_t {
  kLiteral,      // int_value (kInt, kLong) or double_value (kDouble)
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
  kCall,  // math function `fn` on a (and b for two arguments), doubles
};

enum class BinOp : uint8_t { kAdd, kSub, kMul, kDiv, kMod, kEq, kNe, kLt, kLe, kGt, kGe };

// The math functions a definition may call, in one list that the parser
// (names and arity) and the evaluator (the functions) both expand:
// X(ID, NAME, ARITY, WEIGHT), with NAME the C library's function, which the
// evaluator calls as std::NAME so that results match a C program's bit for
// bit, and WEIGHT the steps one call is charged: the slowest call measured,
// on awkward arguments (huge ones for the trigonometric functions, results or
// arguments near the subnormal range for exp, log and pow, the largest
// quotient of exponents for fmod, whose time grows with it to about 2.8 us),
// in units of 4 ns, about what one simple operation takes in a loop of the
// evaluator. The slowness that a subnormal operand brings to every operation
// alike is left out.
#define PILANG_MATH_FUNCTIONS(X) \
  X(kSqrt, sqrt, 1, 18)          \
  X(kFabs, fabs, 1, 1)           \
  X(kExp, exp, 1, 26)            \
  X(kLog, log, 1, 24)            \
  X(kLog10, log10, 1, 22)        \
  X(kSin, sin, 1, 35)            \
  X(kCos, cos, 1, 35)            \
  X(kTan, tan, 1, 40)            \
  X(kAsin, asin, 1, 13)          \
  X(kAcos, acos, 1, 13)          \
  X(kAtan, atan, 1, 9)           \
  X(kSinh, sinh, 1, 17)          \
  X(kCosh, cosh, 1, 12)          \
  X(kTanh, tanh, 1, 17)          \
  X(kFloor, floor, 1, 3)         \
  X(kCeil, ceil, 1, 3)           \
  X(kPow, pow, 2, 33)            \
  X(kAtan2, atan2, 2, 24)        \
  X(kFmod, fmod, 2, 700)

enum class MathFn : uint8_t {
#define PILANG_MATH_ID(id, name, arity, weight) id,
  PILANG_MATH_FUNCTIONS(PILANG_MATH_ID)
#undef PILANG_MATH_ID
};
inline constexpr const char* kMathNames[] = {
#define PILANG_MATH_NAME(id, name, arity, weight) #name,
    PILANG_MATH_FUNCTIONS(PILANG_MATH_NAME)
#undef PILANG_MATH_NAME
};
inline constexpr int kMathCount = sizeof kMathNames / sizeof kMathNames[0];
inline constexpr int kMathArity[kMathCount] = {
#define PILANG_MATH_ARITY(id, name, arity, weight) arity,
    PILANG_MATH_FUNCTIONS(PILANG_MATH_ARITY)
#undef PILANG_MATH_ARITY
};
inline constexpr int32_t kMathWeight[kMathCount] = {
#define PILANG_MATH_WEIGHT(id, name, arity, weight) weight,
    PILANG_MATH_FUNCTIONS(PILANG_MATH_WEIGHT)
#undef PILANG_MATH_WEIGHT
};

struct Expr {
  ExprKind kind = ExprKind::kLiteral;
  Type type = Type::kInt;          // the type of the value
  Type operand_type = Type::kInt;  // kBinary, kNot, kCompound: the type the operation works in
  BinOp op = BinOp::kAdd;
  MathFn fn = MathFn::kSqrt;
  bool is_const = false;  // kVar: the variable may not be changed
  int32_t slot = -1;      // the variable of kVar, kAssign, kCompound and the ++/-- kinds
  int32_t a = -1;         // operands: indices into Tree::exprs, or -1
  int32_t b = -1;
  int32_t c = -1;
  int32_t depth = 1;  // height of the subtree, bounded by the parser
  int64_t int_value = 0;
  double double_value = 0.0;
};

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
  kReturn,  // a = value, already of the function's return type
};

struct Stmt {
  StmtKind kind = StmtKind::kEmpty;
  Type type = Type::kInt;  // kDecl: the variable's type
  int32_t a = -1;
  int32_t b = -1;
  int32_t c = -1;
  int32_t d = -1;
  int32_t first = 0;
  int32_t count = 0;
};

struct Tree {
  std::vector<Expr> exprs;
  std::vector<Stmt> stmts;
  std::vector<int32_t> lists;  // statement indices of the blocks
  Type return_type = Type::kDouble;
  Type param_type = Type::kInt;
  int32_t body = -1;       // a kBlock
  int32_t slot_count = 0;  // slots needed at once by the variables (the parameter is slot 0)
  uint32_t name_line = 1;  // where the function's name stands, for faults found after parsing
  uint32_t name_column = 1;
};

}  // namespace pilang
