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

// The line of a callee's first instruction: its name, parameters and frame.
std::string CalleeLine(const Callee& callee) {
  std::string line = callee.name;
  line.append(": ");
  line.append(std::to_string(callee.params));
  line.append(callee.params == 1 ? " parameter, " : " parameters, ");
  line.append(std::to_string(callee.frame.size()));
  line.append(callee.frame.size() == 1 ? " register\n" : " registers\n");
  return line;
}

// One operand: a register as rN, a jump target as @N, the math function of a
// call by its name, any other number as it is.
std::string Operand(const Program& program, Op op, Field field, int32_t value) {
  // Built from a character and appended to: GCC 12 warns falsely
  // (-Wrestrict) on assigning or adding a literal to a string at -O2.
  if (field == Field::R || field == Field::J) {
    std::string text(1, field == Field::R ? 'r' : '@');
    text.append(std::to_string(value));
    return text;
  }
  if ((op == Op::CALL1 || op == Op::CALL2 || op == Op::CALL3) && value >= 0 && value < kMathCount) {
    return kMathNames[value];
  }
  if (op == Op::CALLF && field == Field::N && value >= 0 &&
      static_cast<std::size_t>(value) < program.callees.size()) {
    return program.callees[value].name;
  }
  return std::to_string(value);
}

}  // namespace

std::string Disassemble(const Program& program) {
  std::string text = "pi(";
  text.append(TypeName(program.param_type));
  text.append("): ");
  text.append(std::to_string(program.code.size()));
  text.append(" instructions, ");
  text.append(std::to_string(program.frame.size()));
  text.append(" registers\n");
  std::size_t next_callee = 0;
  for (std::size_t k = 0; k < program.code.size(); ++k) {
    while (next_callee < program.callees.size() &&
           static_cast<std::size_t>(program.callees[next_callee].entry) == k) {
      text.append(CalleeLine(program.callees[next_callee++]));
    }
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
        if (!operands.empty()) {
          operands.append(", ");
        }
        operands.append(Operand(program, in.op, fields[i], values[i]));
      }
    }
    if (UsesE(in.op)) {
      operands.append(", ");
      operands.append(Operand(program, in.op, Field::R, in.e));
    }
    line += operands;
    if (EndsBlock(in.op)) {
      line.append(operands.empty() ? "; steps " : "  ; steps ");
      line.append(std::to_string(in.d));
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace pilang
