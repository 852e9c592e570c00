// The code generator: turns the checked tree into typed register bytecode.
// Variables live in registers of their slot, temporaries above them and
// constants at the top of the frame, preset before an evaluation starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ast.h"
#include "bytecode.h"

namespace pilang {

// Registers of one frame. Every evaluation allocates its own frame, so this
// bounds the memory of one evaluation (512 KiB); far beyond any real
// definition, which needs a few dozen.
inline constexpr int kMaxRegisters = 65536;

// Memory of one stored program: its code and its starting frame, constants
// included. A hand-written definition takes a few KiB; 4 MiB holds about
// 200,000 instructions, e.g. a text of 1 MiB of statements like `s = s + 1;`,
// while a text of the same size that makes an instruction of nearly every
// byte (`i = !!!!i;`) is refused, so that a store of programs holds many
// definitions of the largest message size.
inline constexpr size_t kMaxProgramBytes = 4u << 20;

// Generates the program of a checked tree. Every basic block of the code
// charges its steps (one an operation, two a superinstruction, a math
// function its weight; see rewrite.h) when it ends, so that whatever path an evaluation
// takes, each operation it runs is paid for. Fails only when a limit above
// is exceeded, with the message in *error and, when `where` is given, the
// index of the function it was generating in *where (the fault is at that
// function's name).
bool Generate(const Tree& tree, Program* out, std::string* error, int32_t* where = nullptr);

}  // namespace pilang
