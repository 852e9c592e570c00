// Reading piclient's output for one case: its lines, the verdicts in them,
// and the judgement of the case from its verdicts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "results.h"

namespace pisuite {

// The lines of text, without their '\n'; a last line without one counts too.
std::vector<std::string> SplitLines(std::string_view text);

// The verdicts in piclient's output for one case. A verdict starts at the
// start of a line with `VALID server response: "` or `INVALID server
// response: "` and its reply runs to the `"` that ends a line (for an
// INVALID one, the `"` before the line `\tinstead of: "...`), so a reply
// that holds line breaks stays whole. Any other line that starts with
// "INVALID " is a verdict of piclient's own.
std::vector<Verdict> ParseVerdicts(std::string_view output);

// Sets the status (pass or fail), expected, actual and message of a case
// that piclient finished, from its verdicts: it passes when every verdict is
// VALID and there are as many as the case gives when it passes.
void JudgeCase(CaseResult* result);

}  // namespace pisuite
