// The type rules of the language, as the parser applies them while it builds
// the tree: the type two operands meet in, the type an operation gives, and
// which operations and changes a type or a node allows.
#pragma once

#include "ast.h"

namespace pilang {

// The type a value of type t takes in an operation: the integer
// promotions, which make short, unsigned short and _Bool an int.
Type Promote(Type t);

// The type both operands of a binary operation are converted to, as C's
// usual arithmetic conversions give it.
Type Common(Type x, Type y);

// The type of the value of `op` on operands of type `operands`: a comparison
// gives an int, arithmetic the operands' type.
Type ResultType(BinOp op, Type operands);

// Why `op` cannot work in `operands`, or null when it can.
const char* OperandFault(BinOp op, Type operands);

// Why the node `target` cannot be changed by an assignment, '++' or '--', or
// null when it can: `not_a_variable` when it names no variable.
const char* TargetFault(const Expr& target, const char* not_a_variable);

}  // namespace pilang
