#include "verdicts.h"

#include <string>

#include "cause.h"
#include "console.h"  // piclient's console lines

namespace pisuite {
namespace {

// The text of a console format before its first conversion.
constexpr std::string_view HeadOf(std::string_view format) {
  return format.substr(0, format.find('%'));
}

// The text of a console format after its last conversion, a "%s".
constexpr std::string_view TailOf(std::string_view format) {
  return format.substr(format.rfind("%s") + 2);
}

constexpr std::string_view kValidHead = HeadOf(kValidFormat);
constexpr std::string_view kInvalidHead = HeadOf(kInvalidFormat);
// What ends a quoted reply: the quote and the line end.
constexpr std::string_view kQuoteEnd = TailOf(kValidFormat);
static_assert(TailOf(kInvalidFormat) == kQuoteEnd && TailOf(kInsteadOfFormat) == kQuoteEnd);
// What ends the reply of an INVALID verdict: its quote, line end and the
// head of the line with the expected reply.
const std::string kInsteadOf = std::string(kQuoteEnd) + std::string(HeadOf(kInsteadOfFormat));
constexpr std::string_view kOwnInvalid = kOwnVerdictHead;
static_assert(std::string_view(kInvalidCommandFormat).starts_with(kOwnInvalid) &&
              std::string_view(kInvalidOptionFormat).starts_with(kOwnInvalid) &&
              std::string_view(kNoVersionYet).starts_with(kOwnInvalid) &&
              std::string_view(kNoVersionAbove).starts_with(kOwnInvalid) &&
              std::string_view(kNotANumberFormat).starts_with(kOwnInvalid) &&
              std::string_view(kOutOfRangeFormat).starts_with(kOwnInvalid) &&
              std::string_view(kInvalidCriterionFormat).starts_with(kOwnInvalid));
constexpr std::string_view kDefinitionRequestHead = "#@#DEFINEFUNCTION pi ";
constexpr std::string_view kDefinitionRequestTail = " #@#ENDDEFINEFUNCTION";
constexpr std::string_view kResultHead = "#@#RESULT";
// Lines piclient prints when a reply ended early or never ended.
constexpr std::string_view kReplyNotes[] = {HeadOf(kServerClosedFormat), HeadOf(kNoEndTagFormat),
                                            HeadOf(kUploadStalledFormat)};

bool StartsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// The text from pos up to the closing `"\n` (or the end), and the position
// after it.
std::string_view QuotedUpTo(std::string_view output, size_t pos, std::string_view end,
                            size_t* next) {
  size_t close = output.find(end, pos);
  if (close == std::string_view::npos) {
    *next = output.size();
    std::string_view rest = output.substr(pos);
    if (!rest.empty() && rest.back() == '\n') {
      rest.remove_suffix(1);
    }
    if (!rest.empty() && rest.back() == '"') {
      rest.remove_suffix(1);
    }
    return rest;
  }
  *next = close + end.size();
  return output.substr(pos, close - pos);
}

// When the server answered a definition request that was due with a result,
// it already held that version: the words for it, else empty.
std::string HeldVersionHint(const Verdict& verdict) {
  std::string_view expected = verdict.expected;
  if (!StartsWith(expected, kDefinitionRequestHead) || !StartsWith(verdict.reply, kResultHead)) {
    return "";
  }
  expected.remove_prefix(kDefinitionRequestHead.size());
  std::string_view version = expected.substr(0, expected.find(kDefinitionRequestTail));
  return "the server already holds pi " + std::string(version) +
         ": run the suite against a server that holds no version, such as a freshly started one";
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<Verdict> ParseVerdicts(std::string_view output) {
  std::vector<Verdict> verdicts;
  size_t pos = 0;
  while (pos < output.size()) {
    std::string_view line_start = output.substr(pos);
    size_t next = 0;
    if (StartsWith(line_start, kValidHead)) {
      Verdict verdict;
      verdict.valid = true;
      verdict.reply = QuotedUpTo(output, pos + kValidHead.size(), kQuoteEnd, &next);
      verdicts.push_back(std::move(verdict));
    } else if (StartsWith(line_start, kInvalidHead)) {
      Verdict verdict;
      size_t after_reply = 0;
      verdict.reply = QuotedUpTo(output, pos + kInvalidHead.size(), kInsteadOf, &after_reply);
      if (after_reply < output.size()) {
        verdict.expected = QuotedUpTo(output, after_reply, kQuoteEnd, &next);
      } else {
        next = after_reply;
      }
      verdicts.push_back(std::move(verdict));
    } else {
      size_t end = output.find('\n', pos);
      next = end == std::string_view::npos ? output.size() : end + 1;
      if (StartsWith(line_start, kOwnInvalid)) {
        Verdict verdict;
        verdict.reply = output.substr(pos, end == std::string_view::npos ? end : end - pos);
        verdicts.push_back(std::move(verdict));
      }
    }
    pos = next;
  }
  return verdicts;
}

void JudgeCase(CaseResult* result) {
  for (const Verdict& verdict : result->verdicts) {
    if (!verdict.valid) {
      result->status = Status::kFail;
      result->expected = verdict.expected;
      result->actual = verdict.reply;
      if (!verdict.expected.empty()) {
        result->cause = CauseOfFailure(DueOfExpectedText(verdict.expected), verdict.reply);
      }
      result->message = HeldVersionHint(verdict);
      result->held_version = !result->message.empty();
      if (result->message.empty()) {
        result->message = verdict.expected.empty() ? "piclient: " + verdict.reply
                                                   : "the reply is not the one a correct "
                                                     "server gives";
      }
      // piclient's own account of a reply cut short goes with it.
      for (const std::string& line : result->lines) {
        for (std::string_view head : kReplyNotes) {
          if (StartsWith(line, head)) {
            result->message += "; piclient: " + line;
          }
        }
      }
      return;
    }
  }
  int wanted = result->test_case->verdicts;
  int got = static_cast<int>(result->verdicts.size());
  if (got != wanted) {
    result->status = Status::kFail;
    result->message = "piclient printed " + std::to_string(got) + " verdicts where " +
                      std::to_string(wanted) + " were due";
    return;
  }
  result->status = Status::kPass;
}

}  // namespace pisuite
