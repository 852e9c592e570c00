#include "codegen.h"

#include <cstring>
#include <map>
#include <set>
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

// The instruction of each type: int, long, double, and of the types that
// came later, unsigned int, unsigned long and float. Where an unsigned
// operation gives the same bits as the signed one, both name one
// instruction; Op::CHARGE stands where a type has none (the parser refuses
// the operation, or the generator goes another way).
struct Typed {
  Op i, l, d, u = Op::CHARGE, ul = Op::CHARGE, f = Op::CHARGE;
  Op For(Type t) const {
    switch (t) {
      case Type::kLong:
        return l;
      case Type::kDouble:
        return d;
      case Type::kUInt:
        return u;
      case Type::kULong:
        return ul;
      case Type::kFloat:
        return f;
      default:
        return i;
    }
  }
};

constexpr Typed kAdd{Op::ADD_I, Op::ADD_L, Op::ADD_D, Op::ADD_I, Op::ADD_L, Op::ADD_F};
constexpr Typed kSub{Op::SUB_I, Op::SUB_L, Op::SUB_D, Op::SUB_I, Op::SUB_L, Op::SUB_F};
constexpr Typed kMul{Op::MUL_I, Op::MUL_L, Op::MUL_D, Op::MUL_I, Op::MUL_L, Op::MUL_F};
constexpr Typed kDiv{Op::DIV_I, Op::DIV_L, Op::DIV_D, Op::DIV_U, Op::DIV_UL, Op::DIV_F};
constexpr Typed kMod{Op::MOD_I, Op::MOD_L, Op::MOD_I, Op::MOD_U, Op::MOD_UL};
constexpr Typed kNeg{Op::NEG_I, Op::NEG_L, Op::NEG_D, Op::NEG_I, Op::NEG_L, Op::NEG_F};
constexpr Typed kNot{Op::NOT_I, Op::NOT_L, Op::NOT_D, Op::NOT_I, Op::NOT_L, Op::NOT_F};
constexpr Typed kEq{Op::EQ_I, Op::EQ_L, Op::EQ_D, Op::EQ_I, Op::EQ_L, Op::EQ_F};
constexpr Typed kNe{Op::NE_I, Op::NE_L, Op::NE_D, Op::NE_I, Op::NE_L, Op::NE_F};
constexpr Typed kLt{Op::LT_I, Op::LT_L, Op::LT_D, Op::LT_U, Op::LT_UL, Op::LT_F};
constexpr Typed kLe{Op::LE_I, Op::LE_L, Op::LE_D, Op::LE_U, Op::LE_UL, Op::LE_F};
// Compare-and-branch and test-and-branch exist for the first three types
// only; the others compare into a register and test that (HasJumps).
constexpr Typed kJeq{Op::JEQ_I, Op::JEQ_L, Op::JEQ_D, Op::JEQ_I, Op::JEQ_L};
constexpr Typed kJne{Op::JNE_I, Op::JNE_L, Op::JNE_D, Op::JNE_I, Op::JNE_L};
constexpr Typed kJlt{Op::JLT_I, Op::JLT_L, Op::JLT_D};
constexpr Typed kJle{Op::JLE_I, Op::JLE_L, Op::JLE_D};
constexpr Typed kJt{Op::JT_I, Op::JT_L, Op::JT_D, Op::JT_I, Op::JT_L};
constexpr Typed kJf{Op::JF_I, Op::JF_L, Op::JF_D, Op::JF_I, Op::JF_L};
constexpr Typed kRet{Op::RET_I, Op::RET_L, Op::RET_D};
constexpr Typed kAnd{Op::AND_I, Op::AND_L, Op::AND_I, Op::AND_I, Op::AND_L};
constexpr Typed kOr{Op::OR_I, Op::OR_L, Op::OR_I, Op::OR_I, Op::OR_L};
constexpr Typed kXor{Op::XOR_I, Op::XOR_L, Op::XOR_I, Op::XOR_I, Op::XOR_L};
constexpr Typed kShl{Op::SHL_I, Op::SHL_L, Op::SHL_I, Op::SHL_U, Op::SHL_UL};
constexpr Typed kShr{Op::SHR_I, Op::SHR_L, Op::SHR_I, Op::SHR_U, Op::SHR_UL};
constexpr Typed kCompl{Op::COMPL_I, Op::COMPL_L, Op::COMPL_I, Op::COMPL_I, Op::COMPL_L};

