/*
 * Reduces a run's results to counts and an exit status, and gives the fixed words the reports
 * print for statuses and classes. CountCases has to run first: ExitStatus sees only the counts,
 * never the cases. The word functions are plain switches with a fallback after them for a value
 * outside the enum. The id functions cut views out of the id they are given, so the caller must
 * keep that string alive.
 */
#include "results.h"

#include "common/escape.h"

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
        // held counts a subset of failed, so it must not be added to a total.
        counts.held += c.held_version ? 1 : 0;
        break;
      case Status::kError:
        ++counts.errors;
        break;
      case Status::kNotRun:
        ++counts.not_run;
        break;
      case Status::kWarn:
        ++counts.warnings;
        break;
      case Status::kInfo:
        ++counts.informational;
        break;
      case Status::kSkip:
        ++counts.skipped;
        break;
    }
  }
  return counts;
}

int ExitStatus(const Counts& counts) {
  // Skipped cases don't count as run, so a run in which everything was skipped has ran == 0 and
  // gives 2.
  int ran = counts.passed + counts.failed + counts.warnings + counts.informational;
  if (counts.errors > 0 || counts.not_run > 0 || counts.held > 0 || ran == 0) {
    return 2;
  }
  // Tested before skipped, so a failure wins over skips: 3 passed, 1 failed and 1 skipped give 1,
  // but 3 passed and 1 skipped give 2. Warnings alone leave the status at 0.
  if (counts.failed > 0) {
    return 1;
  }
  return counts.skipped > 0 ? 2 : 0;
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
    case Status::kSkip:
      return "SKIP";
    case Status::kWarn:
      return "WARN";
    case Status::kInfo:
      return "INFO";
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
    case Status::kWarn:
      return "warning";
    case Status::kInfo:
      return "informational";
    case Status::kSkip:
      return "skipped";
  }
  return "error";
}

const char* OutcomeName(Status status) {
  switch (status) {
    case Status::kPass:
      return "pass";
    case Status::kFail:
      return "fail";
    case Status::kError:
      return "error";
    case Status::kNotRun:
    case Status::kSkip:
      return "skip";
    case Status::kWarn:
      return "warn";
    case Status::kInfo:
      return "info";
  }
  return "error";
}

std::string Printable(std::string_view text) {
  return pi::Escaped(text, {.name_tab_and_return = false, .backslash_and_newline = false});
}

const char* ClassWord(CaseClass case_class) {
  switch (case_class) {
    case CaseClass::kClient:
      return "CLIENT";
    case CaseClass::kMust:
      return "MUST";
    case CaseClass::kShould:
      return "SHOULD";
    case CaseClass::kInfo:
      return "INFO";
  }
  return "CLIENT";
}

const char* ClassName(CaseClass case_class) {
  switch (case_class) {
    case CaseClass::kClient:
      return "client";
    case CaseClass::kMust:
      return "must";
    case CaseClass::kShould:
      return "should";
    case CaseClass::kInfo:
      return "info";
  }
  return "client";
}

std::string_view GroupOfId(std::string_view id) {
  // Without a slash find returns npos, and substr then yields the whole id.
  return id.substr(0, id.find('/'));
}

std::string_view FamilyOf(std::string_view id) {
  size_t first = id.find('/');
  if (first == std::string_view::npos) {
    return id;
  }
  // In "framing/compute-split/x" the slashes are at 7 and 21, so the first 21 characters,
  // "framing/compute-split", are returned.
  size_t second = id.find('/', first + 1);
  return second == std::string_view::npos ? id : id.substr(0, second);
}

}  // namespace pisuite
