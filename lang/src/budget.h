// The tree budget: the memory the tree of one definition may take, checked
// by the parser each time it adds a node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ast.h"

namespace pilang {

// Memory of the tree of one definition: at most this many bytes of nodes per
// byte of its text, and kTreeBytesFloor more for every text. The lexer hands
// out one token at a time and the nodes are small, so the tree is most of
// what a compile holds (docs/performance.md has the figures).
inline constexpr std::size_t kTreeBytesPerTextByte = 32;
inline constexpr std::size_t kTreeBytesFloor = 256u << 10;

// The bytes the nodes of a tree take.
inline std::size_t TreeBytes(const Tree& tree) {
  // The parameters' types of the functions are left out: one byte each,
  // fewer than the bytes of text that declare them.
  return tree.exprs.size() * sizeof(Expr) + tree.stmts.size() * sizeof(Stmt) +
         tree.lists.size() * sizeof(int32_t) + tree.functions.size() * sizeof(Function);
}

// The budget of the tree of a text of `text_bytes` bytes.
class TreeBudget {
 public:
  explicit TreeBudget(std::size_t text_bytes)
      : limit_(kTreeBytesPerTextByte * text_bytes + kTreeBytesFloor) {}

  // Whether the tree is within the budget, with what else was charged to it.
  bool Admits(const Tree& tree) const {
    return TreeBytes(tree) + charged_ <= limit_;
  }

  // Charges bytes that are not nodes of the tree (the tokens macro
  // expansions make); false once the budget is exceeded.
  bool Charge(std::size_t bytes) {
    charged_ += bytes;
    return charged_ <= limit_;
  }

  // The refusal of a tree that outgrew it.
  static std::string Refusal();

 private:
  std::size_t limit_;
  std::size_t charged_ = 0;
};

}  // namespace pilang
