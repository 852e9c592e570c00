// Expectations of the deep cases as data, and the judge that holds a reply
// against them. A reply step lists one or more expectations; it is met when
// any one of them is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace pisuite {

// The values due from the two definition files for the argument 1000, and
// the distance from them that a result may have.
inline constexpr double kEvenValue = 3.14;
inline constexpr double kOddValue = 3.141593;
inline constexpr double kTolerance = 1e-6;

enum class ExpectKind {
  kResult,      // a result reply read as piclient reads it, within the tolerance
  kResultForm,  // as kResult, and written "#@#RESULT N #@#ENDRESULT" with nothing more
  kExact,       // this text exactly, ended by its end tag
  kFramed,      // any reply whose end tag comes within 499 bytes
  kClose,       // the server closes (or resets) without a byte
  kReport,      // whatever comes: reported, never judged
};

struct Expectation {
  ExpectKind kind = ExpectKind::kReport;
  std::string text;  // kExact
  double value = 0;  // kResult, kResultForm
};

// The text that stands for an expectation in a report: the reply due, or a
// description of it.
std::string ExpectedText(const Expectation& expectation);

// The result reply's three fields as piclient reads them ("%s %f %s", the
// number in single precision); nullopt when they can't be read.
struct ResultFields {
  std::string open;
  float number = 0;
  std::string number_text;  // the characters the number was read from
  std::string close;
};
std::optional<ResultFields> ReadResultFields(std::string_view reply);

// Whether the reply meets the expectation. With grace, bytes that came
// after the end tag break every exact expectation.
bool Meets(const Expectation& expectation, const Reply& reply);

// One line on what came: "\"#@#RESULT 3.14 #@#ENDRESULT\" (end tag at
// +0.002s)", "close at +0.001s after 0 bytes", ... Bytes are escaped.
std::string DescribeReply(const Reply& reply);

// "#@#DEFINEFUNCTION pi V #@#ENDDEFINEFUNCTION" and the two error replies.
std::string DefinitionRequestText(long long version);
inline constexpr std::string_view kInvalidRequestText = "#@#ERROR Invalid request #@#ENDERROR";
inline constexpr std::string_view kInvalidDefinitionText =
    "#@#ERROR Invalid definition #@#ENDERROR";

}  // namespace pisuite
