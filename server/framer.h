// Cuts the byte stream of one connection into messages by their end tags.
//
// A message that opens with the definition tag ends at the first definition
// end tag; one that opens with the compute tag ends at the first compute end
// tag; any other ends at the first of the two end tags. White space between
// messages is dropped. Bytes may be fed in pieces split anywhere; every byte is
// looked at a bounded number of times, so a large upload fed in small pieces
// costs time in proportion to its size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace piserver {

class Framer {
 public:
  // A message of more than max_message bytes, tags included, is refused.
  explicit Framer(std::size_t max_message);

  // Appends bytes received from the peer.
  void Feed(std::string_view bytes);

  // Takes the next complete message, tags included, or nullopt when none is
  // complete yet. Returns nullopt as well once the message being received is
  // over the size limit (see Overlong).
  std::optional<std::string> Next();

  // True once the message being received has been found to be longer than
  // max_message bytes: more than that many bytes of it have arrived without
  // its end tag. Nothing more is framed after that.
  bool Overlong() const {
    return overlong_;
  }

  // True when bytes of an unfinished message are held.
  bool MidMessage() const;

  // Bytes of memory the framer holds for the stream, and the most it may
  // hold once `more` bytes have been fed.
  std::size_t HeldBytes() const {
    return buffer_.capacity();
  }
  std::size_t HeldBytesAfter(std::size_t more) const;

  // Gives back the memory of a large message once nothing is held any more.
  void Trim();

 private:
  enum class Kind { kUnknown, kCompute, kDefinition, kOther };

  // Skips white space at the start and decides the kind of the message that
  // begins there, as far as the bytes held allow.
  void Classify();

  // Position of the end of the first end tag of the current message at or
  // after scan_, or npos.
  std::size_t FindEnd();

  std::size_t max_message_;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte of the current message in buffer_
  std::size_t scan_ = 0;   // end tags ending before this offset were searched for
  Kind kind_ = Kind::kUnknown;
  bool overlong_ = false;
};

}  // namespace piserver
