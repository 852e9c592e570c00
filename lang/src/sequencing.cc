#include "sequencing.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pilang {
namespace {

// Variables one expression reads or changes: slot -> what it does to it.
// A change is settled when a sequence point within the expression stands
// between it and the expression's value (the first operand of &&, || and
// ?:): an assignment of the value to the same variable then comes after it,
// as in `x = (x++ ? 1 : 2)`, which C defines.
enum Access : uint8_t { kRead = 0, kChanged = 1, kUnsettled = 2 };
using Accesses = std::unordered_map<int32_t, uint8_t>;
using Set = std::unique_ptr<Accesses>;

// Readies two sets for a merge: the larger in x, so that the merge walks the
// smaller. Returns false when one is empty, with the other (if any) in x.
bool ReadyToMerge(Set& x, Set& y) {
  if (!x || !y) {
    if (!x) {
      x = std::move(y);
    }
    return false;
  }
  if (x->size() < y->size()) {
    std::swap(x, y);
  }
  return true;
}

// Merges the accesses of two operands that C evaluates in no fixed order; a
// variable that one changes and the other reads or changes makes the result
// undefined in C, and is refused at `node`, the merging node.
bool MergeUnsequenced(int32_t node, Set x, Set y, Set* out, Unsequenced* fault) {
  if (!ReadyToMerge(x, y)) {
    *out = std::move(x);
    return true;
  }
  for (auto [slot, access] : *y) {
    auto [it, inserted] = x->try_emplace(slot, access);
    if (!inserted && (access != kRead || it->second != kRead)) {
      *fault = {slot, access != kRead && it->second != kRead, node};
      return false;
    }
  }
  *out = std::move(x);
  return true;
}

// Merges the accesses of operands that a sequence point separates (&&, ||
// and ?:), or of which only one runs.
Set MergeSequenced(Set x, Set y) {
  if (!ReadyToMerge(x, y)) {
    return x;
  }
  for (auto [slot, access] : *y) {
    (*x)[slot] |= access;
  }
  return x;
}

// The changes of the first operand of &&, || or ?: are settled by the
// sequence point after it.
Set Settle(Set x) {
  if (x) {
    for (auto& [slot, access] : *x) {
      access &= static_cast<uint8_t>(~kUnsettled);
    }
  }
  return x;
}

}  // namespace

bool Changes(ExprKind k) {
  return k == ExprKind::kAssign || k == ExprKind::kCompound || k == ExprKind::kPreInc ||
         k == ExprKind::kPreDec || k == ExprKind::kPostInc || k == ExprKind::kPostDec ||
         k == ExprKind::kIndexAssign || k == ExprKind::kIndexCompound || k == ExprKind::kIndexStep;
}

