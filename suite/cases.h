// The cases of the suite: their stable ids, the piclient input of each, the
// cases each needs to have run first, and the selection by --only.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pisuite {

struct Case {
  std::string_view id;                  // stable; "group/name"
  std::string_view input;               // what piclient reads for it
  std::string_view description;         // one line, for --list
  int verdicts;                         // VALID verdicts piclient prints when it passes
  std::vector<std::string_view> needs;  // ids that must run before it
  // The case that defines the version it reads, if any: when that one did
  // not pass, a failure of this one follows from it and says so.
  std::string_view reads_from = {};
};

// Every case, in the order the suite runs them: new versions come before the
// cases that compute them, since piclient's version counter only counts up.
std::span<const Case> AllCases();

// The part of the id before the slash: "pi" or "error".
std::string_view GroupOf(std::string_view id);

// One case to run: as a case of its own, or as a setup step that a selected
// case needs (its verdicts are reported, but it is not counted as a case).
struct PlannedCase {
  const Case* test_case;
  bool setup;
};

// The cases whose id matches one of the comma-separated shell patterns, with
// the cases they need as setup steps, in suite order. An empty pattern list
// selects every case. Gives false, with the message in *error, when a pattern
// selects nothing.
bool PlanCases(std::string_view patterns, std::vector<PlannedCase>* plan, std::string* error);

}  // namespace pisuite
