// The results of a run: one per case or setup step, and the counts and exit
// status they give.
#pragma once

#include <string>
#include <vector>

#include "cases.h"
#include "transcript.h"

namespace pisuite {

enum class Status { kPass, kFail, kError, kNotRun };

// One verdict as piclient printed it: the reply it judged and, for an
// INVALID one, the reply a correct server gives. A verdict of piclient's own
// (such as "INVALID version: ...") has the whole line as its reply.
struct Verdict {
  bool valid = false;
  std::string reply;
  std::string expected;
};

struct CaseResult {
  const Case* test_case = nullptr;
  bool setup = false;
  Status status = Status::kNotRun;
  double seconds = 0;
  std::vector<std::string> lines;  // piclient's lines for the case
  std::vector<Verdict> verdicts;
  std::string expected;  // for a failure: of the first INVALID verdict
  std::string actual;
  std::string message;    // for a failure a summary or hint, for an error the reason
  bool recorded = false;  // a transcript was recorded (not under --direct)
  Transcript transcript;
};

struct SuiteResult {
  std::string server;  // HOST:PORT
  bool relayed = true;
  double seconds = 0;
  std::vector<CaseResult> cases;  // cases and setup steps, in the order they ran
};

struct Counts {
  int passed = 0;
  int failed = 0;
  int errors = 0;
  int not_run = 0;
};

// Counts of the cases (setup steps not counted).
Counts CountCases(const SuiteResult& result);

// 0 every case passed, 1 a case failed and none was an error, 2 otherwise.
int ExitStatus(const Counts& counts);

// "PASS", "FAIL", "ERROR" or "SKIP".
const char* StatusWord(Status status);

// "passed", "failed", "error" or "not run", the words of the reports.
const char* StatusName(Status status);

}  // namespace pisuite