// Whether the type has the compare-and-branch instructions.
constexpr bool HasJumps(Type t) {
  return t == Type::kInt || t == Type::kLong || t == Type::kDouble;
}

// The instruction of a conversion between int, long and double, or CVT with
// the pair of types in *d for any other.
Op ConvertOp(Type from, Type to, int32_t* d) {
  *d = static_cast<int32_t>(from) * 16 + static_cast<int32_t>(to);
  if (from == Type::kInt && to == Type::kLong) {
    return Op::I2L;
  }
  if (from == Type::kInt && to == Type::kDouble) {
    return Op::I2D;
  }
  if (from == Type::kLong && to == Type::kInt) {
    return Op::L2I;
  }
  if (from == Type::kLong && to == Type::kDouble) {
    return Op::L2D;
  }
  if (from == Type::kDouble && to == Type::kInt) {
    return Op::D2I;
  }
  if (from == Type::kDouble && to == Type::kLong) {
    return Op::D2L;
  }
  return Op::CVT;
}

// Whether a conversion leaves the bits of the register as they are: between
// the signed and unsigned forms of one width, and from the narrow types,
// which an int's register holds already in its range.
constexpr bool KeepsBits(Type from, Type to) {
  auto is32 = [](Type t) {
    return t == Type::kInt || t == Type::kUInt || t == Type::kShort || t == Type::kUShort ||
           t == Type::kBool;
  };
  if (IsWide(from) && IsWide(to)) {
    return true;
  }
  return is32(from) && (to == Type::kInt || to == Type::kUInt);
}

struct Label {
  int32_t pos = -1;
  std::vector<int32_t> uses;  // jumps waiting for pos
};

// The code of one function and the registers it starts from.
struct Generated {
  std::vector<Instr> code;
  std::vector<Value> frame;
};

class Generator {
 public:
  // `callee_of` maps the functions of the tree to the program's callees;
  // `used` is the bytes of the program generated before this function.
  Generator(const Tree& tree, const Function& fn, const std::vector<int32_t>& callee_of,
            size_t used, Generated* out)
      : tree_(tree), fn_(fn), callee_of_(callee_of), used_(used), out_(out) {
    is_entry_ = &fn == &tree.functions[tree.entry];
    next_temp_ = fn.slot_count;
    max_reg_ = fn.slot_count;
    goto_labels_.resize(static_cast<size_t>(fn.label_count));
  }

