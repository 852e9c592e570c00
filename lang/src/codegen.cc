#include "codegen.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "conversion.h"
#include "division.h"
#include "lexer.h"
#include "passes.h"

namespace pilang {
namespace {

// A limit of the code generator was exceeded.
struct TooLarge {
  std::string message;
};

// The instruction of each type: int, long, double.
struct Typed {
  Op i, l, d;
  Op For(Type t) const {
    return t == Type::kInt ? i : t == Type::kLong ? l : d;
  }
};

constexpr Typed kAdd{Op::ADD_I, Op::ADD_L, Op::ADD_D};
constexpr Typed kSub{Op::SUB_I, Op::SUB_L, Op::SUB_D};
constexpr Typed kMul{Op::MUL_I, Op::MUL_L, Op::MUL_D};
constexpr Typed kDiv{Op::DIV_I, Op::DIV_L, Op::DIV_D};
constexpr Typed kMod{Op::MOD_I, Op::MOD_L, Op::MOD_I};  // never on doubles: refused by the parser
constexpr Typed kNeg{Op::NEG_I, Op::NEG_L, Op::NEG_D};
constexpr Typed kNot{Op::NOT_I, Op::NOT_L, Op::NOT_D};
constexpr Typed kEq{Op::EQ_I, Op::EQ_L, Op::EQ_D};
constexpr Typed kNe{Op::NE_I, Op::NE_L, Op::NE_D};
constexpr Typed kLt{Op::LT_I, Op::LT_L, Op::LT_D};
constexpr Typed kLe{Op::LE_I, Op::LE_L, Op::LE_D};
constexpr Typed kJeq{Op::JEQ_I, Op::JEQ_L, Op::JEQ_D};
constexpr Typed kJne{Op::JNE_I, Op::JNE_L, Op::JNE_D};
constexpr Typed kJlt{Op::JLT_I, Op::JLT_L, Op::JLT_D};
constexpr Typed kJle{Op::JLE_I, Op::JLE_L, Op::JLE_D};
constexpr Typed kJt{Op::JT_I, Op::JT_L, Op::JT_D};
constexpr Typed kJf{Op::JF_I, Op::JF_L, Op::JF_D};
constexpr Typed kRet{Op::RET_I, Op::RET_L, Op::RET_D};

Op ConvertOp(Type from, Type to) {
  if (from == Type::kInt) {
    return to == Type::kLong ? Op::I2L : Op::I2D;
  }
  if (from == Type::kLong) {
    return to == Type::kInt ? Op::L2I : Op::L2D;
  }
  return to == Type::kInt ? Op::D2I : Op::D2L;
}

struct Label {
  int32_t pos = -1;
  std::vector<int32_t> uses;  // jumps waiting for pos
};

class Generator {
 public:
  Generator(const Tree& tree, Program* out) : tree_(tree), program_(out) {
    next_temp_ = tree.slot_count;
    max_reg_ = tree.slot_count;
  }

  void Run() {
    program_->messages = tree_.messages;
    Statement(tree_.body);
    Emit(Op::FELL_OFF);
    Finish();
  }

 private:
  struct Loop {
    Label* exit;
    Label* next;  // where 'continue' goes
  };

  // ---- emission

  int32_t Emit(Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
    // The code before fusion is never shorter than the program's, so the
    // cap is checked here already, before the code outgrows it.
    CheckSize(code_.size() + 1);
    code_.push_back({op, a, b, c, d});
    return static_cast<int32_t>(code_.size()) - 1;
  }

  // Refuses a program of `instructions` and the constants so far that would
  // take more than kMaxProgramBytes.
  void CheckSize(size_t instructions) const {
    if (Bytes(instructions) > kMaxProgramBytes) {
      throw TooLarge{"definition too large: its program would take more than " +
                     std::to_string(kMaxProgramBytes >> 20) + " MiB"};
    }
  }

  size_t Bytes(size_t instructions) const {
    return instructions * sizeof(Instr) + constant_values_.size() * sizeof(Value);
  }

  int32_t Here() const {
    return static_cast<int32_t>(code_.size());
  }

