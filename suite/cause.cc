#include "cause.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/escape.h"

namespace pisuite {
namespace {

constexpr std::string_view kTagMark = "#@#";
constexpr std::string_view kResultTag = "#@#RESULT";
constexpr std::string_view kResultEndTag = "#@#ENDRESULT";
// Bytes of a run shown in a cause; a longer one is cut, with "..." after
// its quote, so that the line stays one line to read.
constexpr size_t kShownBytes = 32;
// Significant digits of a distance.
constexpr int kDistanceDigits = 6;
// Digits that tell every single-precision number apart.
constexpr int kFloatDigits = 9;
// Above this, a number is written with an exponent.
constexpr double kLargestFixed = 1e15;

// The bytes quoted and escaped, cut after kShownBytes.
std::string Quoted(std::string_view bytes) {
  if (bytes.size() > kShownBytes) {
    return "\"" + pi::Escaped(bytes.substr(0, kShownBytes)) + "\"...";
  }
  return "\"" + pi::Escaped(bytes) + "\"";
}

std::string Bytes(size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The kind of message whose opening tag comes first in text ("a result",
// "a definition request", ...); empty when there is no tag it knows.
std::string KindOf(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"RESULT", "a result"},
      {"DEFINEFUNCTION", "a definition request"},
      {"ERROR", "an error reply"},
      {"COMPUTE", "a compute request"},
      {"FUNCTIONDEFINITION", "a definition upload"},
  };
  for (size_t at = text.find(kTagMark); at != std::string_view::npos;
       at = text.find(kTagMark, at + 1)) {
    size_t end = at + kTagMark.size();
    while (end < text.size() && std::isupper(static_cast<unsigned char>(text[end])) != 0) {
      ++end;
    }
    std::string_view word = text.substr(at + kTagMark.size(), end - at - kTagMark.size());
    if (word.starts_with("END")) {
      continue;
    }
    for (auto [tag, kind] : kKinds) {
      if (word == tag) {
        return std::string(kind);
      }
    }
    return "";
  }
  return "";
}

// A number in fixed notation with the given significant digits, trailing
// zeros dropped ("0.0100001", "0.000001"); very large ones and the
// infinities as printf's %g writes them.
std::string Fixed(double number, int significant) {
  char text[64];
  double size = std::fabs(number);
  if (!std::isfinite(number) || size >= kLargestFixed) {
    std::snprintf(text, sizeof text, "%g", number);
    return text;
  }
  int decimals = 0;
  if (size > 0) {
    decimals = significant - 1 - static_cast<int>(std::floor(std::log10(size)));
  }
  decimals = std::max(decimals, 0);
  std::snprintf(text, sizeof text, "%.*f", decimals, number);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') {
      out.pop_back();
    }
    if (out.back() == '.') {
      out.pop_back();
    }
  }
  return out;
}

// The shortest text that reads back as the same double ("3.14", "3.141593").
std::string Shortest(double number) {
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    if (std::strtod(text, nullptr) == number) {
      break;
    }
  }
  return text;
}

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The next word of text after white space, and where it ends.
std::string_view NextWord(std::string_view text, size_t from, size_t* end) {
  while (from < text.size() && IsSpace(text[from])) {
    ++from;
  }
  size_t to = from;
  while (to < text.size() && !IsSpace(text[to])) {
    ++to;
  }
  *end = to;
  return text.substr(from, to - from);
}

// Bytes around the text due, when actual holds it whole.
std::string ExtraBytes(std::string_view due, std::string_view actual) {
  size_t at = actual.find(due);
  if (due.empty() || at == std::string_view::npos) {
    return "";
  }
  std::string cause;
  if (at > 0) {
    cause = Bytes(at) + " before the opening tag: " + Quoted(actual.substr(0, at));
  }
  std::string_view after = actual.substr(at + due.size());
  if (!after.empty()) {
    cause +=
        (cause.empty() ? "" : "; ") + Bytes(after.size()) + " after the end tag: " + Quoted(after);
  }
  return cause;
}

