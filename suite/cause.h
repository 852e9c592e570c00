// The cause of a failed reply in one line, for the reports: what makes the
// reply that came differ from the one due. A pure function of the reply due
// and the bytes that came, so that a table can pin every form of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pisuite {

// The distance from the value due that a result may have, as piclient
// allows it.
inline constexpr double kResultTolerance = 1e-6;

// What was due: a text exactly (a definition request, an error reply), or a
// result reply read as piclient reads it ("%s %f %s", the number in single
// precision) whose number lies within the tolerance of a value.
struct ReplyDue {
  enum class Kind { kExact, kResult };
  Kind kind = Kind::kExact;
  std::string text;  // the reply due; for kResult as piclient prints it
  double value = 0;  // kResult
  double tolerance = kResultTolerance;
};

// The reply due as piclient names it in "instead of": a result reply
// ("#@#RESULT 3.141593 #@#ENDRESULT") is due as a result within the
// tolerance of its number, any other text exactly.
ReplyDue DueOfExpectedText(std::string_view expected);

// One line (no line end) that says why actual is not the reply due, its
// bytes escaped:
//   3 bytes after the end tag: "\n\r\n"
//   1 byte before the opening tag: " "
//   a definition request where a result was due
//   3.15 read as 3.1500001 (single precision) is 0.0100001 from 3.14; allowed 0.000001
//   the second field "abc" is not a number
//   the reply stops after 20 of the 43 bytes due; missing: " #@#ENDDEFINEFUNCTION"
//   byte 21 is "2" where "1" was due
//   an empty reply
// Offsets count from 0. Empty when actual is what was due.
std::string CauseOfFailure(const ReplyDue& due, std::string_view actual);

// "after pi/new-version-odd failed: " and the cause, for a case that failed
// after the case that defines the version it reads failed ("after A and B
// failed" for several); the cause alone when there is none.
std::string AfterFailed(const std::vector<std::string>& failed, const std::string& cause);

}  // namespace pisuite