  void Jump(Op op, int32_t a, int32_t b, Label* target) {
    int32_t at = Emit(op, a, b, target->pos);
    if (target->pos < 0) {
      target->uses.push_back(at);
    }
  }

  void Bind(Label* label) {
    label->pos = Here();
    for (int32_t use : label->uses) {
      code_[use].c = label->pos;
    }
    label->uses.clear();
  }

  int32_t NewTemp() {
    int32_t r = next_temp_++;
    if (next_temp_ > max_reg_) {
      max_reg_ = next_temp_;
    }
    if (max_reg_ >= kMaxRegisters) {
      throw TooLarge{"definition too large: more than " + std::to_string(kMaxRegisters) +
                     " registers"};
    }
    return r;
  }

  int32_t Into(int32_t dest) {
    return dest >= 0 ? dest : NewTemp();
  }

  // A constant register of `type`, as a negative operand that Finish()
  // maps to the top of the frame: the one way to make a constant. An int or
  // a long holds `integer` (an int its low 32 bits, as C converts it), a
  // double holds `real`; the other argument is not looked at.
  int32_t Constant(Type type, int64_t integer, double real) {
    Value v{.l = 0};
    uint64_t bits = 0;
    switch (type) {
      case Type::kInt:
        v.i = static_cast<int32_t>(integer);
        bits = static_cast<uint32_t>(v.i);
        break;
      case Type::kLong:
        v.l = integer;
        bits = static_cast<uint64_t>(v.l);
        break;
      case Type::kDouble:
        v.d = real;
        std::memcpy(&bits, &v.d, sizeof bits);
        break;
    }
    auto key = std::make_pair(static_cast<int>(type), bits);
    auto it = constants_.find(key);
    if (it != constants_.end()) {
      return it->second;
    }
    int32_t operand = -1 - static_cast<int32_t>(constant_values_.size());
    constant_values_.push_back(v);
    constants_.emplace(key, operand);
    return operand;
  }

  // The constant of a literal node.
  int32_t Constant(const Expr& literal) {
    return literal.type == Type::kDouble ? Constant(Type::kDouble, 0, literal.double_value)
                                         : Constant(literal.type, literal.int_value, 0.0);
  }

  int32_t Zero(Type type) {
    return Constant(type, 0, 0.0);
  }

  int32_t One(Type type) {
    return Constant(type, 1, 1.0);
  }

  // Emits a = b op c for an arithmetic instruction; a division or remainder
  // of ints or longs by a constant takes the multiply-and-shift form, whose
  // multiplier and divisor stand in two adjacent constant registers.
  void EmitArithmetic(Op op, int32_t a, int32_t b, int32_t c) {
    bool is_int = op == Op::DIV_I || op == Op::MOD_I;
    bool is_long = op == Op::DIV_L || op == Op::MOD_L;
    if (c >= 0 || !(is_int || (is_long && kLongDivisionByMultiply))) {
      Emit(op, a, b, c);
      return;
    }
    Value v = constant_values_[-1 - c];  // a copy: the pushes below may move it
    int64_t divisor = is_int ? v.i : v.l;
    if (!DividesByMultiply(divisor)) {
      Emit(op, a, b, c);
      return;
    }
    DivisionMagic magic = MagicFor(divisor, is_int ? 32 : 64);
    auto key = std::make_pair(is_int ? 0 : 1, static_cast<uint64_t>(divisor));
    auto it = divisors_.find(key);
    int32_t operand;
    if (it != divisors_.end()) {
      operand = it->second;
    } else {
      operand = -1 - static_cast<int32_t>(constant_values_.size());
      constant_values_.push_back(Value{.l = static_cast<int64_t>(magic.multiplier)});
      constant_values_.push_back(v);
      divisors_.emplace(key, operand);
    }
    Op fast = op == Op::DIV_I   ? Op::DIVK_I
              : op == Op::MOD_I ? Op::MODK_I
              : op == Op::DIV_L ? Op::DIVK_L
                                : Op::MODK_L;
    Emit(fast, a, b, operand, magic.shift_and_sign);
  }