// The cause of a reply that is not the text due, byte by byte.
std::string ExactCause(std::string_view due, std::string_view actual) {
  if (std::string cause = ExtraBytes(due, actual); !cause.empty()) {
    return cause;
  }
  std::string due_kind = KindOf(due);
  std::string actual_kind = KindOf(actual);
  if (!due_kind.empty() && !actual_kind.empty() && due_kind != actual_kind) {
    return actual_kind + " where " + due_kind + " was due";
  }
  size_t same = 0;
  while (same < due.size() && same < actual.size() && due[same] == actual[same]) {
    ++same;
  }
  if (same == actual.size() && same < due.size()) {
    return "the reply stops after " + std::to_string(same) + " of the " +
           std::to_string(due.size()) + " bytes due; missing: " + Quoted(due.substr(same));
  }
  if (same == due.size()) {
    return "";  // the same text
  }
  return "byte " + std::to_string(same) + " is " + Quoted(actual.substr(same, 1)) + " where " +
         Quoted(due.substr(same, 1)) + " was due";
}

// The cause of a result reply that fails piclient's parse check, field by
// field in the order piclient checks them.
std::string ResultCause(const ReplyDue& due, std::string_view actual) {
  size_t end = 0;
  std::string_view first = NextWord(actual, 0, &end);
  if (first != kResultTag) {
    std::string kind = KindOf(first.empty() ? actual : first);
    if (!kind.empty() && kind != "a result") {
      return kind + " where a result was due";
    }
    return "the first field is " + Quoted(first) + ", not \"" + std::string(kResultTag) + "\"";
  }
  // The number as piclient reads it: "%f" into a float, from the rest.
  std::string rest(actual.substr(end));
  float number = 0;
  int skipped = 0;
  int used = 0;
  if (std::sscanf(rest.c_str(), " %n%f%n", &skipped, &number, &used) != 1) {
    size_t word_end = 0;
    std::string_view word = NextWord(actual, end, &word_end);
    if (word.empty()) {
      return "the reply ends after \"" + std::string(kResultTag) + "\"; a number was due";
    }
    return "the second field " + Quoted(word) + " is not a number";
  }
  std::string_view number_text = std::string_view(rest).substr(static_cast<size_t>(skipped),
                                                               static_cast<size_t>(used - skipped));
  std::string_view third = NextWord(actual, end + static_cast<size_t>(used), &end);
  if (third.empty()) {
    return "the reply ends after the number; \"" + std::string(kResultEndTag) + "\" was due";
  }
  if (third != kResultEndTag) {
    return "the third field is " + Quoted(third) + ", not \"" + std::string(kResultEndTag) + "\"";
  }
  if (std::isnan(number)) {
    return Quoted(number_text) + " reads as not a number";
  }
  double read = static_cast<double>(number);
  double distance = std::fabs(read - due.value);
  if (distance <= due.tolerance) {
    return ExactCause(due.text, actual);
  }
  char read_text[64];
  std::snprintf(read_text, sizeof read_text, "%.*g", kFloatDigits, read);
  std::string cause = pi::Escaped(number_text);
  if (cause != read_text) {
    cause += std::string(" read as ") + read_text + " (single precision)";
  }
  return cause + " is " + Fixed(distance, kDistanceDigits) + " from " + Shortest(due.value) +
         "; allowed " + Fixed(due.tolerance, kDistanceDigits);
}

}  // namespace

ReplyDue DueOfExpectedText(std::string_view expected) {
  ReplyDue due;
  due.text = std::string(expected);
  std::string_view head = "#@#RESULT ";
  if (expected.starts_with(head)) {
    std::string number(expected.substr(head.size()));
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str()) {
      due.kind = ReplyDue::Kind::kResult;
      due.value = value;
    }
  }
  return due;
}

std::string CauseOfFailure(const ReplyDue& due, std::string_view actual) {
  std::string_view seen = actual.substr(0, actual.find('\0'));
  bool blank = true;
  for (char c : seen) {
    blank = blank && IsSpace(c);
  }
  if (seen.empty() || (blank && due.kind == ReplyDue::Kind::kResult)) {
    return seen.empty() ? "an empty reply"
                        : "a reply of " + Bytes(seen.size()) + " of white space: " + Quoted(seen);
  }
  return due.kind == ReplyDue::Kind::kResult ? ResultCause(due, seen) : ExactCause(due.text, seen);
}

std::string AfterFailed(const std::vector<std::string>& failed, const std::string& cause) {
  if (failed.empty()) {
    return cause;
  }
  std::string names;
  for (size_t i = 0; i < failed.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == failed.size() ? " and " : ", ") + failed[i];
  }
  return "after " + names + " failed" + (cause.empty() ? "" : ": " + cause);
}

}  // namespace pisuite
