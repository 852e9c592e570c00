#include "transcript.h"

#include <cstdio>

namespace pisuite {

std::string Escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte >= ' ' && byte <= '~') {
          out += ch;
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        }
    }
  }
  return out;
}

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
      line += Escape(chunk.bytes);
    } else {
      // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) of
      // "(" + std::string at -O2.
      line += '(';
      line +=
          chunk.kind == ChunkKind::kNote ? Escape(chunk.bytes) : std::string(KindName(chunk.kind));
      line += ')';
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace pisuite