  // Runs the rewrite passes (passes.h) over the code, then places the
  // constants above the last register used and builds the starting frame.
  void Finish() {
    Fuse(&code_, constant_values_, tree_.slot_count);
    // Threading makes the code a little longer; a program that only fits
    // without it is kept as it was.
    std::vector<Instr> plain = code_;
    for (int round = 0; round < kThreadRounds; ++round) {
      Thread(&code_);
    }
    Charge(&code_);
    if (Bytes(code_.size()) > kMaxProgramBytes) {
      code_ = std::move(plain);
      Charge(&code_);
    }
    CheckSize(code_.size());
    int32_t base = max_reg_;
    if (static_cast<int64_t>(base) + static_cast<int64_t>(constant_values_.size()) >
        kMaxRegisters) {
      throw TooLarge{"definition too large: more than " + std::to_string(kMaxRegisters) +
                     " registers"};
    }
    for (Instr& in : code_) {
      const Field* f = kFields[static_cast<int>(in.op)];
      int32_t* fields[4] = {&in.a, &in.b, &in.c, &in.d};
      for (int i = 0; i < 4; ++i) {
        if (f[i] == Field::R && *fields[i] < 0) {
          *fields[i] = base + (-1 - *fields[i]);
        }
      }
    }
    program_->frame.assign(static_cast<size_t>(base) + constant_values_.size(), Value{.l = 0});
    for (size_t k = 0; k < constant_values_.size(); ++k) {
      program_->frame[base + k] = constant_values_[k];
    }
    program_->param_type = tree_.param_type;
    program_->code = std::move(code_);
  }

  // ---- statements

  void Statement(int32_t index) {
    const Stmt& s = tree_.stmts[index];
    int32_t mark = next_temp_;
    switch (s.kind) {
      case StmtKind::kEmpty:
        break;
      case StmtKind::kExpr:
        Effect(s.a);
        break;
      case StmtKind::kDecl:
        // A variable starts at zero each time its declaration runs; one that
        // is read by its own initialiser is set to zero first.
        if (s.b < 0 || s.c == 1) {
          Emit(Op::MOVE, s.a, Zero(s.type));
        }
        if (s.b >= 0) {
          Expression(s.b, s.a);
        }
        break;
      case StmtKind::kBlock:
        for (int32_t i = 0; i < s.count; ++i) {
          Statement(tree_.lists[s.first + i]);
        }
        break;
      case StmtKind::kIf: {
        Label otherwise, end;
        Condition(s.a, false, &otherwise);
        Statement(s.b);
        if (s.c >= 0) {
          Jump(Op::JMP, 0, 0, &end);
          Bind(&otherwise);
          Statement(s.c);
          Bind(&end);
        } else {
          Bind(&otherwise);
        }
        break;
      }
      case StmtKind::kWhile: {
        // The test stands both before the loop and at its end, so that
        // each pass ends with one compare-and-branch back.
        Label head, test, exit;
        Condition(s.a, false, &exit);
        loops_.push_back({&exit, &test});
        Bind(&head);
        Statement(s.b);
        Bind(&test);
        Condition(s.a, true, &head);
        loops_.pop_back();
        Bind(&exit);
        break;
      }
      case StmtKind::kDoWhile: {
        Label head, test, exit;
        loops_.push_back({&exit, &test});
        Bind(&head);
        Statement(s.a);
        Bind(&test);
        Condition(s.b, true, &head);
        loops_.pop_back();
        Bind(&exit);
        break;
      }
      case StmtKind::kFor: {
        if (s.a >= 0) {
          Statement(s.a);
        }
        Label head, next, exit;
        if (s.b >= 0) {
          Condition(s.b, false, &exit);
        }
        loops_.push_back({&exit, &next});
        Bind(&head);
        Statement(s.d);
        Bind(&next);
        if (s.c >= 0) {
          Effect(s.c);
          next_temp_ = mark;
        }
        if (s.b >= 0) {
          Condition(s.b, true, &head);
        } else {
          Jump(Op::JMP, 0, 0, &head);
        }
        loops_.pop_back();
        Bind(&exit);
        break;
      }
      case StmtKind::kBreak:
        Jump(Op::JMP, 0, 0, loops_.back().exit);
        break;
      case StmtKind::kContinue:
        Jump(Op::JMP, 0, 0, loops_.back().next);
        break;
      case StmtKind::kReturn: {
        int32_t r = Expression(s.a, -1);
        Emit(kRet.For(tree_.exprs[s.a].type), r);
        break;
      }
    }
    next_temp_ = mark;
  }

