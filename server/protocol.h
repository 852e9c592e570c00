// Every text that piserver reads or writes on a connection, in one place, and
// the small parsers and formatters for the messages' fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace piserver::protocol {

// Tags of the two messages a client sends.
inline constexpr std::string_view kComputeTag = "#@#COMPUTE";
inline constexpr std::string_view kComputeEndTag = "#@#ENDCOMPUTE";
inline constexpr std::string_view kDefinitionTag = "#@#FUNCTIONDEFINITION";
inline constexpr std::string_view kDefinitionEndTag = "#@#ENDFUNCTIONDEFINITION";

// A definition upload is this head, the text of the definition, and this tail.
inline constexpr std::string_view kDefinitionHead = "#@#FUNCTIONDEFINITION ";
inline constexpr std::string_view kDefinitionTail = " #@#ENDFUNCTIONDEFINITION";

// Fixed replies.
inline constexpr std::string_view kInvalidRequestReply = "#@#ERROR Invalid request #@#ENDERROR";
inline constexpr std::string_view kInvalidDefinitionReply =
    "#@#ERROR Invalid definition #@#ENDERROR";
inline constexpr std::string_view kMessageTooLongReply = "#@#ERROR Message too long #@#ENDERROR";
inline constexpr std::string_view kServerBusyReply = "#@#ERROR Server busy #@#ENDERROR";
// A valid definition that the budget for stored definitions has no room for.
inline constexpr std::string_view kServerFullReply = "#@#ERROR Server full #@#ENDERROR";
// A message beyond the number one connection may send.
inline constexpr std::string_view kTooManyMessagesReply = "#@#ERROR Too many messages #@#ENDERROR";

// The longest reply built here. The client keeps at most 499 bytes of one
// reply (its buffer of 500 keeps the last byte for the terminating zero), so
// every reply reaches it whole, with a byte to spare.
inline constexpr std::size_t kMaxReplyBytes = 498;

// A compute request: "#@#COMPUTE pi V N #@#ENDCOMPUTE".
struct ComputeRequest {
  int32_t version = 0;   // 0 or more
  int32_t argument = 0;  // any int
};

// Reads a compute request written exactly as the client writes it: single
// blanks between the fields, both numbers in the form printf's %d gives
// (optional '-', no '+', no leading zeros, within int range) and a version of
// 0 or more. Anything else gives nullopt.
std::optional<ComputeRequest> ParseComputeRequest(std::string_view message);

// Returns the text between head and tail of a definition upload, which may be
// empty, or nullopt when the message is not framed as an upload (the head and
// tail must not overlap).
std::optional<std::string_view> ParseDefinitionUpload(std::string_view message);

// Reads an int written the way printf's %d writes it; nullopt otherwise.
std::optional<int32_t> ParseDecimalInt(std::string_view text);

// "#@#RESULT X #@#ENDRESULT" with X the shortest text that reads back as value.
std::string ResultReply(double value);

// "#@#DEFINEFUNCTION pi V #@#ENDDEFINEFUNCTION".
std::string DefinitionRequestReply(int32_t version);

// "#@#ERROR Evaluation failed: REASON #@#ENDERROR", the reason cleaned of
// anything but printable characters and cut so that the reply stays within
// kMaxReplyBytes.
std::string EvaluationFailedReply(std::string_view reason);

// The shortest text that reads back as the same double.
std::string FormatNumber(double value);

}  // namespace piserver::protocol
