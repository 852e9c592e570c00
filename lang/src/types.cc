/*
 * Stateless rules that map types or nodes to a type or a fault message, null meaning no fault.
 * Common lets void through as a type, and OperandFault turns it into a message.
 */
#include "types.h"

namespace pilang {

Type Promote(Type t) {
  return t == Type::kShort || t == Type::kUShort || t == Type::kBool ? Type::kInt : t;
}

Type Common(Type x, Type y) {
  // Tested before the floating types, so void with double stays void rather than passing as
  // double.
  if (x == Type::kVoid || y == Type::kVoid) {
    return Type::kVoid;
  }
  if (x == Type::kDouble || y == Type::kDouble) {
    return Type::kDouble;
  }
  if (x == Type::kFloat || y == Type::kFloat) {
    return Type::kFloat;
  }
  // Promoting before the comparison makes short with short an int, not a short.
  x = Promote(x);
  y = Promote(y);
  if (x == y) {
    return x;
  }
  // Integers of two types: the wider wins; of one width, the unsigned one.
  // A long holds every unsigned int, so long with unsigned int is long.
  bool wide = IsWide(x) || IsWide(y);
  if (wide) {
    if (x == Type::kULong || y == Type::kULong) {
      return Type::kULong;
    }
    return Type::kLong;
  }
  // Equal types have returned above, so int with unsigned int ends here.
  return Type::kUInt;
}

Type ResultType(BinOp op, Type operands) {
  return IsComparison(op) ? Type::kInt : operands;
}

const char* OperandFault(BinOp op, Type operands) {
  if (operands == Type::kVoid) {
    return "a void function's call has no value to use";
  }
  if (!IsFloating(operands)) {
    return nullptr;
  }
  switch (op) {
    case BinOp::kMod:
      return "'%' needs integer operands";
    case BinOp::kAnd:
      return "'&' needs integer operands";
    case BinOp::kOr:
      return "'|' needs integer operands";
    case BinOp::kXor:
      return "'^' needs integer operands";
    case BinOp::kShl:
      return "'<<' needs integer operands";
    case BinOp::kShr:
      return "'>>' needs integer operands";
    default:
      return nullptr;
  }
}

const char* TargetFault(const Expr& target, const char* not_a_variable) {
  // The kind is tested first, so is_const decides only for a node that names a variable.
  if (target.kind != ExprKind::kVar) {
    return not_a_variable;
  }
  if (target.is_const) {
    return "cannot change a const variable";
  }
  return nullptr;
}

}  // namespace pilang