  void Run() {
    if (!is_entry_) {
      Emit(Op::ENTER);  // its cost is set in Finish, once the frame is known
    }
    Statement(fn_.body);
    Emit(is_entry_ ? Op::FELL_OFF : fn_.return_type == Type::kVoid ? Op::RETV : Op::FELL_OFF_F);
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
    return used_ + instructions * sizeof(Instr) + constant_values_.size() * sizeof(Value);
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
      case Type::kUInt:
      case Type::kShort:
      case Type::kUShort:
      case Type::kBool:
        v.i = static_cast<int32_t>(integer);
        bits = static_cast<uint32_t>(v.i);
        break;
      case Type::kLong:
      case Type::kULong:
        v.l = integer;
        bits = static_cast<uint64_t>(v.l);
        break;
      case Type::kDouble:
        v.d = real;
        std::memcpy(&bits, &v.d, sizeof bits);
        break;
      case Type::kFloat:
        v.f = static_cast<float>(real);
        bits = 0;
        std::memcpy(&bits, &v.f, sizeof v.f);
        break;
      case Type::kVoid:  // no value has it
        break;
    }
    return ConstantOf(static_cast<int>(type), bits, v);
  }

  // The constant register of the value v, found by its type and bits.
  int32_t ConstantOf(int type, uint64_t bits, Value v) {
    auto key = std::make_pair(type, bits);
    auto it = constants_.find(key);
    if (it != constants_.end()) {
      return it->second;
    }
    int32_t operand = -1 - static_cast<int32_t>(constant_values_.size());
    constant_values_.push_back(v);
    constants_.emplace(key, operand);
    return operand;
  }

  // A constant of `type` holding v as ConvertValue leaves it.
  int32_t ConstantValue(Type type, Value v) {
    if (type == Type::kDouble) {
      return Constant(type, 0, v.d);
    }
    if (type == Type::kFloat) {
      return Constant(type, 0, v.f);
    }
    return Constant(type, IsWide(type) ? v.l : v.i, 0.0);
  }

  // The constant of a literal node.
  int32_t Constant(const Expr& literal) {
    return IsFloating(literal.type) ? Constant(literal.type, 0, literal.double_value)
                                    : Constant(literal.type, literal.int_value, 0.0);
  }

  int32_t Zero(Type type) {
    return Constant(type, 0, 0.0);
  }

  int32_t One(Type type) {
    return Constant(type, 1, 1.0);
  }

  // Emits a = b op c for an arithmetic instruction. A division or remainder
  // of ints or longs by a constant (division.h) takes a shift when the
  // divisor is a power of two, else the multiply-and-shift form, whose
  // multiplier and divisor stand in two adjacent constant registers, where
  // that is the faster.
  void EmitArithmetic(Op op, int32_t a, int32_t b, int32_t c) {
    bool is_int = op == Op::DIV_I || op == Op::MOD_I;
    bool is_long = op == Op::DIV_L || op == Op::MOD_L;
    if (c >= 0 || !(is_int || is_long)) {
      Emit(op, a, b, c);
      return;
    }
    Value v = constant_values_[-1 - c];  // a copy: the pushes below may move it
    int64_t divisor = is_int ? v.i : v.l;
    if (!DividesByMultiply(divisor)) {
      Emit(op, a, b, c);
      return;
    }
    auto key = std::make_pair(is_int ? 0 : 1, static_cast<uint64_t>(divisor));
    constant_divisors_.insert(key);
    if (int k = PowerOfTwoShift(divisor); k > 0) {
      bool divide = op == Op::DIV_I || op == Op::DIV_L;
      Op shift = is_int ? (divide ? Op::DIVP_I : Op::MODP_I) : (divide ? Op::DIVP_L : Op::MODP_L);
      Emit(shift, a, b, 0, k + (divide && divisor < 0 ? kNegativeDivisor : 0));
      return;
    }
    if (is_long && !kLongDivisionByMultiply) {
      Emit(op, a, b, c);
      return;
    }
    DivisionMagic magic = MagicFor(divisor, is_int ? 32 : 64);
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
    if (!is_entry_) {
      // A call copies the frame: one step for every eight registers. Each
      // constant divisor counts as the two registers of its multiplier and
      // divisor, whatever form its division takes (by a power of two it
      // shifts and needs neither), so that a definition's steps do not hang
      // on how its divisions are done.
      int32_t registers = max_reg_ + static_cast<int32_t>(constant_values_.size()) +
                          2 * static_cast<int32_t>(constant_divisors_.size() - divisors_.size());
      code_[0].b = 1 + registers / 8;
    }
    Fuse(&code_, constant_values_, fn_.slot_count);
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
      if (UsesE(in.op) && in.e >= kConstantE) {
        in.e = static_cast<uint16_t>(base + (in.e - kConstantE));
      }
    }
    out_->frame.assign(static_cast<size_t>(base) + constant_values_.size(), Value{.l = 0});
    for (size_t k = 0; k < constant_values_.size(); ++k) {
      out_->frame[base + k] = constant_values_[k];
    }
    out_->code = std::move(code_);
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
      case StmtKind::kSwitch: {
        // Compares the value with each case in turn, then goes to the
        // default, or past the body; inside, each label marks its place.
        int32_t r = Expression(s.a, -1);
        Type t = ExprAt(s.a).type;
        std::vector<Label> labels(static_cast<size_t>(s.d));
        Label exit;
        Label* otherwise = &exit;
        for (int32_t k = 0; k < s.d; ++k) {
          const Stmt& label = tree_.stmts[tree_.lists[s.c + k]];
          if (label.kind == StmtKind::kDefault) {
            otherwise = &labels[k];
            continue;
          }
          uint64_t bits = static_cast<uint32_t>(label.b) |
                          (static_cast<uint64_t>(static_cast<uint32_t>(label.c)) << 32);
          Jump(kJeq.For(t), r, Constant(t, static_cast<int64_t>(bits), 0.0), &labels[k]);
        }
        Jump(Op::JMP, 0, 0, otherwise);
        next_temp_ = mark;
        loops_.push_back({&exit, loops_.empty() ? nullptr : loops_.back().next});
        switches_.push_back(&labels);
        Statement(s.b);
        switches_.pop_back();
        loops_.pop_back();
        Bind(&exit);
        break;
      }
      case StmtKind::kCase:
      case StmtKind::kDefault:
        Bind(&(*switches_.back())[s.d]);
        Statement(s.a);
        break;
      case StmtKind::kLabel:
        Bind(&goto_labels_[s.b]);
        Statement(s.a);
        break;
      case StmtKind::kGoto:
        Jump(Op::JMP, 0, 0, &goto_labels_[s.b]);
        break;
      case StmtKind::kArrayDecl: {
        // Zero each time the declaration runs, then the initialisers.
        const Array& array = tree_.arrays[s.a];
        Emit(Op::ZERO, array.base, array.length);
        for (int32_t k = 0; k < s.d; ++k) {
          Expression(tree_.lists[s.c + 2 * k + 1], array.base + tree_.lists[s.c + 2 * k]);
          next_temp_ = mark;
        }
        break;
      }
      case StmtKind::kBreak:
        Jump(Op::JMP, 0, 0, loops_.back().exit);
        break;
      case StmtKind::kContinue:
        Jump(Op::JMP, 0, 0, loops_.back().next);
        break;
      case StmtKind::kReturn: {
        if (s.a < 0) {
          Emit(Op::RETV);
          break;
        }
        int32_t r = Expression(s.a, -1);
        Emit(is_entry_ ? kRet.For(tree_.exprs[s.a].type) : Op::RETF, r);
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
    if (e.type == Type::kShort || e.type == Type::kUShort || e.type == Type::kBool) {
      // Computed in int, then converted back, as C does it.
      Emit(up ? Op::ADD_I : Op::SUB_I, e.slot, e.slot, One(Type::kInt));
      EmitConvert(Type::kInt, e.type, e.slot, e.slot);
      return;
    }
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
    Value v;
    if (!ConvertValue(from.type, to, LiteralValue(from), &v)) {
      return false;
    }
    *out = ConstantValue(to, v);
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
        if (KeepsBits(from.type, e.type)) {
          return Expression(e.a, dest);
        }
        int32_t pair;
        Op op = ConvertOp(from.type, e.type, &pair);
        return Unary(op, e.a, dest, op == Op::CVT ? pair : 0);
      }
      case ExprKind::kNeg: {
        const Expr& x = ExprAt(e.a);
        if (x.kind == ExprKind::kLiteral) {
          // Negation wraps, as the instruction's does.
          int32_t negated =
              IsFloating(x.type)
                  ? Constant(x.type, 0, -x.double_value)
                  : Constant(x.type,
                             static_cast<int64_t>(0ull - static_cast<uint64_t>(x.int_value)), 0.0);
          return Deliver(negated, dest);
        }
        return Unary(kNeg.For(e.type), e.a, dest);
      }
      case ExprKind::kNot:
        return Unary(kNot.For(e.operand_type), e.a, dest);
      case ExprKind::kCompl:
        return Unary(kCompl.For(e.type), e.a, dest);
      case ExprKind::kIndex: {
        const Array& array = tree_.arrays[e.slot];
        int32_t k = ConstantIndex(e.a, array);
        if (k >= 0) {
          return Deliver(array.base + k, dest);
        }
        int32_t mark = next_temp_;
        int32_t ri = Expression(e.a, -1);
        next_temp_ = mark;
        int32_t out = Into(dest);
        Emit(Op::LOADX, out, ri, array.base, array.length);
        return out;
      }
      case ExprKind::kIndexAssign: {
        const Array& array = tree_.arrays[e.slot];
        int32_t k = ConstantIndex(e.a, array);
        if (k >= 0) {
          Expression(e.b, array.base + k);
          return Deliver(array.base + k, dest);
        }
        int32_t ri = Expression(e.a, -1);
        int32_t rv = Expression(e.b, dest);
        Emit(Op::STOREX, rv, ri, array.base, array.length);
        return rv;
      }
      case ExprKind::kIndexCompound:
      case ExprKind::kIndexStep:
        return ElementUpdate(e, dest);
      case ExprKind::kAbs:
        return Unary(e.type == Type::kInt ? Op::ABS_I : Op::ABS_L, e.a, dest);
      case ExprKind::kBound:
        return Unary(Op::BOUND, e.a, dest, e.slot);
      case ExprKind::kComma:
        Effect(e.a);
        return Expression(e.b, dest);
      case ExprKind::kUserCall: {
        // The arguments go to consecutive registers, where the callee's
        // frame takes them from.
        int32_t mark = next_temp_;
        int32_t first = next_temp_;
        for (int32_t k = 0; k < e.b; ++k) {
          NewTemp();
        }
        for (int32_t k = 0; k < e.b; ++k) {
          Expression(tree_.lists[e.a + k], first + k);
        }
        next_temp_ = mark;
        int32_t out = Into(dest);
        Emit(Op::CALLF, out, first, callee_of_[e.slot]);
        return out;
      }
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
          EmitConvert(e.type, e.operand_type, t, e.slot);
          EmitArithmetic(op, t, t, r);
          EmitConvert(e.operand_type, e.type, e.slot, t);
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
    if (e.c >= 0) {
      // Three arguments go to consecutive registers, as a call's do.
      int32_t first = next_temp_;
      for (int32_t k = 0; k < 3; ++k) {
        NewTemp();
      }
      Expression(e.a, first);
      Expression(e.b, first + 1);
      Expression(e.c, first + 2);
      next_temp_ = mark;
      int32_t out = Into(dest);
      Emit(Op::CALL3, out, first, 0, static_cast<int32_t>(e.fn));
      return out;
    }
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

  // The index of an element that a literal names inside the array, or -1:
  // that element is its register, with nothing to check.
  int32_t ConstantIndex(int32_t index, const Array& array) const {
    const Expr* at = &ExprAt(index);
    if (at->kind == ExprKind::kConvert && !IsFloating(ExprAt(at->a).type)) {
      at = &ExprAt(at->a);  // an integer literal made a long
    }
    const Expr& x = *at;
    if (x.kind != ExprKind::kLiteral || IsFloating(x.type) || x.int_value < 0 ||
        x.int_value >= array.length) {
      return -1;
    }
    return static_cast<int32_t>(x.int_value);
  }

  // a[i] op= v, and ++ and -- of an element: the element is loaded, changed
  // as a variable is and stored back, its index evaluated once.
  int32_t ElementUpdate(const Expr& e, int32_t dest) {
    const Array& array = tree_.arrays[e.slot];
    int32_t ri = Expression(e.a, -1);
    int32_t rv = e.kind == ExprKind::kIndexCompound ? Expression(e.b, -1) : 0;
    int32_t t = NewTemp();
    Emit(Op::LOADX, t, ri, array.base, array.length);
    int32_t out = t;
    if (e.kind == ExprKind::kIndexStep) {
      if (e.unused == 1) {
        out = NewTemp();
        Emit(Op::MOVE, out, t);
      }
      Expr step = e;
      step.slot = t;
      AddOrSubtractOne(step, e.op == BinOp::kAdd);
    } else {
      Op op = ArithmeticOp(e.op, e.operand_type);
      if (e.operand_type == e.type) {
        EmitArithmetic(op, t, t, rv);
      } else {
        int32_t w = NewTemp();
        EmitConvert(e.type, e.operand_type, w, t);
        EmitArithmetic(op, w, w, rv);
        EmitConvert(e.operand_type, e.type, t, w);
      }
    }
    Emit(Op::STOREX, t, ri, array.base, array.length);
    return Deliver(out, dest);
  }

  int32_t Unary(Op op, int32_t operand, int32_t dest, int32_t d = 0) {
    int32_t mark = next_temp_;
    int32_t r = Expression(operand, -1);
    next_temp_ = mark;
    int32_t out = Into(dest);
    Emit(op, out, r, 0, d);
    return out;
  }

  // Emits to = from converted, a register to a register.
  void EmitConvert(Type from, Type to, int32_t out, int32_t in) {
    if (KeepsBits(from, to)) {
      Emit(Op::MOVE, out, in);
      return;
    }
    int32_t pair;
    Op op = ConvertOp(from, to, &pair);
    Emit(op, out, in, 0, op == Op::CVT ? pair : 0);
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
      case BinOp::kAnd:
        return kAnd.For(t);
      case BinOp::kOr:
        return kOr.For(t);
      case BinOp::kXor:
        return kXor.For(t);
      case BinOp::kShl:
        return kShl.For(t);
      case BinOp::kShr:
        return kShr.For(t);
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
        bool truth = IsFloating(e.type) ? e.double_value != 0.0 : e.int_value != 0;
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
      case ExprKind::kComma:
        Effect(e.a);
        Condition(e.b, when, target);
        return;
      case ExprKind::kConvert: {
        // A widening conversion keeps zero and non-zero apart.
        Type from = ExprAt(e.a).type;
        bool narrow_to = e.type == Type::kShort || e.type == Type::kUShort;
        bool from32 = from == Type::kInt || from == Type::kUInt || from == Type::kShort ||
                      from == Type::kUShort || from == Type::kBool;
        if ((from32 && !narrow_to) || (IsWide(from) && (IsWide(e.type) || IsFloating(e.type))) ||
            (from == Type::kFloat && e.type == Type::kDouble) || e.type == Type::kBool) {
          Condition(e.a, when, target);
          return;
        }
        break;
      }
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
        if (IsComparison(e.op) && HasJumps(e.operand_type)) {
          Compare(e, when, target);
          return;
        }
        break;
      default:
        break;
    }
    int32_t mark = next_temp_;
    int32_t r = Expression(index, -1);
    if (e.type == Type::kFloat) {
      int32_t t = NewTemp();
      Emit(Op::NE_F, t, r, Zero(Type::kFloat));
      r = t;
    }
    next_temp_ = mark;
    Jump((when ? kJt : kJf).For(e.type == Type::kFloat ? Type::kInt : e.type), r, 0, target);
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
  const Function& fn_;
  const std::vector<int32_t>& callee_of_;
  size_t used_;
  Generated* out_;
  bool is_entry_ = false;
  std::vector<Instr> code_;
  int32_t next_temp_ = 0;
  int32_t max_reg_ = 0;
  std::map<std::pair<int, uint64_t>, int32_t> constants_;
  // The multiplier and divisor registers of each constant divisor, by type
  // (0 int, 1 long) and divisor.
  std::map<std::pair<int, uint64_t>, int32_t> divisors_;
  // Every constant divisor other than 0, 1 and -1, by type and divisor,
  // whatever form its division takes.
  std::set<std::pair<int, uint64_t>> constant_divisors_;
  std::vector<Value> constant_values_;
  std::vector<Loop> loops_;                    // loops and switches, innermost last
  std::vector<std::vector<Label>*> switches_;  // the labels of the switches, innermost last
  std::vector<Label> goto_labels_;
};

}  // namespace

