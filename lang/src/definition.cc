// Glue between the interface the server uses and the layers of the
// language: parse and check, generate, evaluate.
#include "lang/definition.h"

#include "ast.h"
#include "bytecode.h"
#include "codegen.h"
#include "lexer.h"
#include "parser.h"
#include "vm.h"

namespace pilang {

// Parse reports its own diagnostics; a generator failure is turned into one more, placed at a
// function's name. *out is assigned only on success, so a failed compile leaves the caller's
// program as it was.
bool Compile(std::string_view text, std::shared_ptr<const Program>* out,
             std::vector<Diagnostic>* diagnostics) {
  Tree tree;
  if (!Parse(text, &tree, diagnostics)) {
    return false;
  }
  auto program = std::make_shared<Program>();
  std::string message;
  // Starts at the entry function, so a failure for which Generate names no other function is
  // reported there.
  int32_t where = tree.entry;
  if (!Generate(tree, program.get(), &message, &where)) {
    const Function& f = tree.functions[where];
    Diagnostic d;
    d.line = f.name_line;
    d.column = f.name_column;
    d.offset = f.name_offset;
    d.message = message;
    d.near = f.name;
    diagnostics->push_back(std::move(d));
    return false;
  }
  *out = std::move(program);
  return true;
}

// Runs the overload above and keeps only the first diagnostic; *error is written only on failure.
bool Compile(std::string_view text, std::shared_ptr<const Program>* out, std::string* error) {
  std::vector<Diagnostic> diagnostics;
  if (Compile(text, out, &diagnostics)) {
    return true;
  }
  // Relies on every failure having left at least one diagnostic, since front() of an empty vector
  // is undefined.
  const Diagnostic& d = diagnostics.front();
  *error = FormatError(d.line, d.column, d.message, d.near, d.at_end);
  return false;
}

std::string DiagnosticLine(std::string_view file, const Diagnostic& d, bool near) {
  if (near) {
    // FormatError gives "LINE:COLUMN: message near 'token'".
    return std::string(file) + ":" +
           FormatError(d.line, d.column, "error: " + d.message, d.near, d.at_end);
  }
  return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
         ": error: " + d.message;
}

std::string FormatDiagnostic(std::string_view file, std::string_view text, const Diagnostic& d) {
  std::string out = DiagnosticLine(file, d) + "\n";
  // Both the offset and the step back are capped, so begin stays within the text. Columns count
  // from 1: offset 10 at column 4 gives begin 7.
  size_t start = d.offset <= text.size() ? d.offset : text.size();
  // The line holding the fault: back to its start, on to its end.
  size_t begin = start - (d.column - 1 <= start ? d.column - 1 : start);
  size_t end = begin;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
    ++end;
  }
  std::string caret;
  for (size_t i = begin; i < end; ++i) {
    unsigned char u = static_cast<unsigned char>(text[i]);
    // Bytes a terminal would not show as one column become a blank.
    char c = u == '\t' || (u >= 0x20 && u < 0x7f) ? text[i] : ' ';
    out += c;
    // Tabs are repeated in the caret line, so the caret lines up whatever the terminal's tab
    // width.
    if (i < start) {
      caret += c == '\t' ? '\t' : ' ';
    }
  }
  out += "\n" + caret + "^\n";
  return out;
}

// Counts capacity, not size, because that is what the vectors and strings hold allocated;
// allocator overhead is left out.
std::size_t MemoryFootprint(const Program& program) {
  std::size_t bytes = sizeof program + program.code.capacity() * sizeof(Instr) +
                      program.frame.capacity() * sizeof(Value);
  for (const Callee& callee : program.callees) {
    bytes += sizeof callee + callee.frame.capacity() * sizeof(Value) + callee.name.capacity();
  }
  for (const std::string& m : program.messages) {
    bytes += sizeof m + m.capacity();
  }
  return bytes;
}

Outcome Evaluate(const Program& program, int32_t argument, uint64_t step_limit,
                 const std::atomic<bool>* cancel) {
  RunResult run = Run(program, argument, step_limit, cancel);
  Outcome out;
  // A null fault is the sole sign of success; the value is copied only then, the error only
  // otherwise.
  out.ok = run.fault == nullptr;
  if (out.ok) {
    out.value = run.value;
  } else {
    out.error = run.fault;
  }
  return out;
}

}  // namespace pilang
