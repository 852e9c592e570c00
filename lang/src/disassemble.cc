// The disassembler: a compiled program as text, one instruction a line, for
// tests that pin what the passes do and for piserver --check --disassemble.
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

#include "ast.h"
#include "bytecode.h"
#include "lang/definition.h"

namespace pilang {
namespace {

// The name of each instruction, from the same X-macro as the opcodes, so that
// none can be left out.
constexpr const char* kOpNames[] = {
#define PILANG_NAME(name, a, b, c, d) #name,
    PILANG_OPCODES(PILANG_NAME)
#undef PILANG_NAME
};
static_assert(std::size(kOpNames) == std::size(kFields));

// Width of the name column: the longest name (F_I2D_ADD_L) and a blank.
constexpr int kNameWidth = 12;

const char* TypeName(Type type) {
  return type == Type::kInt ? "int" : type == Type::kLong ? "long" : "double";
}

// One operand: a register as rN, a jump target as @N, the math function of a
// call by its name, any other number as it is.
std::string Operand(Op op, Field field, int32_t value) {
  if (field == Field::R) {
    return "r" + std::to_string(value);
  }
  if (field == Field::J) {
    return "@" + std::to_string(value);
  }
  if ((op == Op::CALL1 || op == Op::CALL2) && value >= 0 && value < kMathCount) {
    return kMathNames[value];
  }
  return std::to_string(value);
}

}  // namespace

std::string Disassemble(const Program& program) {
  std::string text = std::string("pi(") + TypeName(program.param_type) +
                     "): " + std::to_string(program.code.size()) + " instructions, " +
                     std::to_string(program.frame.size()) + " registers\n";
  for (std::size_t k = 0; k < program.code.size(); ++k) {
    const Instr& in = program.code[k];
    const Field* fields = kFields[static_cast<int>(in.op)];
    const int32_t values[4] = {in.a, in.b, in.c, in.d};
    char head[64];
    std::snprintf(head, sizeof head, "%4zu  %-*s", k, kNameWidth,
                  kOpNames[static_cast<int>(in.op)]);
    std::string line = head;
    std::string operands;
    // The instruction that ends a block keeps the block's steps in D.
    const int count = EndsBlock(in.op) ? 3 : 4;
    for (int i = 0; i < count; ++i) {
      if (fields[i] != Field::U) {
        operands += (operands.empty() ? "" : ", ") + Operand(in.op, fields[i], values[i]);
      }
    }
    line += operands;
    if (EndsBlock(in.op)) {
      line += (operands.empty() ? "" : "  ") + std::string("; steps ") + std::to_string(in.d);
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace pilang
