// The code generator: turns the checked tree into typed register bytecode.
// Variables live in registers of their slot, temporaries above them and
// constants at the top of the frame, preset before an evaluation starts.
#pragma once

#include <string>

#include "ast.h"
#include "bytecode.h"

namespace pilang {

// Registers of one frame. Every evaluation allocates its own frame, so this
// bounds the memory of one evaluation (512 KiB); far beyond any real
// definition, which needs a few dozen.
inline constexpr int kMaxRegisters = 65536;

// Instructions of one program (20 MiB of code); a text of the largest
// message size yields well under this.
inline constexpr int kMaxCode = 1 << 20;

// Generates the program of a checked tree. Fails only when a limit above is
// exceeded, with the message in *error.
bool Generate(const Tree& tree, Program* out, std::string* error);

}  // namespace pilang
