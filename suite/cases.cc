/*
 * Holds the table of piclient cases and turns a pattern list into the ordered plan of a run.
 * Patterns are split at commas and matched against the ids, the needs of the matching cases are
 * added, and a last pass over the table emits both. Plan entries point into that table, which is
 * built once and never changed.
 */
#include "cases.h"

#include <fnmatch.h>

#include <algorithm>
#include <set>

namespace pisuite {

std::span<const Case> AllCases() {
  // Table order is run order, so a case must stand below those it needs. Needs are written out in
  // full, as pi/current-version-even does with both new versions, because the planning does not
  // follow the needs of a needed case.
  static const std::vector<Case> cases = {
      {"pi/new-version-odd",
       "1 1",
       "version 1: definition request, upload of pi1.c, result 3.141593",
       2,
       {}},
      {"pi/current-version-odd",
       "1 0",
       "result of the current (odd) version: 3.141593",
       1,
       {"pi/new-version-odd"},
       "pi/new-version-odd"},
      {"pi/new-version-even",
       "1 1",
       "version 2: definition request, upload of pi0.c, result 3.14",
       2,
       {"pi/new-version-odd"}},
      {"pi/current-version-even",
       "1 0",
       "result of the current (even) version: 3.14",
       1,
       {"pi/new-version-odd", "pi/new-version-even"},
       "pi/new-version-even"},
      {"error/definition-tags-as-request",
       "2 0",
       "definition tags around the fields of a compute request: Invalid request",
       1,
       {}},
      {"error/missing-argument",
       "2 1",
       "compute request without its argument: Invalid request",
       1,
       {}},
      {"error/non-numeric-argument",
       "2 2",
       "compute request whose argument is abc: Invalid request",
       1,
       {}},
      {"error/bad-definition",
       "2 3",
       "definition request, then compute tags around pi(int N){}: Invalid definition",
       2,
       {}},
      {"error/empty-definition",
       "2 4",
       "definition request, then an empty definition: "
       "Invalid definition",
       2,
       {}},
  };
  return cases;
}

std::string_view GroupOf(std::string_view id) {
  // An id without a slash is its own group, since substr then takes everything.
  return id.substr(0, id.find('/'));
}

namespace {

bool Matches(std::string_view pattern, std::string_view id) {
  // The copies give fnmatch the zero-terminated strings it requires. With flags 0 a '*' also
  // matches the slash, so "*odd" selects pi/new-version-odd.
  return fnmatch(std::string(pattern).c_str(), std::string(id).c_str(), 0) == 0;
}

std::vector<std::string_view> SplitPatterns(std::string_view patterns) {
  std::vector<std::string_view> out;
  while (!patterns.empty()) {
    size_t comma = patterns.find(',');
    std::string_view one = patterns.substr(0, comma);
    // Empty pieces are dropped: "a,,b" gives a and b, and "," gives an empty list, which selects
    // every case.
    if (!one.empty()) {
      out.push_back(one);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    patterns.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

bool PlanCases(std::string_view patterns, std::vector<PlannedCase>* plan, std::string* error) {
  std::span<const Case> cases = AllCases();
  std::set<std::string_view> selected;
  std::vector<std::string_view> list = SplitPatterns(patterns);
  if (list.empty()) {
    for (const Case& c : cases) {
      selected.insert(c.id);
    }
  }
  for (std::string_view pattern : list) {
    bool any = false;
    for (const Case& c : cases) {
      if (Matches(pattern, c.id)) {
        selected.insert(c.id);
        any = true;
      }
    }
    // One pattern without a match rejects the whole list, before *plan is touched.
    if (!any) {
      *error = "no case matches '" + std::string(pattern) + "' (pisuite --list shows the cases)";
      return false;
    }
  }
  std::set<std::string_view> needed;
  for (const Case& c : cases) {
    if (selected.count(c.id) != 0) {
      needed.insert(c.needs.begin(), c.needs.end());
    }
  }
  plan->clear();
  // Selection is tested first, so a case both selected and needed is planned once, as a case of
  // its own. Selecting only pi/current-version-even plans pi/new-version-odd and
  // pi/new-version-even as setup steps, then the case itself.
  for (const Case& c : cases) {
    if (selected.count(c.id) != 0) {
      plan->push_back({&c, false});
    } else if (needed.count(c.id) != 0) {
      plan->push_back({&c, true});
    }
  }
  return true;
}

}  // namespace pisuite
