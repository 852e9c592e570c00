// The results of a run: one per case or setup step, and the counts and exit
// status they give. piclient's cases and the deep cases of the wire driver
// share this one model, so that every report reads both alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cases.h"
#include "transcript.h"

namespace pisuite {

// kNotRun: a piclient case that never ran (piclient ended before it).
// kSkip: a deep case whose precondition was not met (the server holds the
// first deep version, stopped answering or stopped accepting connections).
// kWarn: a SHOULD case not met. kInfo: a report of what the server does,
// never judged.
enum class Status { kPass, kFail, kError, kNotRun, kWarn, kInfo, kSkip };

// How binding the rule a case checks is. kClient: one of piclient's cases,
// judged by piclient's own verdicts.
enum class CaseClass { kClient, kMust, kShould, kInfo };

// One verdict as piclient printed it: the reply it judged and, for an
// INVALID one, the reply a correct server gives. A verdict of piclient's own
// (such as "INVALID version: ...") has the whole line as its reply.
struct Verdict {
  bool valid = false;
  std::string reply;
  std::string expected;
};

// A figure a timing case measured, for reports that draw them.
struct Figure {
  std::string name;  // "held read, median"
  double seconds = 0;
};

struct CaseResult {
  const Case* test_case = nullptr;  // a piclient case; null for a deep case
  std::string id;                   // a deep case's id (Id() gives either)
  std::string title;                // a deep case's one line, as --list shows it
  CaseClass case_class = CaseClass::kClient;
  std::vector<std::string> cites;  // ids of the protocol reference's rules
  std::vector<int64_t> versions;   // the versions the case used, in order
  bool setup = false;
  // The server already held the version the case was to define: the suite
  // could not run against that server, which is not known to be at fault.
  bool held_version = false;
  Status status = Status::kNotRun;
  double seconds = 0;
  std::vector<std::string> lines;  // piclient's lines for the case
  std::vector<Verdict> verdicts;
  std::string expected;  // for a failure: of the first INVALID verdict
  std::string actual;
  // For a failure (or a deep case's warning) with a reply to hold against
  // the one due: why the two differ, one line (cause.h), with "after ID
  // failed: " first when the case that defines the version it reads failed.
  std::string cause;
  std::string message;  // for a failure a summary or hint, for an error the reason
  std::string detail;   // a deep case: what was observed, one line (INFO's report)
  // --repeat-failures: how often a failed deep case ran, and how often it
  // failed; 1 and 1 (or 0 and 0 for a pass) when it was not repeated.
  int tries = 0;
  int failed_tries = 0;
  double paused = 0;            // a deep case: seconds it waited by design (gaps, pauses, graces)
  std::vector<Figure> figures;  // what a timing or concurrency case measured
  bool recorded = false;        // a transcript was recorded (not under --direct)
  Transcript transcript;

  std::string_view Id() const {
    return test_case != nullptr ? test_case->id : std::string_view(id);
  }
};

// The options of the run that the JSON report records.
struct RunOptions {
  int64_t first_version = 1000000;
  double reply_timeout = 10;  // seconds
  bool slow = false;
  bool strict = false;
  int repeat_failures = 0;
  std::string only;  // the patterns as given; empty: every case
};

struct SuiteResult {
  RunOptions options;
  std::string server;  // HOST:PORT
  bool relayed = true;
  double seconds = 0;
  std::string started;            // UTC start time, "2026-12-18T20:05:00Z"; empty: not recorded
  std::vector<CaseResult> cases;  // cases and setup steps, in the order they ran
  int interrupted_by = 0;         // the signal that stopped the run; 0: it ran to its end
};

struct Counts {
  int passed = 0;
  int failed = 0;
  int errors = 0;
  int not_run = 0;
  int warnings = 0;
  int informational = 0;
  int skipped = 0;
  int held = 0;  // failures (among failed) on a version the server already held
};

// Counts of the cases (setup steps not counted).
Counts CountCases(const SuiteResult& result);

// 0 nothing failed, erred or was skipped; 1 a case failed and none erred or
// stayed unrun; 2 otherwise: a case erred or never ran, no case ran at all,
// a case failed on a version the server already held, or cases were
// skipped with no failure to show for it (the suite could not run them).
int ExitStatus(const Counts& counts);

// "PASS", "FAIL", "ERROR", "SKIP", "WARN" or "INFO".
const char* StatusWord(Status status);

// "passed", "failed", "error", "not run", "warning", "informational" or
// "skipped", the words of the reports.
const char* StatusName(Status status);

// The JSON outcome: "pass", "fail", "error", "warn", "info" or "skip" (a
// case that never ran is a "skip" too).
const char* OutcomeName(Status status);

// A deep case's message and detail hold the server's bytes escaped already
// (pi::Escaped); this keeps them so, writing any other byte outside ' ' to
// '~' as "\xhh" but leaving backslashes alone, so that nothing is escaped twice.
std::string Printable(std::string_view text);

// "MUST", "SHOULD", "INFO" or "CLIENT".
const char* ClassWord(CaseClass case_class);

// "must", "should", "info" or "client".
const char* ClassName(CaseClass case_class);

// The id's first part ("framing") and its first two ("framing/compute-split";
// the whole id when it has fewer parts).
std::string_view GroupOfId(std::string_view id);
std::string_view FamilyOf(std::string_view id);

}  // namespace pisuite
