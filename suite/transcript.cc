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

}  // namespace pisuite
