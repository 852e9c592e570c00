// The definition language: compiling an uploaded text of `pi` into a checked,
// immutable program, and evaluating that program within a step budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pilang {

// A compiled definition. Immutable once built, so one program may be
// evaluated by any number of threads at once.
class Program;

// Parses and checks the whole text. On success stores the program in *out and
// returns true. On failure returns false and stores in *error one line of the
// form "LINE:COLUMN: message near 'token'" naming the first fault; a program
// that would take more than 4 MiB is refused with "definition too large: its
// program would take more than 4 MiB".
bool Compile(std::string_view text, std::shared_ptr<const Program>* out, std::string* error);

// One fault of a refused text, as a compiler reports it.
struct Diagnostic {
  uint32_t line = 1;
  uint32_t column = 1;
  uint32_t offset = 0;  // where the line and column point, in bytes into the text
  std::string message;
  std::string near;     // the text of the token at the fault
  bool at_end = false;  // the fault is at the end of the text
};

// The same, keeping every fault of the text, in text order (up to 20: the
// parser goes on after each at the next statement or function).
bool Compile(std::string_view text, std::shared_ptr<const Program>* out,
             std::vector<Diagnostic>* diagnostics);

// A fault as a compiler prints it: "FILE:LINE:COLUMN: error: MESSAGE", then
// the line of the text it is on and a caret under its column (the line's
// tabs kept, so that the caret lines up).
std::string FormatDiagnostic(std::string_view file, std::string_view text,
                             const Diagnostic& diagnostic);

// The first line of that alone: "FILE:LINE:COLUMN: error: MESSAGE", and
// with `near` " near 'TOKEN'" after it, for a log that shows no caret.
std::string DiagnosticLine(std::string_view file, const Diagnostic& diagnostic, bool near = false);

// Bytes of memory a compiled program holds: the program itself, its code
// and its registers with their constants. Servers add these up to bound the
// memory of the programs they keep.
std::size_t MemoryFootprint(const Program& program);

// The compiled code as text, for tests and the curious: a first line
// "pi(TYPE): N instructions, M registers", then one instruction a line, its
// position, name and operands (a register as rN, a jump target as @N, a math
// function by its name), and for an instruction that ends a basic block the
// steps it charges, as in "   3  JLT_I       r1, r2, @1  ; steps 4".
std::string Disassemble(const Program& program);

struct Outcome {
  bool ok = false;
  double value = 0.0;  // the finite result, when ok
  std::string error;   // a short reason, when not ok (at most 80 characters)
};

// Evaluates pi(argument). Fails, with a short reason, on: more than
// step_limit steps, integer division or remainder by zero, the most negative
// value divided by -1, an out-of-range or not-a-number conversion to an
// integer type, reaching the end of pi without return, a result that is not
// finite, and *cancel turning true (looked at every so many steps). The
// reasons are, in that order: "step limit exceeded", "division by zero",
// "integer division overflow", "conversion out of range", "reached the end of
// pi without return", "result is not finite", "stopped".
// A step is one operation of the compiled code that runs, wherever it
// stands; a call of a math function costs its weight, from 1 (fabs) to 700
// (fmod), by its measured time, a division of longs 3, and a stretch of
// steps that meets subnormal numbers 16 times as much. *cancel is looked at
// every 65536 steps, well under a millisecond; a compiled program holds at
// most 4 MiB.
Outcome Evaluate(const Program& program, int32_t argument, uint64_t step_limit,
                 const std::atomic<bool>* cancel = nullptr);

}  // namespace pilang