  // ---- expressions

  const Expr& ExprAt(int32_t index) const {
    return tree_.exprs[index];
  }

  // An expression whose value is not used.
  void Effect(int32_t index) {
    const Expr& e = ExprAt(index);
    if (e.kind == ExprKind::kPostInc || e.kind == ExprKind::kPostDec) {
      AddOrSubtractOne(e, e.kind == ExprKind::kPostInc);
      return;
    }
    int32_t mark = next_temp_;
    Expression(index, -1);
    next_temp_ = mark;
  }

  // Adds one to the variable of e (up) or subtracts one from it.
  void AddOrSubtractOne(const Expr& e, bool up) {
    Emit(up ? kAdd.For(e.type) : kSub.For(e.type), e.slot, e.slot, One(e.type));
  }

  // Copies r into dest when a destination is asked for; returns where the
  // value is.
  int32_t Deliver(int32_t r, int32_t dest) {
    if (dest < 0 || dest == r) {
      return r;
    }
    Emit(Op::MOVE, dest, r);
    return dest;
  }

  // Folds a conversion of a constant, when it cannot fail.
  bool FoldConvert(const Expr& from, Type to, int32_t* out) {
    if (to == Type::kDouble) {
      double d =
          from.type == Type::kDouble ? from.double_value : static_cast<double>(from.int_value);
      *out = Constant(to, 0, d);
      return true;
    }
    if (from.type != Type::kDouble) {
      *out = Constant(to, from.int_value, 0.0);
      return true;
    }
    double d = from.double_value;
    if (to == Type::kInt ? !DoubleFits<int32_t>(d) : !DoubleFits<int64_t>(d)) {
      return false;
    }
    *out = Constant(to, static_cast<int64_t>(d), 0.0);
    return true;
  }

