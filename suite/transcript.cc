#include "transcript.h"

#include <cstdio>

#include "common/escape.h"

namespace pisuite {

char DirectionMark(Direction direction) {
  return direction == Direction::kToServer ? '>' : '<';
}

std::string_view KindName(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::kData:
      return "data";
    case ChunkKind::kClose:
      return "close";
    case ChunkKind::kReset:
      return "reset";
    case ChunkKind::kNote:
      return "note";
  }
  return "data";
}

std::vector<std::string> FormatTranscript(const Transcript& transcript) {
  std::vector<std::string> lines;
  for (const Chunk& chunk : transcript) {
    char head[64];
    std::snprintf(head, sizeof head, "#%d +%.3fs %c ", chunk.connection, chunk.offset,
                  DirectionMark(chunk.direction));
    std::string line = head;
    if (chunk.kind == ChunkKind::kData) {
      line += pi::Escaped(chunk.bytes);
    } else {
      // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) of
      // "(" + std::string at -O2.
      line += '(';
      line += chunk.kind == ChunkKind::kNote ? pi::Escaped(chunk.bytes)
                                             : std::string(KindName(chunk.kind));
      line += ')';
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

namespace {

// The end tags of piclient's messages: each of its messages ends with one.
constexpr std::string_view kClientEndTags[] = {"#@#ENDCOMPUTE", "#@#ENDFUNCTIONDEFINITION"};
constexpr size_t kLongestClientEndTag = 24;

// Counts piclient's messages as its bytes come: a message ends at the first
// end tag after the end of the one before.
class MessageCounter {
 public:
  void Add(std::string_view bytes) {
    // An end tag may straddle two chunks: the search starts far enough back.
    size_t from = sent_.size() > kLongestClientEndTag ? sent_.size() - kLongestClientEndTag : 0;
    from = from > after_last_ ? from : after_last_;
    sent_ += bytes;
    for (;;) {
      size_t next = std::string::npos;
      for (std::string_view tag : kClientEndTags) {
        size_t at = sent_.find(tag, from);
        if (at != std::string::npos && (next == std::string::npos || at + tag.size() < next)) {
          next = at + tag.size();
        }
      }
      if (next == std::string::npos) {
        return;
      }
      ++ended_;
      after_last_ = from = next;
    }
  }
  size_t ended() const {
    return ended_;
  }

 private:
  std::string sent_;
  size_t after_last_ = 0;
  size_t ended_ = 0;
};

}  // namespace

ServerBytes ServerBytesOf(const Transcript& transcript) {
  ServerBytes out;
  int connection = 0;
  MessageCounter messages;
  for (const Chunk& chunk : transcript) {
    if (chunk.kind != ChunkKind::kData) {
      continue;
    }
    if (connection == 0) {
      connection = chunk.connection;
    }
    if (chunk.connection != connection) {
      continue;
    }
    if (chunk.direction == Direction::kToClient) {
      out.bytes += chunk.bytes;
      continue;
    }
    // A chunk of piclient's that comes after its message ended starts the
    // next message: piclient writes a message only once the reply to the
    // one before is in.
    if (messages.ended() > out.message_starts.size()) {
      out.message_starts.push_back(out.bytes.size());
    }
    messages.Add(chunk.bytes);
  }
  return out;
}

}  // namespace pisuite
