// The text output: one line per case, with the details of a failure or an
// error under it, indented. Replies are shown escaped, so that what a server
// sent can't reach the terminal as control characters.
#include "common/escape.h"
#include "report.h"
#include "transcript.h"

namespace pisuite {

std::string SetupLine(const CaseResult& result) {
  return "SETUP " + std::string(result.test_case->id) + " " +
         (result.status == Status::kPass ? "passed" : StatusName(result.status));
}

void PrintCase(std::FILE* out, const CaseResult& result, bool verbose) {
  const std::string id(result.test_case->id);
  if (result.setup) {
    std::fprintf(out, "%s\n", SetupLine(result).c_str());
  } else {
    std::fprintf(out, "%s %s\n", StatusWord(result.status), id.c_str());
  }
  if (result.status == Status::kFail) {
    if (!result.expected.empty() || !result.actual.empty()) {
      std::fprintf(out, "    expected: \"%s\"\n", pi::Escaped(result.expected).c_str());
      std::fprintf(out, "    actual:   \"%s\"\n", pi::Escaped(result.actual).c_str());
    }
    std::fprintf(out, "    %s\n", pi::Escaped(result.message).c_str());
  } else if (result.status != Status::kPass) {
    std::fprintf(out, "    %s\n", pi::Escaped(result.message).c_str());
  }
  if (verbose && result.status != Status::kNotRun) {
    for (const std::string& line : result.lines) {
      std::fprintf(out, "    piclient: %s\n", pi::Escaped(line).c_str());
    }
    for (const std::string& line : FormatTranscript(result.transcript)) {
      std::fprintf(out, "    %s\n", line.c_str());
    }
  }
  std::fflush(out);
}

std::string SummaryLine(const Counts& counts) {
  std::string line =
      std::to_string(counts.passed) + " passed, " + std::to_string(counts.failed) + " failed";
  if (counts.errors > 0) {
    line += ", " + std::to_string(counts.errors) + (counts.errors == 1 ? " error" : " errors");
  }
  if (counts.not_run > 0) {
    line += ", " + std::to_string(counts.not_run) + " not run";
  }
  return line;
}

}  // namespace pisuite
