// A fake server on 127.0.0.1, at a port the kernel picks, played by a
// script: each test says how it answers (replies, pieces, pauses, closes,
// resets, silence) and what it notes as a fault, as data or as a short
// function over the bytes it got. It serves one connection at a time, on a
// thread of its own, as the client makes them; every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace pitest {

// One thing the fake does on a connection, in the order given.
struct FakeAction {
  enum class Kind {
    kSend,       // writes bytes in full
    kPause,      // waits pause, reading nothing
    kClose,      // closes the connection; on_end hears kByScript, nothing after
    kHalfClose,  // ends its sending side and goes on reading
    kReset,      // resets the connection (SO_LINGER with time 0), as kClose
    kIgnore,     // from now on reads and drops what comes, answering nothing
  };
  Kind kind = Kind::kSend;
  std::string bytes;
  std::chrono::milliseconds pause{0};
};
using FakeActions = std::vector<FakeAction>;

FakeAction Send(std::string bytes);
FakeAction Pause(std::chrono::milliseconds pause);
FakeAction Close();
FakeAction HalfClose();
FakeAction Reset();
FakeAction Ignore();
// bytes in pieces of the given sizes (the last piece takes the rest), a
// pause between two pieces.
FakeActions Pieces(std::string_view bytes, std::initializer_list<std::size_t> sizes,
                   std::chrono::milliseconds pause);

// How a connection ended for the fake.
enum class FakeEnd {
  kClientClosed,  // the client closed its side
  kClientReset,   // a read failed (the client reset the connection)
  kByScript,      // a kClose or kReset of the script
  kTimedOut,      // nothing came for the script's idle bound
  kStopped,       // the fake was stopped while the connection was open
};

// What the script sees of one connection.
struct FakeConnection {
  int number = 0;       // 1, 2, ... in the order the fake accepted them
  std::string pending;  // bytes read and not yet taken as a message
  std::vector<std::string>* faults = nullptr;

  // Notes a fault, with the connection's number; FakeServer::Finish gives
  // them all.
  void Fault(const std::string& what) const;
};

// The end tags of the client's two messages, where on_message cuts.
inline constexpr std::string_view kClientEndTags[] = {"#@#ENDCOMPUTE", "#@#ENDFUNCTIONDEFINITION"};

// A script: any of its parts may be left empty. State that outlives a
// connection (versions stored, say) lives in what the functions capture.
struct FakeScript {
  // When a connection is accepted.
  std::function<FakeActions(FakeConnection&)> on_connect;
  // After each read, with the bytes it gave (already added to pending).
  std::function<FakeActions(FakeConnection&, std::string_view read)> on_read;
  // After each read, for each whole message in pending: the bytes up to and
  // including the first end tag of end_tags, taken out of pending.
  std::function<FakeActions(FakeConnection&, const std::string& message)> on_message;
  std::vector<std::string_view> end_tags{std::begin(kClientEndTags), std::end(kClientEndTags)};
  // When the connection ends, with what is left in pending.
  std::function<void(FakeConnection&, FakeEnd)> on_end;
  // How long the fake waits for the client's next bytes before it ends the
  // connection (kTimedOut).
  std::chrono::milliseconds idle{5000};
};

class FakeServer {
 public:
  explicit FakeServer(FakeScript script);
  ~FakeServer();  // stops at once
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const {
    return port_;
  }

  // Serves the connections already made (the client has ended, say) to
  // their end, stops, and gives the faults noted, in order.
  std::vector<std::string> Finish();

  // Connections accepted so far.
  int connections() const;

 private:
  void Play();
  void Serve(pi::UniqueFd fd, int number);
  // Does actions; false once the connection is gone (closed or reset).
  bool Perform(int fd, FakeConnection& connection, const FakeActions& actions, bool* ignoring);
  bool Stopping() const;

  FakeScript script_;
  pi::UniqueFd listener_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool finishing_ = false;  // serve what is pending, then stop
  bool stopping_ = false;   // stop at once
  int accepted_ = 0;
  std::vector<std::string> faults_;  // written by the thread, read after it ends
  std::thread thread_;
};

}  // namespace pitest
