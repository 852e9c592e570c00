/*
 * Plays a scripted TCP server on a loopback port, on a thread of its own, serving connections one
 * after another. Play accepts, Serve reads and calls the script's callbacks, and Perform carries
 * out the actions they return. mutex_ guards the stop flags and the connection count; Finish reads
 * the faults only after joining the thread. Finish lets connections already made run to their end,
 * while the destructor cuts them short.
 */
#include "support/fake_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/write_all.h"
#include "support/deadline.h"
#include "support/net.h"

namespace pitest {
namespace {

// How often the fake looks whether it is to stop while it waits.
constexpr std::chrono::milliseconds kLook{20};
// Bytes of one read.
constexpr std::size_t kReadBytes = 65536;

// Resets fd's connection as it closes.
void ResetOnClose(int fd) {
  // Lingering switched on with a time of zero makes close drop unsent data and send a reset
  // instead of a normal end.
  linger hard = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// The first whole message of pending (up to and including the earliest end
// tag), taken out of it; nullopt when none is whole yet.
std::optional<std::string> TakeMessage(std::string& pending,
                                       const std::vector<std::string_view>& tags) {
  // npos is the largest value, so it serves as "none yet" for min. With tags ";" and "|" and
  // pending "ab;cd|" the ends are 3 and 6: "ab;" is taken and "cd|" stays for the next call.
  std::size_t end = std::string::npos;
  for (std::string_view tag : tags) {
    std::size_t at = pending.find(tag);
    if (at != std::string::npos) {
      end = std::min(end, at + tag.size());
    }
  }
  if (end == std::string::npos) {
    return std::nullopt;
  }
  std::string message = pending.substr(0, end);
  pending.erase(0, end);
  return message;
}

}  // namespace

FakeAction Send(std::string bytes) {
  return {FakeAction::Kind::kSend, std::move(bytes), {}};
}
FakeAction Pause(std::chrono::milliseconds pause) {
  return {FakeAction::Kind::kPause, "", pause};
}
FakeAction Close() {
  return {FakeAction::Kind::kClose, "", {}};
}
FakeAction HalfClose() {
  return {FakeAction::Kind::kHalfClose, "", {}};
}
FakeAction Reset() {
  return {FakeAction::Kind::kReset, "", {}};
}
FakeAction Ignore() {
  return {FakeAction::Kind::kIgnore, "", {}};
}

FakeActions Pieces(std::string_view bytes, std::initializer_list<std::size_t> sizes,
                   std::chrono::milliseconds pause) {
  // Bytes beyond the given sizes go out as one last piece: "abcdef" with sizes 2 and 3 gives "ab",
  // pause, "cde", pause, "f". With 2 and 4 the bytes run out, and the trailing pause is dropped.
  FakeActions actions;
  for (std::size_t size : sizes) {
    if (bytes.empty()) {
      break;
    }
    actions.push_back(Send(std::string(bytes.substr(0, size))));
    actions.push_back(Pause(pause));
    bytes.remove_prefix(std::min(size, bytes.size()));
  }
  if (!bytes.empty()) {
    actions.push_back(Send(std::string(bytes)));
  } else if (!actions.empty()) {
    actions.pop_back();  // no pause after the last piece
  }
  return actions;
}

void FakeConnection::Fault(const std::string& what) const {
  faults->push_back("connection " + std::to_string(number) + ": " + what);
}

FakeServer::FakeServer(FakeScript script) : script_(std::move(script)) {
  // The socket listens before the thread starts, so clients can connect while the thread is still
  // coming up.
  listener_ = ListenLoopback(&port_, 16);
  thread_ = std::thread([this] { Play(); });
}

FakeServer::~FakeServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Play and Serve look at this between waits of at most kLook, but a Pause under way is slept
    // to its end.
    stopping_ = true;
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::vector<std::string> FakeServer::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Serve does not look at this flag, so the join waits until the client closes, the script ends
    // the connection or the idle time runs out.
    finishing_ = true;
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  return faults_;
}

int FakeServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

bool FakeServer::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void FakeServer::Play() {
  for (;;) {
    bool finishing = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        return;
      }
      finishing = finishing_;
    }
    // Once finishing, only the connections already made are served.
    pi::UniqueFd fd = AcceptWithin(listener_.get(), finishing ? Clock::now() : After(kLook));
    if (!fd) {
      if (finishing) {
        return;
      }
      continue;
    }
    int number = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      number = ++accepted_;
    }
    Serve(std::move(fd), number);
  }
}

bool FakeServer::Perform(int fd, FakeConnection& connection, const FakeActions& actions,
                         bool* ignoring) {
  // False means the connection is over and on_end, if set, has been told, so Serve returns without
  // calling it again. Actions listed after a close or reset are not reached.
  for (const FakeAction& action : actions) {
    switch (action.kind) {
      case FakeAction::Kind::kSend:
        pi::WriteAll(fd, action.bytes);  // a failed send shows in the next read
        break;
      case FakeAction::Kind::kPause:
        std::this_thread::sleep_for(action.pause);
        break;
      case FakeAction::Kind::kHalfClose:
        ::shutdown(fd, SHUT_WR);
        break;
      case FakeAction::Kind::kReset:
        ResetOnClose(fd);
        [[fallthrough]];
      case FakeAction::Kind::kClose:
        if (script_.on_end) {
          script_.on_end(connection, FakeEnd::kByScript);
        }
        return false;
      case FakeAction::Kind::kIgnore:
        *ignoring = true;
        break;
    }
  }
  return true;
}

void FakeServer::Serve(pi::UniqueFd fd, int number) {
  // Each send goes out at once, so that pieces with a pause between them
  // arrive as pieces rather than waiting for the peer's acknowledgement.
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  FakeConnection connection;
  connection.number = number;
  connection.faults = &faults_;
  bool ignoring = false;
  auto end = [&](FakeEnd how) {
    if (script_.on_end) {
      script_.on_end(connection, how);
    }
  };
  if (script_.on_connect &&
      !Perform(fd.get(), connection, script_.on_connect(connection), &ignoring)) {
    return;
  }
  auto idle_deadline = After(script_.idle);
  for (;;) {
    if (Stopping()) {
      end(FakeEnd::kStopped);
      return;
    }
    // Waits in steps of kLook at most, so an empty wait is a timeout only when the idle deadline
    // itself has passed.
    if (!WaitReadable(fd.get(), std::min(idle_deadline, After(kLook)))) {
      if (Clock::now() >= idle_deadline) {
        end(FakeEnd::kTimedOut);
        return;
      }
      continue;
    }
    char buffer[kReadBytes];
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      end(got == 0 ? FakeEnd::kClientClosed : FakeEnd::kClientReset);
      return;
    }
    // Ignored bytes renew the idle time too. It is renewed before the callbacks, so pauses in
    // their replies count toward it.
    idle_deadline = After(script_.idle);
    if (ignoring) {
      continue;
    }
    std::string_view read(buffer, static_cast<std::size_t>(got));
    connection.pending.append(read);
    if (script_.on_read &&
        !Perform(fd.get(), connection, script_.on_read(connection, read), &ignoring)) {
      return;
    }
    // One read may hold several messages or part of one; the part stays in pending until later
    // reads complete it. An Ignore among the actions stops the loop and leaves the rest unhandled.
    while (script_.on_message && !ignoring) {
      std::optional<std::string> message = TakeMessage(connection.pending, script_.end_tags);
      if (!message) {
        break;
      }
      if (!Perform(fd.get(), connection, script_.on_message(connection, *message), &ignoring)) {
        return;
      }
    }
  }
}

}  // namespace pitest
