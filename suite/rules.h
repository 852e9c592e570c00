// The rules of the protocol reference (docs/protocol.md), each under a
// stable id. This table is their one source: the reports print a cited
// rule's sentence from here, and a test checks that the reference holds
// every id with its sentence word for word.
#pragma once

#include <span>
#include <string_view>

namespace pisuite {

struct Rule {
  std::string_view id;        // "P1", "P2", ...
  int section;                // the reference's numbered section
  std::string_view sentence;  // short and self-contained
};

std::span<const Rule> AllRules();

// The rule of that id, or null.
const Rule* FindRule(std::string_view id);

}  // namespace pisuite
