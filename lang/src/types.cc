#include "types.h"

namespace pilang {

Type Common(Type x, Type y) {
  if (x == Type::kDouble || y == Type::kDouble) {
    return Type::kDouble;
  }
  if (x == Type::kLong || y == Type::kLong) {
    return Type::kLong;
  }
  return Type::kInt;
}

Type ResultType(BinOp op, Type operands) {
  return op >= BinOp::kEq ? Type::kInt : operands;
}

const char* OperandFault(BinOp op, Type operands) {
  if (op == BinOp::kMod && operands == Type::kDouble) {
    return "'%' needs integer operands";
  }
  return nullptr;
}

const char* TargetFault(const Expr& target, const char* not_a_variable) {
  if (target.kind != ExprKind::kVar) {
    return not_a_variable;
  }
  if (target.is_const) {
    return "cannot change a const variable";
  }
  return nullptr;
}

}  // namespace pilang
