// Reading piclient's output for one case against the case's exchanges: the
// verdict on each exchange, piclient's lines, and the judgement of the case.
//
// piclient quotes each reply it judges, whatever the server put in it, so a
// reply can hold text that looks like piclient's own lines. The reader
// therefore takes nothing from the quoted text: it knows the reply due in
// each exchange (the case table) and, through the relay, the bytes the
// server sent, and it reads each verdict as the exact text piclient prints
// for those bytes. From piclient it takes only the words VALID and INVALID,
// and which exchange each belongs to: the n-th verdict, the n-th exchange.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "results.h"
#include "transcript.h"

namespace pisuite {

// Bytes of a reply that piclient's reception keeps: its buffer of 500 less
// the terminating zero.
inline constexpr size_t kReceptionBytes = 499;

// One exchange of a case as the reader meets it.
struct ExchangeDue {
  std::string expected;          // the reply due, as pisuite writes it
  bool last_if_invalid = false;  // no exchange follows an INVALID verdict here
};

// What the reader made of piclient's output for a case.
struct CaseReading {
  // piclient's lines without their '\n'; a verdict's quoted reply stays on
  // its line whole, line breaks and all. Output that could not be read as
  // piclient's is the last line, whole.
  std::vector<std::string> lines;
  std::vector<Verdict> verdicts;
  // Empty when the output reads as the exchanges allow; otherwise what did
  // not, in pisuite's words (never with the server's bytes).
  std::string problem;
};

// The lines of text, without their '\n'; a last line without one counts too.
std::vector<std::string> SplitLines(std::string_view text);

// Reads piclient's output for a case with these exchanges. With recorded
// (the relay's record of the case), a verdict's quote must be the server's
// bytes of its exchange cut where piclient's reception cuts them: where an
// end tag has come, at kReceptionBytes and at the first zero byte; its reply
// is those bytes as the relay recorded them. Without (under --direct), the
// quote is the reply. Lines that start with "INVALID " and are no verdict on
// a reply are verdicts of piclient's own.
CaseReading ReadCaseOutput(std::string_view output, const std::vector<ExchangeDue>& exchanges,
                           const ServerBytes* recorded);

// Sets the status, expected, actual, cause and message of a case that
// piclient finished, from the reading of its output (which it keeps as the
// case's lines and verdicts): it passes when every exchange has its verdict
// and every verdict is VALID; an output that could not be read is an error.
void JudgeCase(CaseReading reading, size_t exchanges, CaseResult* result);

}  // namespace pisuite
