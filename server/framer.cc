#include "framer.h"

#include <algorithm>

#include "protocol.h"

namespace piserver {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Finds the first complete occurrence of tag in text that ends after from,
// giving the offset just past it, or npos.
std::size_t FindTagEnd(std::string_view text, std::string_view tag, std::size_t from,
                       std::size_t floor) {
  // An occurrence ending after `from` starts no earlier than from - size + 1.
  std::size_t begin = from >= tag.size() ? from - tag.size() + 1 : 0;
  begin = std::max(begin, floor);
  std::size_t at = text.find(tag, begin);
  return at == std::string_view::npos ? at : at + tag.size();
}

}  // namespace

Framer::Framer(std::size_t max_message) : max_message_(max_message) {}

void Framer::Feed(std::string_view bytes) {
  if (overlong_) {
    return;
  }
  // Drop what has been handed out already, so the buffer holds only the
  // current message and what follows it.
  const std::size_t room = HeldBytesAfter(bytes.size());
  if (room > buffer_.capacity()) {
    // A fresh string reserves exactly what it is asked for (above its small
    // inline room), which growing in place does not promise.
    std::string grown;
    grown.reserve(room);
    grown.append(buffer_, start_);
    buffer_.swap(grown);
    scan_ -= std::min(scan_, start_);
    start_ = 0;
  } else if (start_ > 0) {
    buffer_.erase(0, start_);
    scan_ -= std::min(scan_, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::size_t Framer::HeldBytesAfter(std::size_t more) const {
  // Feed drops what was handed out, then appends. The room grows by
  // doubling, as a string's does, but never past what the largest message
  // and the bytes of this feed need: a connection holds little more than
  // max_message.
  const std::size_t needed = buffer_.size() - start_ + more;
  const std::size_t room = buffer_.capacity();
  if (needed <= room) {
    return room;
  }
  return std::max(needed, std::min(2 * room, max_message_ + more));
}

void Framer::Trim() {
  // Room kept for the usual small messages, so they need no new memory.
  constexpr std::size_t kKeptBytes = 64 * 1024;
  if (start_ == buffer_.size() && buffer_.capacity() > kKeptBytes) {
    std::string().swap(buffer_);
    start_ = 0;
    scan_ = 0;
  }
}

bool Framer::MidMessage() const {
  return start_ < buffer_.size();
}

void Framer::Classify() {
  if (kind_ != Kind::kUnknown) {
    return;
  }
  while (start_ < buffer_.size() && IsSpace(buffer_[start_])) {
    ++start_;
  }
  std::string_view head = std::string_view(buffer_).substr(start_);
  if (head.empty()) {
    return;
  }
  if (head.starts_with(protocol::kDefinitionTag)) {
    kind_ = Kind::kDefinition;
  } else if (head.starts_with(protocol::kComputeTag)) {
    kind_ = Kind::kCompute;
  } else if (protocol::kDefinitionTag.starts_with(head) ||
             protocol::kComputeTag.starts_with(head)) {
    return;  // still a proper prefix of an opening tag: wait for more
  } else {
    kind_ = Kind::kOther;
  }
  scan_ = start_;
}

std::size_t Framer::FindEnd() {
  std::string_view text(buffer_);
  switch (kind_) {
    case Kind::kCompute:
      return FindTagEnd(text, protocol::kComputeEndTag, scan_,
                        start_ + protocol::kComputeTag.size());
    case Kind::kDefinition:
      return FindTagEnd(text, protocol::kDefinitionEndTag, scan_,
                        start_ + protocol::kDefinitionTag.size());
    case Kind::kOther: {
      std::size_t compute = FindTagEnd(text, protocol::kComputeEndTag, scan_, start_);
      std::size_t definition = FindTagEnd(text, protocol::kDefinitionEndTag, scan_, start_);
      // The tag that starts first ends the message.
      if (compute == std::string_view::npos) {
        return definition;
      }
      if (definition == std::string_view::npos) {
        return compute;
      }
      std::size_t compute_at = compute - protocol::kComputeEndTag.size();
      std::size_t definition_at = definition - protocol::kDefinitionEndTag.size();
      return compute_at <= definition_at ? compute : definition;
    }
    case Kind::kUnknown:
      break;
  }
  return std::string_view::npos;
}

std::optional<std::string> Framer::Next() {
  if (overlong_) {
    return std::nullopt;
  }
  Classify();
  if (kind_ == Kind::kUnknown) {
    // Only a prefix of an opening tag is held; it is shorter than any limit
    // that leaves room for a message.
    if (buffer_.size() - start_ > max_message_) {
      overlong_ = true;
    }
    return std::nullopt;
  }
  std::size_t end = FindEnd();
  if (end == std::string_view::npos) {
    scan_ = buffer_.size();
    if (buffer_.size() - start_ > max_message_) {
      overlong_ = true;
    }
    return std::nullopt;
  }
  if (end - start_ > max_message_) {
    overlong_ = true;
    return std::nullopt;
  }
  std::string message = buffer_.substr(start_, end - start_);
  start_ = end;
  scan_ = end;
  kind_ = Kind::kUnknown;
  return message;
}

}  // namespace piserver
