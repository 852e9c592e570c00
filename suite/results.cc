#include "results.h"

namespace pisuite {

Counts CountCases(const SuiteResult& result) {
  Counts counts;
  for (const CaseResult& c : result.cases) {
    if (c.setup) {
      continue;
    }
    switch (c.status) {
      case Status::kPass:
        ++counts.passed;
        break;
      case Status::kFail:
        ++counts.failed;
        break;
      case Status::kError:
        ++counts.errors;
        break;
      case Status::kNotRun:
        ++counts.not_run;
        break;
    }
  }
  return counts;
}

int ExitStatus(const Counts& counts) {
  if (counts.errors > 0 || counts.not_run > 0 || counts.passed + counts.failed == 0) {
    return 2;
  }
  return counts.failed > 0 ? 1 : 0;
}

const char* StatusWord(Status status) {
  switch (status) {
    case Status::kPass:
      return "PASS";
    case Status::kFail:
      return "FAIL";
    case Status::kError:
      return "ERROR";
    case Status::kNotRun:
      return "SKIP";
  }
  return "ERROR";
}

const char* StatusName(Status status) {
  switch (status) {
    case Status::kPass:
      return "passed";
    case Status::kFail:
      return "failed";
    case Status::kError:
      return "error";
    case Status::kNotRun:
      return "not run";
  }
  return "error";
}

}  // namespace pisuite