  // Emits the expression; its value ends in dest when dest >= 0, else in
  // the register returned (a variable, a constant or a new temporary).
  int32_t Expression(int32_t index, int32_t dest) {
    const Expr& e = ExprAt(index);
    switch (e.kind) {
      case ExprKind::kLiteral:
        return Deliver(Constant(e), dest);
      case ExprKind::kVar:
        return Deliver(e.slot, dest);
      case ExprKind::kPlus:
        return Expression(e.a, dest);
      case ExprKind::kConvert: {
        const Expr& from = ExprAt(e.a);
        int32_t folded;
        if (from.kind == ExprKind::kLiteral && FoldConvert(from, e.type, &folded)) {
          return Deliver(folded, dest);
        }
        return Unary(ConvertOp(from.type, e.type), e.a, dest);
      }
      case ExprKind::kNeg: {
        const Expr& x = ExprAt(e.a);
        if (x.kind == ExprKind::kLiteral) {
          // Negation wraps, as the instruction's does.
          int32_t negated =
              x.type == Type::kDouble
                  ? Constant(Type::kDouble, 0, -x.double_value)
                  : Constant(x.type,
                             static_cast<int64_t>(0ull - static_cast<uint64_t>(x.int_value)), 0.0);
          return Deliver(negated, dest);
        }
        return Unary(kNeg.For(e.type), e.a, dest);
      }
      case ExprKind::kNot:
        return Unary(kNot.For(e.operand_type), e.a, dest);
      case ExprKind::kBinary:
        return Binary(e, dest);
      case ExprKind::kAnd:
      case ExprKind::kOr: {
        int32_t out = Into(dest);
        Label no, end;
        Condition(index, false, &no);
        Emit(Op::MOVE, out, One(Type::kInt));
        Jump(Op::JMP, 0, 0, &end);
        Bind(&no);
        Emit(Op::MOVE, out, Zero(Type::kInt));
        Bind(&end);
        return out;
      }
      case ExprKind::kConditional: {
        int32_t out = Into(dest);
        Label no, end;
        Condition(e.a, false, &no);
        Expression(e.b, out);
        Jump(Op::JMP, 0, 0, &end);
        Bind(&no);
        Expression(e.c, out);
        Bind(&end);
        return out;
      }
      case ExprKind::kAssign:
        Expression(e.a, e.slot);
        return Deliver(e.slot, dest);
      case ExprKind::kCompound: {
        int32_t mark = next_temp_;
        int32_t r = Expression(e.a, -1);
        Op op = ArithmeticOp(e.op, e.operand_type);
        if (e.operand_type == e.type) {
          EmitArithmetic(op, e.slot, e.slot, r);
        } else {
          int32_t t = NewTemp();
          Emit(ConvertOp(e.type, e.operand_type), t, e.slot);
          EmitArithmetic(op, t, t, r);
          Emit(ConvertOp(e.operand_type, e.type), e.slot, t);
        }
        next_temp_ = mark;
        return Deliver(e.slot, dest);
      }
      case ExprKind::kPreInc:
      case ExprKind::kPreDec:
        AddOrSubtractOne(e, e.kind == ExprKind::kPreInc);
        return Deliver(e.slot, dest);
      case ExprKind::kPostInc:
      case ExprKind::kPostDec: {
        int32_t out = Into(dest);
        Emit(Op::MOVE, out, e.slot);
        AddOrSubtractOne(e, e.kind == ExprKind::kPostInc);
        return out;
      }
      case ExprKind::kAssert: {
        Label holds;
        Condition(e.a, true, &holds);
        Emit(Op::ASSERT_FAIL, e.slot);
        Bind(&holds);
        return Deliver(Zero(Type::kInt), dest);
      }
      case ExprKind::kCall:
        break;  // below, so that every path ends in a return
    }
    int32_t mark = next_temp_;
    int32_t ra = Expression(e.a, -1);
    int32_t rb = e.b >= 0 ? Expression(e.b, -1) : 0;
    next_temp_ = mark;
    int32_t out = Into(dest);
    if (e.b >= 0) {
      Emit(Op::CALL2, out, ra, rb, static_cast<int32_t>(e.fn));
    } else {
      Emit(Op::CALL1, out, ra, 0, static_cast<int32_t>(e.fn));
    }
    return out;
  }

  int32_t Unary(Op op, int32_t operand, int32_t dest) {
    int32_t mark = next_temp_;
    int32_t r = Expression(operand, -1);
    next_temp_ = mark;
    int32_t out = Into(dest);
    Emit(op, out, r);
    return out;
  }

  static Op ArithmeticOp(BinOp op, Type t) {
    switch (op) {
      case BinOp::kAdd:
        return kAdd.For(t);
      case BinOp::kSub:
        return kSub.For(t);
      case BinOp::kMul:
        return kMul.For(t);
      case BinOp::kDiv:
        return kDiv.For(t);
      default:
        return kMod.For(t);
    }
  }

  int32_t Binary(const Expr& e, int32_t dest) {
    int32_t mark = next_temp_;
    int32_t ra = Expression(e.a, -1);
    int32_t rb = Expression(e.b, -1);
    next_temp_ = mark;
    int32_t out = Into(dest);
    Type t = e.operand_type;
    switch (e.op) {
      case BinOp::kEq:
        Emit(kEq.For(t), out, ra, rb);
        break;
      case BinOp::kNe:
        Emit(kNe.For(t), out, ra, rb);
        break;
      case BinOp::kLt:
        Emit(kLt.For(t), out, ra, rb);
        break;
      case BinOp::kLe:
        Emit(kLe.For(t), out, ra, rb);
        break;
      case BinOp::kGt:
        Emit(kLt.For(t), out, rb, ra);
        break;
      case BinOp::kGe:
        Emit(kLe.For(t), out, rb, ra);
        break;
      default:
        EmitArithmetic(ArithmeticOp(e.op, t), out, ra, rb);
        break;
    }
    return out;
  }

