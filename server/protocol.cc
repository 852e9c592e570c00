/*
 * Checks and takes apart the messages a client sends, and builds the replies whose text varies.
 * Both message parsers test the frame of head and tail first and then cut out what lies between; a
 * compute request passes its two fields on to the strict number reader. An upload's text is
 * returned as a view into the message, so it must not outlive the message's bytes. No state is
 * kept between calls.
 */
#include "protocol.h"

#include <charconv>
#include <limits>

namespace piserver::protocol {
namespace {

constexpr std::string_view kResultHead = "#@#RESULT ";
constexpr std::string_view kResultTail = " #@#ENDRESULT";
constexpr std::string_view kDefineHead = "#@#DEFINEFUNCTION pi ";
constexpr std::string_view kDefineTail = " #@#ENDDEFINEFUNCTION";
constexpr std::string_view kFailedHead = "#@#ERROR Evaluation failed: ";
constexpr std::string_view kFailedTail = " #@#ENDERROR";
constexpr std::string_view kComputeHead = "#@#COMPUTE pi ";
constexpr std::string_view kComputeTail = " #@#ENDCOMPUTE";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<int32_t> ParseDecimalInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || !IsDigit(digits.front())) {
    return std::nullopt;
  }
  // printf writes no leading zeros and never "-0".
  if (digits.front() == '0' && text.size() > 1) {
    // The size still counts the sign, so "-0" and "07" end here while a lone "0" passes.
    return std::nullopt;
  }
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // "12x" leaves ptr short of the end and 2147483648 sets ec, so both are refused.
  if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<ComputeRequest> ParseComputeRequest(std::string_view message) {
  // In "#@#COMPUTE pi #@#ENDCOMPUTE" head and tail share a blank and both match; without the size
  // test the subtraction below would wrap around.
  if (!message.starts_with(kComputeHead) || !message.ends_with(kComputeTail) ||
      message.size() < kComputeHead.size() + kComputeTail.size()) {
    return std::nullopt;
  }
  std::string_view fields = message.substr(
      kComputeHead.size(), message.size() - kComputeHead.size() - kComputeTail.size());
  std::size_t blank = fields.find(' ');
  if (blank == std::string_view::npos) {
    return std::nullopt;
  }
  auto version = ParseDecimalInt(fields.substr(0, blank));
  // A second blank stays in this field, where the number reader refuses it.
  auto argument = ParseDecimalInt(fields.substr(blank + 1));
  if (!version || !argument || *version < 0) {
    return std::nullopt;
  }
  return ComputeRequest{*version, *argument};
}

std::optional<std::string_view> ParseDefinitionUpload(std::string_view message) {
  if (message.size() < kDefinitionHead.size() + kDefinitionTail.size() ||
      !message.starts_with(kDefinitionHead) || !message.ends_with(kDefinitionTail)) {
    return std::nullopt;
  }
  return message.substr(kDefinitionHead.size(),
                        message.size() - kDefinitionHead.size() - kDefinitionTail.size());
}

std::string FormatNumber(double value) {
  // 32 characters hold the longest shortest form of any double.
  char text[32];
  auto [ptr, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec != std::errc()) {
    return "nan";  // cannot happen with a buffer of this size
  }
  // to_chars writes no terminating zero, so ptr marks the end.
  return std::string(text, ptr);
}

std::string ResultReply(double value) {
  std::string reply(kResultHead);
  reply += FormatNumber(value);
  reply += kResultTail;
  return reply;
}

std::string DefinitionRequestReply(int32_t version) {
  std::string reply(kDefineHead);
  reply += std::to_string(version);
  reply += kDefineTail;
  return reply;
}

std::string EvaluationFailedReply(std::string_view reason) {
  // Head and tail take 28 and 12 of the 498 bytes, which leaves 458 for the reason.
  const std::size_t room = kMaxReplyBytes - kFailedHead.size() - kFailedTail.size();
  std::string reply(kFailedHead);
  std::size_t kept = 0;
  for (char c : reason) {
    if (kept == room) {
      break;
    }
    // Only printable ASCII goes on the wire; anything else would make the
    // reply harder to read and could never be a tag.
    reply += (c >= 0x20 && c < 0x7f) ? c : '?';
    ++kept;
  }
  reply += kFailedTail;
  return reply;
}

}  // namespace piserver::protocol
