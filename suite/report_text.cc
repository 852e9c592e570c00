// The text output: one line per case, with the details of a failure or an
// error under it, indented. Replies are shown escaped, so that what a server
// sent can't reach the terminal as control characters.
#include "report.h"
#include "transcript.h"

namespace pisuite {

void PrintCase(std::FILE* out, const CaseResult& result, bool verbose) {
  const std::string id(result.Id());
  if (result.setup) {
    std::fprintf(out, "SETUP %s %s\n", id.c_str(),
                 result.status == Status::kPass ? "passed" : StatusName(result.status));
  } else {
    std::fprintf(out, "%s %s\n", StatusWord(result.status), id.c_str());
  }
  if (result.status == Status::kFail) {
    if (!result.expected.empty() || !result.actual.empty()) {
      std::fprintf(out, "    expected: \"%s\"\n", Escape(result.expected).c_str());
      std::fprintf(out, "    actual:   \"%s\"\n", Escape(result.actual).c_str());
    }
    std::fprintf(out, "    %s\n", Escape(result.message).c_str());
  } else if (result.status != Status::kPass) {
    std::fprintf(out, "    %s\n", Escape(result.message).c_str());
  }
  if (verbose && result.status != Status::kNotRun) {
    for (const std::string& line : result.lines) {
      std::fprintf(out, "    piclient: %s\n", Escape(line).c_str());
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
  auto add = [&line](int count, const char* one, const char* many) {
    if (count > 0) {
      line += ", " + std::to_string(count) + " " + (count == 1 ? one : many);
    }
  };
  add(counts.warnings, "warning", "warnings");
  add(counts.informational, "informational", "informational");
  add(counts.skipped, "skipped", "skipped");
  if (counts.errors > 0) {
    line += ", " + std::to_string(counts.errors) + (counts.errors == 1 ? " error" : " errors");
  }
  if (counts.not_run > 0) {
    line += ", " + std::to_string(counts.not_run) + " not run";
  }
  return line;
}

}  // namespace pisuite
