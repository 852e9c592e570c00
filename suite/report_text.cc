// The text output: one line per case, with the details of a failure or an
// error under it, indented. Replies are shown escaped, so that what a server
// sent can't reach the terminal as control characters.
#include "common/escape.h"
#include "report.h"
#include "rules.h"
#include "transcript.h"

namespace pisuite {

std::string SetupLine(const CaseResult& result) {
  return "SETUP " + std::string(result.Id()) + " " +
         (result.status == Status::kPass ? "passed" : StatusName(result.status));
}

namespace {

// The terminal's colour of each status word, and the return to plain text.
const char* ColorOf(Status status) {
  switch (status) {
    case Status::kPass:
      return "\x1b[32m";  // green
    case Status::kFail:
      return "\x1b[31m";  // red
    case Status::kError:
      return "\x1b[1;31m";  // bold red
    case Status::kWarn:
      return "\x1b[33m";  // yellow
    case Status::kInfo:
      return "\x1b[36m";  // cyan
    case Status::kNotRun:
    case Status::kSkip:
      return "\x1b[35m";  // magenta
  }
  return "";
}
constexpr const char* kPlain = "\x1b[0m";

std::string Word(Status status, bool color) {
  return color ? std::string(ColorOf(status)) + StatusWord(status) + kPlain
               : std::string(StatusWord(status));
}

// Writes shown under a failing deep case; the whole transcript is in the
// verbose output and the reports.
constexpr size_t kShownWrites = 16;

// A deep case: "FAIL [MUST] id", and for FAIL and WARN the cited rules'
// sentences, expected and actual, what happened and the writes made; for
// INFO what was observed; for SKIP and ERROR the reason.
void PrintDeepCase(std::FILE* out, const CaseResult& result, bool verbose, bool color) {
  const std::string id(result.Id());
  std::fprintf(out, "%s [%s] %s\n", Word(result.status, color).c_str(),
               ClassWord(result.case_class), id.c_str());
  switch (result.status) {
    case Status::kPass:
      break;
    case Status::kFail:
    case Status::kWarn: {
      for (const std::string& cite : result.cites) {
        if (const Rule* rule = FindRule(cite)) {
          std::fprintf(out, "    %s %s\n", cite.c_str(), std::string(rule->sentence).c_str());
        }
      }
      if (!result.cause.empty()) {
        std::fprintf(out, "    %s\n", result.cause.c_str());
      }
      if (!result.expected.empty() || !result.actual.empty()) {
        std::fprintf(out, "    expected: \"%s\"\n", pi::Escaped(result.expected).c_str());
        std::fprintf(out, "    actual:   \"%s\"\n", pi::Escaped(result.actual).c_str());
      }
      std::fprintf(out, "    %s\n", Printable(result.message).c_str());
      std::vector<std::string> writes;
      for (const Chunk& chunk : result.transcript) {
        if (chunk.direction == Direction::kToServer && chunk.kind == ChunkKind::kData) {
          char head[64];
          std::snprintf(head, sizeof head, "write #%d +%.3fs ", chunk.connection, chunk.offset);
          writes.push_back(head + std::to_string(chunk.bytes.size()) + " bytes \"" +
                           pi::Escaped(chunk.bytes) + "\"");
        }
      }
      size_t from = writes.size() > kShownWrites ? writes.size() - kShownWrites : 0;
      if (from > 0) {
        std::fprintf(out, "    (%zu earlier writes)\n", from);
      }
      for (size_t i = from; i < writes.size(); ++i) {
        std::fprintf(out, "    %s\n", writes[i].c_str());
      }
      break;
    }
    case Status::kInfo:
      std::fprintf(out, "    %s\n", Printable(result.detail).c_str());
      break;
    default:
      std::fprintf(out, "    %s\n", Printable(result.message).c_str());
  }
  if (verbose && result.recorded) {
    if (!result.detail.empty() && result.status != Status::kInfo) {
      std::fprintf(out, "    %s\n", Printable(result.detail).c_str());
    }
    for (const std::string& line : FormatTranscript(result.transcript)) {
      std::fprintf(out, "    %s\n", line.c_str());
    }
  }
  std::fflush(out);
}

}  // namespace

void PrintCase(std::FILE* out, const CaseResult& result, bool verbose, bool color) {
  if (result.test_case == nullptr) {
    PrintDeepCase(out, result, verbose, color);
    return;
  }
  const std::string id(result.Id());
  if (result.setup) {
    std::fprintf(out, "%s\n", SetupLine(result).c_str());
  } else {
    std::fprintf(out, "%s %s\n", Word(result.status, color).c_str(), id.c_str());
  }
  if (result.status == Status::kFail) {
    if (!result.cause.empty()) {
      std::fprintf(out, "    %s\n", result.cause.c_str());
    }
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