bool Generate(const Tree& tree, Program* out, std::string* error, int32_t* where) {
  // Every function but pi and main is a callee, in the order of the file.
  std::vector<int32_t> callee_of(tree.functions.size(), -1);
  std::vector<int32_t> order;
  for (size_t k = 0; k < tree.functions.size(); ++k) {
    const Function& f = tree.functions[k];
    if (static_cast<int32_t>(k) != tree.entry && !f.is_main && f.body >= 0) {
      callee_of[k] = static_cast<int32_t>(order.size());
      order.push_back(static_cast<int32_t>(k));
    }
  }
  const Function* at = &tree.functions[tree.entry];
  try {
    Generated entry;
    Generator(tree, *at, callee_of, 0, &entry).Run();
    out->code = std::move(entry.code);
    out->frame = std::move(entry.frame);
    out->param_type = at->params[0];
    out->messages = tree.messages;
    size_t used = out->code.size() * sizeof(Instr) + out->frame.size() * sizeof(Value);
    for (int32_t k : order) {
      at = &tree.functions[k];
      Generated g;
      Generator(tree, *at, callee_of, used, &g).Run();
      auto base = static_cast<int32_t>(out->code.size());
      for (Instr& in : g.code) {
        if (IsJump(in.op)) {
          in.c += base;
        }
      }
      used += g.code.size() * sizeof(Instr) + g.frame.size() * sizeof(Value) + sizeof(Callee) +
              at->name.size();
      out->code.insert(out->code.end(), g.code.begin(), g.code.end());
      out->callees.push_back(Callee{base, static_cast<int32_t>(at->params.size()),
                                    std::move(g.frame), std::string(at->name)});
    }
  } catch (const TooLarge& fault) {
    *error = fault.message;
    if (where != nullptr) {
      *where = static_cast<int32_t>(at - tree.functions.data());
    }
    return false;
  }
  return true;
}

}  // namespace pilang
