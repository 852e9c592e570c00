#include "compiler.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "conversion.h"
#include "division.h"
#include "lexer.h"

namespace pilang {
namespace {

enum class Field : uint8_t { R, J, N, U };

// The kind of each operand field of every instruction, from the X-macro.
constexpr Field kFields[][4] = {
#define PILANG_FIELDS(name, a, b, c, d) {Field::a, Field::b, Field::c, Field::d},
    PILANG_OPCODES(PILANG_FIELDS)
#undef PILANG_FIELDS
};

bool IsJump(Op op) {
  return kFields[static_cast<int>(op)][2] == Field::J;
}

// Whether the instruction ends a basic block: after it, control goes
// elsewhere or the evaluation ends.
bool EndsBlock(Op op) {
  return IsJump(op) || op == Op::RET_I || op == Op::RET_L || op == Op::RET_D ||
         op == Op::FELL_OFF || op == Op::CHARGE;
}

// Steps of one instruction: a superinstruction does two operations, a math
// call its weight, a division or remainder of longs three (the processor's
// 64-bit division takes about 14 ns against 4 ns for one simple step; by a
// constant it is done by multiplying, and keeps the three so that a
// definition's count of steps does not hang on how its divisions are done),
// anything else one. Until the budget is laid out (Charge), the D field of
// an instruction that ends a block holds the steps of the instructions it
// stands in for besides itself (see Thread), -1 for a jump that stands in for
// none and costs nothing.
int32_t OwnWeight(const Instr& in) {
  if (in.op == Op::CALL1 || in.op == Op::CALL2) {
    return kMathWeight[in.d];
  }
  if (in.op == Op::DIV_L || in.op == Op::MOD_L || in.op == Op::DIVK_L || in.op == Op::MODK_L) {
    return 3;
  }
  if (in.op == Op::INC_JLT_I || in.op == Op::INC_JLE_I || in.op == Op::MOVE2 ||
      in.op == Op::MADD_I || in.op == Op::MADD_L ||
      (in.op >= Op::F_ADD_ADD_L && in.op <= Op::F_I2D_DIV_R)) {
    return 2;
  }
  return 1;
}

int32_t Weight(const Instr& in) {
  return OwnWeight(in) + (EndsBlock(in.op) ? in.d : 0);
}

// Passes of jump threading: the second reaches the test of a loop through a
// jump that the first made (continue, then the jump back to a while (1)).
constexpr int kThreadRounds = 2;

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

// The place of a double operation among the inner (all five) and outer (the
// first four) operations of the superinstructions, or -1.
constexpr int DoubleOpIndex(Op op) {
  switch (op) {
    case Op::ADD_D:
      return 0;
    case Op::SUB_D:
      return 1;
    case Op::MUL_D:
      return 2;
    case Op::DIV_D:
      return 3;
    case Op::I2D:
      return 4;
    default:
      return -1;
  }
}

// The superinstruction that does inner, then outer with the inner result as
// its left (or right) operand: computed from the order of opcodes.h, which
// the checks below hold to, one superinstruction at a time.
constexpr Op FusedOp(Op inner, Op outer, bool left) {
  return static_cast<Op>(static_cast<int>(Op::F_ADD_ADD_L) +
                         (DoubleOpIndex(inner) * 4 + DoubleOpIndex(outer)) * 2 + (left ? 0 : 1));
}

#define PILANG_CHECK_FUSED(IN, inner, OUT, outer)                       \
  static_assert(FusedOp(inner, outer, true) == Op::F_##IN##_##OUT##_L); \
  static_assert(FusedOp(inner, outer, false) == Op::F_##IN##_##OUT##_R);
#define PILANG_CHECK_FUSED_OUTERS(IN, inner)    \
  PILANG_CHECK_FUSED(IN, inner, ADD, Op::ADD_D) \
  PILANG_CHECK_FUSED(IN, inner, SUB, Op::SUB_D) \
  PILANG_CHECK_FUSED(IN, inner, MUL, Op::MUL_D) \
  PILANG_CHECK_FUSED(IN, inner, DIV, Op::DIV_D)
PILANG_CHECK_FUSED_OUTERS(ADD, Op::ADD_D)
PILANG_CHECK_FUSED_OUTERS(SUB, Op::SUB_D)
PILANG_CHECK_FUSED_OUTERS(MUL, Op::MUL_D)
PILANG_CHECK_FUSED_OUTERS(DIV, Op::DIV_D)
PILANG_CHECK_FUSED_OUTERS(I2D, Op::I2D)
#undef PILANG_CHECK_FUSED_OUTERS
#undef PILANG_CHECK_FUSED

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

  // A constant register, as a negative operand that Finish() maps to the
  // top of the frame.
  int32_t Constant(Type type, Value v) {
    uint64_t bits = 0;
    if (type == Type::kInt) {
      bits = static_cast<uint32_t>(v.i);
    }
    if (type == Type::kLong) {
      bits = static_cast<uint64_t>(v.l);
    }
    if (type == Type::kDouble) {
      std::memcpy(&bits, &v.d, sizeof bits);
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

  int32_t Zero(Type type) {
    Value v;
    if (type == Type::kInt) {
      v.i = 0;
    }
    if (type == Type::kLong) {
      v.l = 0;
    }
    if (type == Type::kDouble) {
      v.d = 0.0;
    }
    return Constant(type, v);
  }

  int32_t One(Type type) {
    Value v;
    if (type == Type::kInt) {
      v.i = 1;
    }
    if (type == Type::kLong) {
      v.l = 1;
    }
    if (type == Type::kDouble) {
      v.d = 1.0;
    }
    return Constant(type, v);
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

  // Places the constants above the last register used and builds the
  // starting frame.
  void Finish() {
    Fuse();
    // Threading makes the code a little longer; a program that only fits
    // without it is kept as it was.
    std::vector<Instr> plain = code_;
    for (int round = 0; round < kThreadRounds; ++round) {
      Thread();
    }
    Charge();
    if (Bytes(code_.size()) > kMaxProgramBytes) {
      code_ = std::move(plain);
      Charge();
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

  // ---- superinstructions

  bool IsTemporary(int32_t r) const {
    return r >= tree_.slot_count;  // constants are still negative here
  }

  // Makes one instruction of the pair p, q when a superinstruction does
  // both: a double operation whose result, a temporary, only q reads; an
  // integer product that only the addition after it reads; two copies; or
  // the increment by one of a counting loop followed by its test.
  bool FusePair(const Instr& p, const Instr& q, Instr* out) const {
    if (p.op == Op::MOVE && q.op == Op::MOVE) {
      *out = {Op::MOVE2, p.a, p.b, q.a, q.b};
      return true;
    }
    if ((p.op == Op::MUL_I && q.op == Op::ADD_I) || (p.op == Op::MUL_L && q.op == Op::ADD_L)) {
      bool left = q.b == p.a;
      if (!IsTemporary(p.a) || left == (q.c == p.a)) {
        return false;
      }
      // The sum is the same either way round: wrapping addition commutes.
      *out = {p.op == Op::MUL_I ? Op::MADD_I : Op::MADD_L, q.a, p.b, p.c, left ? q.c : q.b};
      return true;
    }
    if (p.op == Op::ADD_I && p.a == p.b && p.c < 0 && constant_values_[-1 - p.c].i == 1 &&
        (q.op == Op::JLT_I || q.op == Op::JLE_I) && q.a == p.a) {
      *out = {q.op == Op::JLT_I ? Op::INC_JLT_I : Op::INC_JLE_I, q.a, q.b, q.c, q.d};
      return true;
    }
    int inner = DoubleOpIndex(p.op);
    int outer = DoubleOpIndex(q.op);
    if (inner < 0 || outer < 0 || q.op == Op::I2D || !IsTemporary(p.a)) {
      return false;
    }
    bool left = q.b == p.a;
    bool right = q.c == p.a;
    if (left == right) {
      return false;
    }
    *out = {FusedOp(p.op, q.op, left), q.a, p.b, p.op == Op::I2D ? 0 : p.c, left ? q.c : q.b};
    return true;
  }

  // Replaces adjacent pairs by superinstructions where the second is not a
  // jump target, then points the jumps at the new places.
  void Fuse() {
    std::vector<bool> target(code_.size() + 1, false);
    for (const Instr& in : code_) {
      if (IsJump(in.op)) {
        target[in.c] = true;
      }
    }
    std::vector<Instr> fused;
    fused.reserve(code_.size());
    std::vector<int32_t> where(code_.size() + 1, 0);
    for (size_t k = 0; k < code_.size(); ++k) {
      where[k] = static_cast<int32_t>(fused.size());
      Instr both;
      if (k + 1 < code_.size() && !target[k + 1] && FusePair(code_[k], code_[k + 1], &both)) {
        fused.push_back(both);
        where[k + 1] = where[k];
        ++k;
        continue;
      }
      fused.push_back(code_[k]);
    }
    where[code_.size()] = static_cast<int32_t>(fused.size());
    for (Instr& in : fused) {
      if (IsJump(in.op)) {
        in.c = where[in.c];
      }
    }
    code_ = std::move(fused);
  }

  // ---- jump threading

  // Whether control that reaches position t of the code runs the single
  // instruction there and leaves: t is a jump target (so a block starts
  // there) and its instruction ends the block.
  static bool LoneBlock(const std::vector<Instr>& code, const std::vector<bool>& target,
                        int32_t t) {
    return target[t] && EndsBlock(code[t].op) && code[t].op != Op::CHARGE;
  }

  // Appends to `out` a copy of the lone block at t that also stands in for
  // `extra` steps run before it. After a copy of a conditional jump, control
  // that does not jump goes on as from t + 1: by a copy of the lone block
  // there, or by a jump that costs nothing.
  void CopyLoneBlock(const std::vector<Instr>& code, int32_t t, int32_t extra,
                     std::vector<Instr>* out) const {
    Instr copy = code[t];
    copy.d += extra;
    out->push_back(copy);
    if (!IsJump(copy.op) || copy.op == Op::JMP) {
      return;
    }
    // A jump or return there is copied as it is; a conditional jump would
    // need a way on of its own.
    const Instr& next = code[t + 1];
    if (next.op == Op::JMP || (EndsBlock(next.op) && !IsJump(next.op) && next.op != Op::CHARGE)) {
      out->push_back(next);
    } else {
      out->push_back({Op::JMP, 0, 0, t + 1, -1});
    }
  }

  // Saves dispatches where control goes from one block to a lone jump (or
  // return): a JMP to it becomes a copy of it, so that the back edge of a
  // loop whose test stands at its head (while (1) { if (c) break; ... })
  // and the jump over an else to a loop's test are one instruction, not
  // two; a block that runs into it without a jump ends with a copy of it
  // instead of a charge. The copy is charged what both were, on every
  // path, so a definition's steps stay as they are; each position of the
  // code still runs what it ran before and then goes where it went.
  void Thread() {
    std::vector<bool> target(code_.size() + 1, false);
    for (const Instr& in : code_) {
      if (IsJump(in.op)) {
        target[in.c] = true;
      }
    }
    std::vector<Instr> threaded;
    threaded.reserve(code_.size() + code_.size() / 4 + 1);
    std::vector<int32_t> where(code_.size() + 1, 0);
    for (size_t k = 0; k < code_.size(); ++k) {
      const Instr& in = code_[k];
      where[k] = static_cast<int32_t>(threaded.size());
      if (in.op == Op::JMP && LoneBlock(code_, target, in.c)) {
        CopyLoneBlock(code_, in.c, Weight(in), &threaded);
        continue;
      }
      threaded.push_back(in);
      int32_t next = static_cast<int32_t>(k) + 1;
      if (!EndsBlock(in.op) && next < static_cast<int32_t>(code_.size()) &&
          LoneBlock(code_, target, next)) {
        CopyLoneBlock(code_, next, 0, &threaded);
      }
    }
    where[code_.size()] = static_cast<int32_t>(threaded.size());
    for (Instr& in : threaded) {
      if (IsJump(in.op)) {
        in.c = where[in.c];
      }
    }
    code_ = std::move(threaded);
  }

  // ---- the step budget

  // Makes every basic block charge its steps once per run through it: the
  // instruction that ends the block gets the block's steps in D; a block
  // that runs into a jump target without a jump, or that grows past
  // kMaxBlockSteps, gets a CHARGE at its end. Whatever way control takes,
  // each instruction it runs has been charged when the next block starts,
  // and no block runs more than a few hundred steps uncharged.
  void Charge() {
    std::vector<bool> leader(code_.size() + 1, false);
    for (size_t k = 0; k < code_.size(); ++k) {
      if (IsJump(code_[k].op)) {
        leader[code_[k].c] = true;
      }
      if (EndsBlock(code_[k].op)) {
        leader[k + 1] = true;
      }
    }
    std::vector<Instr> charged;
    charged.reserve(code_.size() + code_.size() / 8 + 1);
    std::vector<int32_t> where(code_.size() + 1, 0);
    int32_t steps = 0;  // of the open block, not yet charged
    for (size_t k = 0; k < code_.size(); ++k) {
      int32_t weight = Weight(code_[k]);
      if (steps > 0 && (leader[k] || steps + weight > kMaxBlockSteps)) {
        charged.push_back({Op::CHARGE, 0, 0, 0, steps});
        steps = 0;
      }
      where[k] = static_cast<int32_t>(charged.size());
      steps += weight;
      charged.push_back(code_[k]);
      if (EndsBlock(code_[k].op)) {
        charged.back().d = steps;
        steps = 0;
      }
    }
    where[code_.size()] = static_cast<int32_t>(charged.size());
    for (Instr& in : charged) {
      if (IsJump(in.op)) {
        in.c = where[in.c];
      }
    }
    code_ = std::move(charged);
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
    Value v;
    if (to == Type::kDouble) {
      v.d = from.type == Type::kDouble ? from.double_value : static_cast<double>(from.int_value);
    } else if (from.type == Type::kDouble) {
      double d = from.double_value;
      bool fits = to == Type::kInt ? DoubleFits<int32_t>(d) : DoubleFits<int64_t>(d);
      if (!fits) {
        return false;
      }
      if (to == Type::kInt) {
        v.i = static_cast<int32_t>(d);
      }
      if (to == Type::kLong) {
        v.l = static_cast<int64_t>(d);
      }
    } else if (to == Type::kInt) {
      v.i = static_cast<int32_t>(from.int_value);
    } else {
      v.l = from.int_value;
    }
    *out = Constant(to, v);
    return true;
  }

  int32_t LiteralOperand(const Expr& e) {
    Value v;
    if (e.type == Type::kInt) {
      v.i = static_cast<int32_t>(e.int_value);
    }
    if (e.type == Type::kLong) {
      v.l = e.int_value;
    }
    if (e.type == Type::kDouble) {
      v.d = e.double_value;
    }
    return Constant(e.type, v);
  }

  // Emits the expression; its value ends in dest when dest >= 0, else in
  // the register returned (a variable, a constant or a new temporary).
  int32_t Expression(int32_t index, int32_t dest) {
    const Expr& e = ExprAt(index);
    switch (e.kind) {
      case ExprKind::kLiteral:
        return Deliver(LiteralOperand(e), dest);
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
          Value v;
          if (x.type == Type::kInt) {
            v.i = static_cast<int32_t>(0u - static_cast<uint32_t>(x.int_value));
          }
          if (x.type == Type::kLong) {
            v.l = static_cast<int64_t>(0ull - static_cast<uint64_t>(x.int_value));
          }
          if (x.type == Type::kDouble) {
            v.d = -x.double_value;
          }
          return Deliver(Constant(x.type, v), dest);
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
    *error = FormatError(tree.name_line, tree.name_column, fault.message, "pi");
    return false;
  }
  return true;
}

}  // namespace pilang
