/*
 * Decides whether a server's reply meets what a case expects, and words both sides for the report.
 * ReadResultFields splits a reply into an opening word, a number and a closing word; Meets judges
 * those fields or the exact bytes, depending on the kind of expectation. ExpectedText and
 * DescribeReply give the matching texts for a miss. Nothing here keeps state between calls.
 */
#include "expect.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/escape.h"
#include "transcript.h"

namespace pisuite {
namespace {

// piclient reads each tag field into 112 bytes: a longer field can't be a tag.
constexpr size_t kLongestField = 111;

bool IsSpace(char c) {
  // The cast matters: isspace is undefined for negative values, which bytes above 127 become where
  // char is signed.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void SkipSpace(std::string_view& text) {
  while (!text.empty() && IsSpace(text.front())) {
    text.remove_prefix(1);
  }
}

// Takes the word off the front of the caller's view; at a space or the end it returns an empty
// string, which ReadResultFields treats as a missing field.
std::string Word(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && !IsSpace(text[n])) {
    ++n;
  }
  std::string word(text.substr(0, n));
  text.remove_prefix(n);
  return word;
}

std::string ResultText(double value) {
  char text[64];
  // "%f" writes six decimals, so 3.14159265 becomes "#@#RESULT 3.141593 #@#ENDRESULT".
  std::snprintf(text, sizeof text, "#@#RESULT %f #@#ENDRESULT", value);
  return text;
}

bool NumberWithin(const ResultFields& fields, double value) {
  double number = static_cast<double>(fields.number);
  // The finite test keeps inf and nan from matching; a difference of exactly kTolerance still
  // passes.
  return std::isfinite(number) && std::fabs(number - value) <= kTolerance;
}

}  // namespace

// DeepRunner compares replies with this byte for byte, so the single spaces are part of the
// contract.
std::string DefinitionRequestText(long long version) {
  return "#@#DEFINEFUNCTION pi " + std::to_string(version) + " #@#ENDDEFINEFUNCTION";
}

std::optional<ResultFields> ReadResultFields(std::string_view reply) {
  // Text ends at the first NUL, as it would for a C reader; without one the whole reply is kept.
  reply = reply.substr(0, reply.find('\0'));
  ResultFields fields;
  SkipSpace(reply);
  fields.open = Word(reply);
  if (fields.open.empty() || fields.open.size() > kLongestField) {
    return std::nullopt;
  }
  SkipSpace(reply);
  // strtof reads what "%f" reads: a sign, digits, a point, an exponent, hex
  // forms, inf and nan; it needs a terminated copy.
  std::string rest(reply);
  char* end = nullptr;
  fields.number = std::strtof(rest.c_str(), &end);
  size_t used = static_cast<size_t>(end - rest.c_str());
  // A definition request fails here, since "pi" is no number, and so is never taken for a result.
  if (used == 0) {
    return std::nullopt;
  }
  fields.number_text = rest.substr(0, used);
  // The number needs no space after it: "3.14abc" gives 3.14 and the closing word "abc". Anything
  // after the closing word is ignored.
  reply.remove_prefix(used);
  SkipSpace(reply);
  fields.close = Word(reply);
  if (fields.close.empty() || fields.close.size() > kLongestField) {
    return std::nullopt;
  }
  return fields;
}

std::string ExpectedText(const Expectation& expectation) {
  switch (expectation.kind) {
    case ExpectKind::kResult:
    case ExpectKind::kResultForm:
      return ResultText(expectation.value);
    case ExpectKind::kExact:
      return expectation.text;
    case ExpectKind::kFramed:
      return "a reply ended by its end tag within 499 bytes";
    case ExpectKind::kClose:
      return "the server closes the connection";
    case ExpectKind::kReport:
      return "any reply";
  }
  return "";
}

bool Meets(const Expectation& expectation, const Reply& reply) {
  const bool tagged = reply.end == ReplyEnd::kEndTag;
  switch (expectation.kind) {
    case ExpectKind::kResult: {
      // Tolerant of layout: extra spaces and stray bytes don't matter as long as the tags and the
      // number are right.
      auto fields = ReadResultFields(reply.bytes);
      return tagged && fields && fields->open == "#@#RESULT" && fields->close == "#@#ENDRESULT" &&
             NumberWithin(*fields, expectation.value);
    }
    case ExpectKind::kResultForm: {
      auto fields = ReadResultFields(reply.bytes);
      if (!tagged || !fields || !NumberWithin(*fields, expectation.value)) {
        return false;
      }
      // Rebuilds the reply from the number as the server wrote it, so its digits are free but a
      // doubled space fails here, though it passes as kResult.
      return reply.bytes == "#@#RESULT " + fields->number_text + " #@#ENDRESULT" &&
             reply.stray.empty();
    }
    case ExpectKind::kExact:
      return tagged && reply.bytes == expectation.text && reply.stray.empty();
    case ExpectKind::kFramed:
      return tagged;
    case ExpectKind::kClose:
      // Any byte before the close fails, and so does a time-out.
      return reply.bytes.empty() &&
             (reply.end == ReplyEnd::kClose || reply.end == ReplyEnd::kReset);
    case ExpectKind::kReport:
      return true;
  }
  return false;
}

// The byte count is of the raw reply, not the escaped text shown: three plain bytes ended after a
// quarter second read as "abc" (3 bytes, then how the reply ended, at +0.250s).
std::string DescribeReply(const Reply& reply) {
  char at[32];
  std::snprintf(at, sizeof at, "+%.3fs", reply.ended);
  std::string text;
  if (!reply.bytes.empty()) {
    text =
        "\"" + pi::Escaped(reply.bytes) + "\" (" + std::to_string(reply.bytes.size()) + " bytes, ";
  } else {
    text = "nothing (";
  }
  text += std::string(ReplyEndText(reply.end)) + " at " + at + ")";
  if (!reply.stray.empty()) {
    text += ", then \"" + pi::Escaped(reply.stray) + "\" within the grace";
  }
  return text;
}

}  // namespace pisuite
