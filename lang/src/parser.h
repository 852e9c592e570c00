// The parser: the grammar of the language. Turns the tokens of a definition,
// as the preprocessor (preprocessor.h) hands them on, into the typed tree of
// ast.h as it reads them, applying the type rules (types.h), the sequencing
// check (sequencing.h) and the tree budget (budget.h) to each part it
// builds, and refuses every text that is not a file of functions with `pi`
// among them, reporting each fault and going on after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ast.h"
#include "lang/definition.h"

namespace pilang {

// Nesting of statements, blocks and parenthesised or otherwise nested
// expressions: each recursive rule of the parser counts one level, so this
// bounds the parser's own recursion (and the code generator's over statements).
// 200 is far beyond any written definition and keeps the stack use small.
inline constexpr int kMaxNesting = 200;

// Height of an expression tree. A long chain of operators such as 1+1+1+...
// needs no nesting to build a deep tree; the code generator walks trees by
// recursion, so their height is bounded too. 1000 operators in one chain is
// far beyond any hand-written formula and costs the generator well under a
// MiB of stack even in an unoptimised build.
inline constexpr int kMaxExpressionDepth = 1000;

// Variables alive at once (each takes a register of the frame). Far beyond
// any real definition; bounds the frame that every evaluation allocates.
inline constexpr int kMaxVariables = 16384;

// Elements of all the arrays of one function together. Each takes a
// register of the function's frame (8 bytes), so this bounds what the
// arrays add to the memory of a call, 128 KiB, and what a frame's copy costs
// (charged by the call); far beyond the tables a definition keeps. The
// elements count among the variables alive at once too (kMaxVariables).
inline constexpr int kMaxArrayElements = 16384;

// Functions of one file. Far beyond any real definition; bounds the table
// of functions a program keeps.
inline constexpr int kMaxFunctions = 1000;

// Faults of one text reported at most: the parser goes on after a fault (at
// the next statement, or the next function) to report those after it, as a
// compiler does, and stops at this many.
inline constexpr std::size_t kMaxDiagnostics = 20;

// Parses and checks the whole text. On failure returns false and stores the
// faults, in text order, in *diagnostics.
bool Parse(std::string_view text, Tree* out, std::vector<Diagnostic>* diagnostics);

}  // namespace pilang
