// The selection of cases by --only: the cases matched, the setup steps they
// need, in suite order, and the refusal of a pattern that matches nothing.
#include "cases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pisuite {
namespace {

struct PlanRow {
  const char* patterns;
  std::vector<std::string> plan;  // ids, "setup " before a setup step's
  std::string error;              // when the plan is refused
};

TEST(PlanCases, SelectsMatchesWithTheirSetupInSuiteOrder) {
  std::vector<std::string> all;  // every case, in suite order
  for (const Case& c : AllCases()) {
    all.emplace_back(c.id);
  }
  const PlanRow rows[] = {
      {"", all, ""},
      {",,", all, ""},
      {"*", all, ""},
      {"pi/current-version-even",
       {"setup pi/new-version-odd", "setup pi/new-version-even", "pi/current-version-even"},
       ""},
      {"pi/current-version-odd,pi/new-version-odd",
       {"pi/new-version-odd", "pi/current-version-odd"},
       ""},
      {"error/*,pi/new-version-odd",
       {"pi/new-version-odd", "error/definition-tags-as-request", "error/missing-argument",
        "error/non-numeric-argument", "error/bad-definition", "error/empty-definition"},
       ""},
      {"*-even",
       {"setup pi/new-version-odd", "pi/new-version-even", "pi/current-version-even"},
       ""},
      {"error/missing-argument,nothing",
       {},
       "no case matches 'nothing' (pisuite --list shows "
       "the cases)"},
      {"pi", {}, "no case matches 'pi' (pisuite --list shows the cases)"},
  };
  for (const PlanRow& row : rows) {
    std::vector<PlannedCase> plan;
    std::string error;
    bool planned = PlanCases(row.patterns, &plan, &error);
    EXPECT_EQ(planned, row.error.empty()) << row.patterns;
    EXPECT_EQ(error, row.error) << row.patterns;
    if (!planned) {
      continue;
    }
    std::vector<std::string> ids;
    for (const PlannedCase& p : plan) {
      ids.push_back((p.setup ? "setup " : "") + std::string(p.test_case->id));
    }
    EXPECT_EQ(ids, row.plan) << row.patterns;
  }
}

}  // namespace
}  // namespace pisuite
