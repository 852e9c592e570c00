// Glue between the interface the server uses and the layers of the
// language: parse and check, generate, evaluate.
#include "lang/definition.h"

#include "ast.h"
#include "bytecode.h"
#include "codegen.h"
#include "parser.h"
#include "vm.h"

namespace pilang {

bool Compile(std::string_view text, std::shared_ptr<const Program>* out, std::string* error) {
  Tree tree;
  if (!Parse(text, &tree, error)) {
    return false;
  }
  auto program = std::make_shared<Program>();
  if (!Generate(tree, program.get(), error)) {
    return false;
  }
  *out = std::move(program);
  return true;
}

std::size_t MemoryFootprint(const Program& program) {
  std::size_t bytes = sizeof program + program.code.capacity() * sizeof(Instr) +
                      program.frame.capacity() * sizeof(Value);
  for (const Callee& callee : program.callees) {
    bytes += sizeof callee + callee.frame.capacity() * sizeof(Value) + callee.name.capacity();
  }
  return bytes;
}

Outcome Evaluate(const Program& program, int32_t argument, uint64_t step_limit,
                 const std::atomic<bool>* cancel) {
  RunResult run = Run(program, argument, step_limit, cancel);
  Outcome out;
  out.ok = run.fault == nullptr;
  if (out.ok) {
    out.value = run.value;
  } else {
    out.error = run.fault;
  }
  return out;
}

}  // namespace pilang
