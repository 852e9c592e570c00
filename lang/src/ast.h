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
  kCall,      // math function `fn` on a (and b for two arguments), doubles
  kUserCall,  // function `slot` of Tree::functions on the b arguments in Tree::lists from a
  kComma,     // a, then b; the value is b's
  kCompl,     // ~a, of an integer type
  kAssert,    // assert(a): ends the evaluation with Tree::messages[slot] when a is 0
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
  bool is_const = false;  // kVar: the variable may not be changed
  uint8_t unused = 0;
  uint16_t depth = 1;  // height of the subtree, bounded by the parser
  int32_t a = -1;      // operands: indices into Tree::exprs, or -1
  union {
    int32_t c = -1;  // kConditional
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
  kReturn,   // a = value, already of the function's return type; -1 in a void function
  kSwitch,   // a = controlling value (promoted), b = body, first/count... see below
  kCase,     // a = the statement it labels, b and c = low and high half of the value, d = its
             // place among the labels of its switch
  kDefault,  // a = the statement it labels, d = its place among the labels of its switch
  kLabel,    // a = the statement it labels, b = the label's number in its function
  kGoto,     // b = the label's number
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
struct Tree {
  std::deque<Expr> exprs;
  std::deque<Stmt> stmts;
  std::deque<int32_t> lists;  // statement indices of the blocks, arguments of calls
  std::vector<Function> functions;
  int32_t entry = -1;                 // the function pi
  std::vector<std::string> messages;  // the reasons of the evaluation errors of kAssert
};

}  // namespace pilang