// Nodes come after their operands in the tree, so one pass in index order
// visits every operand before its user.
bool CheckSequencing(const Tree& tree, std::size_t first, int32_t root, int32_t target,
                     Unsequenced* fault) {
  std::size_t end = tree.exprs.size();
  // Most full expressions change nothing, or one variable at their root
  // (`s += x * x`, `i++`), and need no sets.
  int changes_seen = 0;
  for (std::size_t i = first; i < end; ++i) {
    if (Changes(tree.exprs[i].kind)) {
      ++changes_seen;
    }
  }
  if (changes_seen == 0 ||
      (changes_seen == 1 && target < 0 && root >= 0 && static_cast<std::size_t>(root) == end - 1 &&
       Changes(tree.exprs[root].kind))) {
    return true;
  }
  std::vector<Set> sets(end - first);
  auto take = [&](int32_t child) { return child < 0 ? nullptr : std::move(sets[child - first]); };
  auto changes = [](Set& set, int32_t slot) {
    if (!set) {
      set = std::make_unique<Accesses>();
    }
    (*set)[slot] = kChanged | kUnsettled;
  };
  for (std::size_t i = first; i < end; ++i) {
    const Expr& e = tree.exprs[i];
    const auto node = static_cast<int32_t>(i);
    Set& mine = sets[i - first];
    switch (e.kind) {
      case ExprKind::kLiteral:
        break;
      case ExprKind::kVar:
        mine = std::make_unique<Accesses>();
        mine->emplace(e.slot, kRead);
        break;
      case ExprKind::kAssign:
      case ExprKind::kCompound: {
        mine = take(e.a);
        if (mine) {
          // A plain assignment stores after its value is computed, so a
          // settled change in it is sequenced before the store; a compound
          // one also reads the variable, unsequenced with the value's changes.
          auto it = mine->find(e.slot);
          const uint8_t conflicting = e.kind == ExprKind::kAssign ? kUnsettled : kChanged;
          if (it != mine->end() && (it->second & conflicting) != 0) {
            *fault = {e.slot, true, node};
            return false;
          }
        }
        changes(mine, e.slot);
        break;
      }
      case ExprKind::kPreInc:
      case ExprKind::kPreDec:
      case ExprKind::kPostInc:
      case ExprKind::kPostDec:
        changes(mine, e.slot);
        break;
      // An array counts as one variable, named by its first slot: a change
      // of one element and a use of another in one expression are refused
      // as if they were the same, since their indices may be equal.
      case ExprKind::kIndex: {
        mine = take(e.a);
        int32_t slot = tree.arrays[e.slot].base;
        if (!mine) {
          mine = std::make_unique<Accesses>();
        }
        mine->try_emplace(slot, false);
        break;
      }
      case ExprKind::kIndexAssign:
      case ExprKind::kIndexCompound:
      case ExprKind::kIndexStep: {
        // The index and the value are evaluated in no fixed order.
        auto index = take(e.a);
        if (e.kind != ExprKind::kIndexStep) {
          if (!MergeUnsequenced(node, std::move(index), take(e.b), &mine, fault)) {
            return false;
          }
        } else {
          mine = std::move(index);
        }
        int32_t slot = tree.arrays[e.slot].base;
        if (mine) {
          auto it = mine->find(slot);
          if (it != mine->end() && it->second) {
            *fault = {slot, true, node};
            return false;
          }
        }
        changes(mine, slot);
        break;
      }
      case ExprKind::kBinary:
      case ExprKind::kCall: {
        auto a = take(e.a);
        if (!MergeUnsequenced(node, std::move(a), take(e.b), &mine, fault)) {
          return false;
        }
        if (e.kind == ExprKind::kCall && e.c >= 0 &&
            !MergeUnsequenced(node, std::move(mine), take(e.c), &mine, fault)) {
          return false;  // the third argument of fma
        }
        break;
      }
      case ExprKind::kUserCall: {
        // The arguments are evaluated in no fixed order; the call itself
        // touches no variable of the caller.
        for (int32_t k = 0; k < e.b; ++k) {
          Set arg = take(tree.lists[e.a + k]);
          if (!MergeUnsequenced(node, std::move(mine), std::move(arg), &mine, fault)) {
            return false;
          }
        }
        break;
      }
      case ExprKind::kComma:
      case ExprKind::kAnd:
      case ExprKind::kOr:
      case ExprKind::kConditional: {
        auto a = Settle(take(e.a));
        auto b = take(e.b);
        mine = MergeSequenced(MergeSequenced(std::move(a), std::move(b)), take(e.c));
        break;
      }
      case ExprKind::kConvert:
      case ExprKind::kPlus:
      case ExprKind::kNeg:
      case ExprKind::kNot:
      case ExprKind::kCompl:
      case ExprKind::kAbs:
      case ExprKind::kBound:
      case ExprKind::kAssert:
        mine = take(e.a);
        break;
    }
  }
  if (target >= 0) {
    const Set& all = sets[root - first];
    if (all) {
      auto it = all->find(target);
      if (it != all->end() && it->second != kRead) {
        *fault = {target, true, -1};
        return false;
      }
    }
  }
  return true;
}

std::string UnsequencedMessage(std::string_view name, bool twice) {
  std::string message = "'";
  message.append(name);
  message.append(twice ? "' is modified twice" : "' is modified and also read");
  message.append(" with no sequence point between");
  return message;
}

}  // namespace pilang
