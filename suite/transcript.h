// The wire transcript: what went over each relayed connection, in order,
// with a time offset for each chunk, and the escaping that shows bytes as
// text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pisuite {

enum class Direction {
  kToServer,  // sent by piclient: shown as '>'
  kToClient,  // sent by the server: shown as '<'
};

enum class ChunkKind {
  kData,   // bytes that went across
  kClose,  // the sender ended its direction (a close or a half-close)
  kReset,  // the sender reset the connection
  kNote,   // a line of the relay's own, in bytes (e.g. a failed connect)
};

struct Chunk {
  int connection = 0;  // 1, 2, ... in the order the relay accepted them
  Direction direction = Direction::kToServer;
  ChunkKind kind = ChunkKind::kData;
  double offset = 0;  // seconds since the start of the case
  std::string bytes;
};

using Transcript = std::vector<Chunk>;

// '>' or '<'.
char DirectionMark(Direction direction);

// "data", "close", "reset" or "note".
std::string_view KindName(ChunkKind kind);

// One line per chunk: "#1 +0.001s > #@#COMPUTE pi 1 1000 #@#ENDCOMPUTE",
// "#1 +0.002s < (close)".
std::vector<std::string> FormatTranscript(const Transcript& transcript);

// What the server sent on a case's connection (the first one of its
// transcript), as piclient's receptions take it in: every data byte the
// server sent, in order, and where in those bytes each message of piclient
// after its first began.
struct ServerBytes {
  std::string bytes;
  // For piclient's second message (and any later one): the count of server
  // bytes the relay had recorded when its first byte came. A reception
  // takes no byte that came after the next message began.
  std::vector<size_t> message_starts;
};

// The server bytes of the transcript's first connection. piclient's messages
// are told apart by their end tags (#@#ENDCOMPUTE, #@#ENDFUNCTIONDEFINITION).
ServerBytes ServerBytesOf(const Transcript& transcript);

}  // namespace pisuite
