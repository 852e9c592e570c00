// The sequencing check: refuses a full expression that changes a variable
// twice, or changes it and also reads it, with no sequence point between.
// C leaves the result of such an expression undefined, and its compilers
// disagree on it. `x = x + 1`, `x += x` and `a = b = c` stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ast.h"

namespace pilang {

// The first fault of a full expression.
struct Unsequenced {
  int32_t slot = -1;   // the variable
  bool twice = false;  // changed twice, rather than changed and read
  int32_t node = -1;   // the node whose token the fault names; -1: the declared variable
};

// Whether a node of this kind changes its variable.
bool Changes(ExprKind kind);

// Checks the full expression of the nodes from `first` up to its root
// `root`. When `target` is not -1 the expression initialises that variable,
// which then must not change in it. Returns true when the expression is
// sequenced; otherwise stores its first fault in *fault.
bool CheckSequencing(const Tree& tree, std::size_t first, int32_t root, int32_t target,
                     Unsequenced* fault);

// The message of a fault, for the variable named `name`.
std::string UnsequencedMessage(std::string_view name, bool twice);

}  // namespace pilang