  // Emits a test of the expression that jumps to target when its truth is
  // `when`, and falls through otherwise. && and || short-circuit; a
  // comparison becomes one compare-and-branch.
  void Condition(int32_t index, bool when, Label* target) {
    const Expr& e = ExprAt(index);
    switch (e.kind) {
      case ExprKind::kLiteral: {
        bool truth = e.type == Type::kDouble ? e.double_value != 0.0 : e.int_value != 0;
        if (truth == when) {
          Jump(Op::JMP, 0, 0, target);
        }
        return;
      }
      case ExprKind::kNot:
        Condition(e.a, !when, target);
        return;
      case ExprKind::kPlus:
        Condition(e.a, when, target);
        return;
      case ExprKind::kConvert:
        // A widening conversion keeps zero and non-zero apart.
        if (ExprAt(e.a).type == Type::kInt ||
            (ExprAt(e.a).type == Type::kLong && e.type == Type::kDouble)) {
          Condition(e.a, when, target);
          return;
        }
        break;
      case ExprKind::kAnd:
      case ExprKind::kOr: {
        bool is_and = e.kind == ExprKind::kAnd;
        if (when == is_and) {
          // a && b true: both true; a || b false: both false.
          Label skip;
          Condition(e.a, !when, &skip);
          Condition(e.b, when, target);
          Bind(&skip);
        } else {
          Condition(e.a, when, target);
          Condition(e.b, when, target);
        }
        return;
      }
      case ExprKind::kBinary:
        if (e.op >= BinOp::kEq) {
          Compare(e, when, target);
          return;
        }
        break;
      default:
        break;
    }
    int32_t mark = next_temp_;
    int32_t r = Expression(index, -1);
    next_temp_ = mark;
    Jump((when ? kJt : kJf).For(e.type), r, 0, target);
  }

  void Compare(const Expr& e, bool when, Label* target) {
    int32_t mark = next_temp_;
    int32_t ra = Expression(e.a, -1);
    int32_t rb = Expression(e.b, -1);
    next_temp_ = mark;
    Type t = e.operand_type;
    BinOp op = e.op;
    if (op == BinOp::kGt || op == BinOp::kGe) {
      std::swap(ra, rb);
      op = op == BinOp::kGt ? BinOp::kLt : BinOp::kLe;
    }
    if (!when) {
      if (op == BinOp::kEq || op == BinOp::kNe) {
        op = op == BinOp::kEq ? BinOp::kNe : BinOp::kEq;
      } else if (t == Type::kDouble) {
        // With NaN, !(a < b) is not b <= a: the negated forms are their own.
        Jump(op == BinOp::kLt ? Op::JNLT_D : Op::JNLE_D, ra, rb, target);
        return;
      } else {
        std::swap(ra, rb);
        op = op == BinOp::kLt ? BinOp::kLe : BinOp::kLt;
      }
    }
    switch (op) {
      case BinOp::kEq:
        Jump(kJeq.For(t), ra, rb, target);
        break;
      case BinOp::kNe:
        Jump(kJne.For(t), ra, rb, target);
        break;
      case BinOp::kLt:
        Jump(kJlt.For(t), ra, rb, target);
        break;
      default:
        Jump(kJle.For(t), ra, rb, target);
        break;
    }
  }

  const Tree& tree_;
  Program* program_;
  std::vector<Instr> code_;
  int32_t next_temp_ = 0;
  int32_t max_reg_ = 0;
  std::map<std::pair<int, uint64_t>, int32_t> constants_;
  // The multiplier and divisor registers of each constant divisor, by type
  // (0 int, 1 long) and divisor.
  std::map<std::pair<int, uint64_t>, int32_t> divisors_;
  std::vector<Value> constant_values_;
  std::vector<Loop> loops_;
};

}  // namespace

bool Generate(const Tree& tree, Program* out, std::string* error) {
  try {
    Generator(tree, out).Run();
  } catch (const TooLarge& fault) {
    *error = fault.message;
    return false;
  }
  return true;
}

}  // namespace pilang
