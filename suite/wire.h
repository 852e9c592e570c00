// pisuite's own client of the protocol, for the deep cases: connections with
// TCP_NODELAY, writes made exactly as a case splits and paces them, replies
// read the way piclient reads them, and every write, read, close and reset
// recorded in the case's transcript with its time offset. Every wait has a
// deadline and every reply is capped, whatever the server does.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "transcript.h"

namespace pisuite {

using WireClock = std::chrono::steady_clock;

// piclient keeps at most 499 bytes of a reply (its buffer of 500 keeps the
// last byte for the terminating zero); a reply that fills them without an
// end tag ends there.
inline constexpr size_t kReplyCapacity = 499;
// How long a case that asks for it reads on after a reply's end tag, for
// stray bytes behind the reply: long enough for bytes the server wrote right
// after the reply to cross the loopback, short enough to spend on a few cases.
inline constexpr std::chrono::milliseconds kReplyGrace{200};
// Bytes recorded from the grace and from the waits of a pause; a server that
// floods the connection meanwhile is cut off there.
inline constexpr size_t kWatchBytes = 4096;

// The transcript of one case and its clock, shared by the case's
// connections (and its threads, for the concurrency cases).
class Recorder {
 public:
  Recorder() : start_(WireClock::now()) {}

  // Seconds since the case began.
  double Offset() const;
  int NextConnection();
  void Add(int connection, Direction direction, ChunkKind kind, std::string_view bytes);
  Transcript Take();

 private:
  WireClock::time_point start_;
  std::mutex mutex_;
  int connections_ = 0;
  Transcript transcript_;
};

// How a reception ended.
enum class ReplyEnd {
  kEndTag,   // the text holds one of the three end tags of a reply
  kClose,    // the server closed before an end tag
  kReset,    // the connection was reset
  kFull,     // 499 bytes and no end tag
  kTimeout,  // the bound passed first
};

struct Reply {
  std::string bytes;  // as received, at most kReplyCapacity
  ReplyEnd end = ReplyEnd::kTimeout;
  double first_byte = -1;  // offsets in the case, -1 when nothing came
  double ended = -1;
  // Read on for the grace after an end tag: what came then, and whether the
  // server closed or reset meanwhile.
  std::string stray;
  bool closed_after = false;
};

// "end tag", "close", "reset", "499 bytes without an end tag", "no reply in
// time".
std::string_view ReplyEndText(ReplyEnd end);

// What a wait for the connection found.
struct Watch {
  std::string bytes;  // bytes the server sent meanwhile (at most kWatchBytes)
  bool closed = false;
  bool reset = false;
  double at = -1;  // offset of the first event, -1 when none
};

enum class ConnectOutcome { kConnected, kRefused, kTimeout, kFailed };

class WireConnection {
 public:
  // Connects within the bound. The outcome says why not; *reason holds the
  // system's text then.
  static WireConnection Open(const sockaddr_in& server, Recorder& recorder,
                             std::chrono::milliseconds bound, ConnectOutcome* outcome,
                             std::string* reason);

  WireConnection(WireConnection&&) = default;
  WireConnection& operator=(WireConnection&&) = default;

  bool valid() const {
    return fd_.valid();
  }
  int number() const {
    return number_;
  }

  // Writes every byte within the bound, recorded as one write; false when
  // the connection broke or the bound passed (recorded as a note).
  bool Write(std::string_view bytes, std::chrono::milliseconds bound);

  // Reads one reply: until an end tag, a close, a reset, 499 bytes, or the
  // bound. With grace, reads on for kReplyGrace after an end tag.
  Reply Read(std::chrono::milliseconds bound, bool grace);

  // Waits for the span and records what happens meanwhile.
  Watch Wait(std::chrono::milliseconds span);

  // Closes our side, recorded.
  void Close();

  // Closes with a reset (SO_LINGER 0), recorded.
  void Abort();

 private:
  WireConnection(pi::UniqueFd fd, Recorder* recorder, int number)
      : fd_(std::move(fd)), recorder_(recorder), number_(number) {}

  pi::UniqueFd fd_;
  Recorder* recorder_ = nullptr;
  int number_ = 0;
  bool peer_closed_ = false;
};

// Where the text holds one of the three end tags of a reply, searched up to
// its first zero byte as piclient searches it; npos when none.
size_t FindReplyEndTag(std::string_view text);

}  // namespace pisuite
