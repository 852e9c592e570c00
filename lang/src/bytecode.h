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
         op == Op::FELL_OFF || op == Op::ASSERT_FAIL || op == Op::CHARGE;
}

// One register. Which member is live is fixed at upload by the operand type
// of the instructions that use the register, so nothing is checked at run time.
union Value {
  int32_t i;
  int64_t l;
  double d;
};

struct Instr {
  Op op;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = 0;
};

class Program {
 public:
  std::vector<Instr> code;
  std::vector<Value> frame;  // the registers as an evaluation starts: constants set, rest zero
  Type param_type = Type::kInt;
  std::vector<std::string> messages;  // the reasons ASSERT_FAIL gives
};

}  // namespace pilang
