// The relay: listens on 127.0.0.1 on a port the kernel picks, and relays
// every connection it accepts to the server, recording both directions. It
// changes no byte, passes on closes and half-closes (when one side ends its
// direction, the relay ends that direction towards the other side) and
// resets (a reset answers with a reset), and adds no wait of its own: it
// works on one thread with poll and non-blocking sockets, turns Nagle's
// delay off on both sides, and acknowledges what the client sends at once.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "transcript.h"

namespace pisuite {

// Bytes of one case's transcript that are kept; past them, chunks are
// counted but not kept, so that a long upload can't grow memory without
// bound.
inline constexpr size_t kTranscriptBytesPerCase = 4 << 20;
// Connections relayed at once; piclient opens one at a time, so more is
// someone else's traffic and is reset.
inline constexpr size_t kMaxRelayedConnections = 16;
// Bound of the connect to the server, as piclient bounds its own.
inline constexpr std::chrono::seconds kUpstreamConnectTimeout{10};
// Longest the relay waits, when it is stopped, for connections still open to
// end on their own, so that their last chunks are recorded.
inline constexpr std::chrono::milliseconds kRelayDrainTimeout{1000};

// The two calls the relay makes to read its sockets, as a seam: the relay
// uses the real ones, and a test puts in recorders that see in which order
// reads and acknowledgements come.
struct RelayReadCalls {
  // One read(2) of at most size bytes.
  std::function<ssize_t(int fd, char* data, size_t size)> receive;
  // Has the kernel acknowledge at once what arrives next, rather than after
  // its delayed-acknowledgement timer.
  std::function<void(int fd)> acknowledge_at_once;
};

// The calls on a real socket.
RelayReadCalls SocketReadCalls();

class Relay {
 public:
  // Listens and starts relaying to target. Null, with the reason in *error,
  // when the listening socket can't be made.
  static std::unique_ptr<Relay> Start(const sockaddr_in& target, std::string* error,
                                      RelayReadCalls calls = SocketReadCalls());
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  uint16_t port() const {
    return port_;
  }

  // Connections accepted from now on belong to case `index`; their chunks'
  // offsets count from now.
  void BeginCase(int index);

  // Stops accepting, lets open connections end (kRelayDrainTimeout at most)
  // and stops the thread. Called by the destructor too.
  void Stop();

  // The chunks of the connections that belong to case `index`, in the order
  // they went across.
  Transcript TranscriptOf(int index);

 private:
  Relay(pi::UniqueFd listener, pi::UniqueFd wake, uint16_t port, const sockaddr_in& target,
        RelayReadCalls calls);
  void Run(std::stop_token stop);
  void Record(int case_index, Chunk chunk);

  pi::UniqueFd listener_;
  pi::UniqueFd wake_;  // eventfd that wakes the loop for Stop
  uint16_t port_;
  sockaddr_in target_;
  RelayReadCalls calls_;
  std::atomic<int> case_index_{0};
  std::atomic<int64_t> case_origin_ns_{0};

  struct CaseLog {
    Transcript chunks;
    size_t bytes = 0;
    size_t dropped_bytes = 0;
  };
  std::mutex mutex_;
  std::map<int, CaseLog> logs_;
  std::jthread thread_;
};

}  // namespace pisuite
