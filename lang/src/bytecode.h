// The compiled form of a definition: typed register bytecode and the frame
// it starts from. Built once by the code generator, then only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ast.h"
#include "opcodes.h"

namespace pilang {

enum class Op : uint16_t {
#define PILANG_ENUM(name, a, b, c, d) name,
  PILANG_OPCODES(PILANG_ENUM)
#undef PILANG_ENUM
};

// The kind of an operand field (see opcodes.h): a register, a jump target, a
// plain number, or unused.
enum class Field : uint8_t { R, J, N, U };

// The kind of each operand field of every instruction, from the X-macro.
inline constexpr Field kFields[][4] = {
#define PILANG_FIELDS(name, a, b, c, d) {Field::a, Field::b, Field::c, Field::d},
    PILANG_OPCODES(PILANG_FIELDS)
#undef PILANG_FIELDS
};

constexpr bool IsJump(Op op) {
  return kFields[static_cast<int>(op)][2] == Field::J;
}

// Whether the instruction ends a basic block: after it, control goes
// elsewhere or the evaluation ends. Such an instruction keeps the steps of
// its block in D.
constexpr bool EndsBlock(Op op) {
  return IsJump(op) || op == Op::RET_I || op == Op::RET_L || op == Op::RET_D ||
         op == Op::FELL_OFF || op == Op::ASSERT_FAIL || op == Op::CHARGE || op == Op::CALLF ||
         op == Op::RETF || op == Op::RETV || op == Op::FELL_OFF_F;
}

// Whether control leaves the function at the instruction, never to come
// back to the code after it.
constexpr bool Leaves(Op op) {
  return op == Op::RET_I || op == Op::RET_L || op == Op::RET_D || op == Op::FELL_OFF ||
         op == Op::ASSERT_FAIL || op == Op::RETF || op == Op::RETV || op == Op::FELL_OFF_F;
}

// One register. Which member is live is fixed at upload by the operand type
// of the instructions that use the register, so nothing is checked at run time.
union Value {
  int32_t i;  // int, and short, unsigned short and _Bool in an int's range
  uint32_t u;
  int64_t l;
  uint64_t ul;
  float f;
  double d;
};

// One instruction: the opcode and four operand fields, and E, a register
// for the instructions that need a fifth (EUCLID_<T>, F_IMA_<OUT>_L/R), in
// the two bytes that would otherwise pad the opcode, so that a record stays
// 20 bytes.
struct Instr {
  Op op = Op::MOVE;
  uint16_t e = 0;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = 0;

  constexpr Instr() = default;
  constexpr Instr(Op op_in, int32_t a_in = 0, int32_t b_in = 0, int32_t c_in = 0, int32_t d_in = 0)
      : op(op_in), a(a_in), b(b_in), c(c_in), d(d_in) {}
};
static_assert(sizeof(Instr) == 20);

// Whether the instruction keeps a register in E.
constexpr bool UsesE(Op op) {
  return op == Op::EUCLID_I || op == Op::EUCLID_L ||
         (op >= Op::F_IMA_ADD_L && op <= Op::F_IMA_DIV_R);
}

// E while the rewrite passes run, before constants have their registers: a
// register r as r, the constant -1 - k as kConstantE + k. The code generator
// gives constants their registers in E as in the other fields; a register or
// constant past 15 bits does not fit, and the fusion that would need it is
// not made.
inline constexpr int32_t kConstantE = 0x8000;

constexpr bool FitsE(int32_t reg) {
  return reg >= 0 ? reg < kConstantE : -1 - reg < kConstantE;
}

constexpr uint16_t ToE(int32_t reg) {
  return static_cast<uint16_t>(reg >= 0 ? reg : kConstantE + (-1 - reg));
}

// A function that pi may call, directly or through others.
struct Callee {
  int32_t entry = 0;         // its first instruction in Program::code (an ENTER)
  int32_t params = 0;        // its parameters take the registers from 0
  std::vector<Value> frame;  // its registers as a call starts: constants set, rest zero
  std::string name;
};

class Program {
 public:
  std::vector<Instr> code;   // pi's from 0, then the callees'
  std::vector<Value> frame;  // the registers as an evaluation starts: constants set, rest zero
  Type param_type = Type::kInt;
  std::vector<Callee> callees;        // by the index of CALLF's C
  std::vector<std::string> messages;  // the reasons ASSERT_FAIL gives
};

}  // namespace pilang
