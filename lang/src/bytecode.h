// The compiled form of a definition: typed register bytecode and the frame
// it starts from. Built once by the code generator, then only read.
#pragma once

#include <cstdint>
#include <vector>

#include "ast.h"
#include "opcodes.h"

namespace pilang {

enum class Op : uint16_t {
#define PILANG_ENUM(name, a, b, c, d) name,
  PILANG_OPCODES(PILANG_ENUM)
#undef PILANG_ENUM
};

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
};

}  // namespace pilang
