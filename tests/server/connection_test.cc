// One connection's dialogue over a socket pair, its reads watched through
// the seam of its read calls: the acknowledgement is asked for before every
// read of an unfinished message, and nothing more is read while a reply
// cannot be written.
#include "connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "lang/definition.h"
#include "protocol.h"
#include "test_support.h"

namespace piserver::testing {
namespace {

// What the connection asked of its socket, in order: an acknowledgement, or
// a read with the bytes it got (0 for none, as when nothing was there).
struct Event {
  bool acknowledge;
  std::size_t bytes;
  std::size_t received_before;  // bytes read before this event
};

// Read calls that pass to the socket and keep a record.
class Recorder {
 public:
  ReadCalls Calls() {
    return {.receive =
                [this](int fd, char* data, std::size_t size) {
                  ssize_t n = ::recv(fd, data, size, 0);
                  std::lock_guard lock(mutex_);
                  const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
                  events_.push_back({false, got, received_});
                  received_ += got;
                  changed_.notify_all();
                  return n;
                },
            .acknowledge_at_once =
                [this](int) {
                  std::lock_guard lock(mutex_);
                  events_.push_back({true, 0, received_});
                }};
  }

  // Waits (up to kWait) until bytes in all have been read.
  bool WaitForReceived(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return received_ >= bytes; });
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::size_t received_ = 0;
};

// What a connection needs of the server, with version 1 stored as a
// constant, and a connection served on a thread of its own over one end of
// a socket pair; the test holds the other end.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(stop_.Open(&error)) << error;
    std::shared_ptr<const pilang::Program> program;
    ASSERT_TRUE(pilang::Compile("double pi(int N) { return 3.5; }", &program, &error)) << error;
    store_.Insert(1, program);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    server_end_.Reset(fds[0]);
    client_end_.Reset(fds[1]);
  }

  void TearDown() override {
    Finish();
  }

  void Serve() {
    ended_ = served_.get_future();
    thread_ = std::thread([this] {
      Connection connection(context_, server_end_.get(), peer_, recorder_.Calls());
      connection.Serve();
      served_.set_value();
    });
  }

  // True when the connection ends within timeout; it is stopped otherwise.
  bool EndsWithin(std::chrono::milliseconds timeout) {
    const bool ended = ended_.wait_for(timeout) == std::future_status::ready;
    Finish();
    return ended;
  }

  void Finish() {
    if (thread_.joinable()) {
      stop_.Raise();
      thread_.join();
    }
  }

  // Writes all of text to the client's end, waiting for room (bounded).
  bool Write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::send(client_end_.get(), text.data(), text.size(), MSG_NOSIGNAL);
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{client_end_.get(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(kWait.count())) != 1) {
          return false;
        }
      } else {
        return false;
      }
    }
    return true;
  }

  std::string Read() {
    pollfd p{client_end_.get(), POLLIN, 0};
    std::string reply;
    while (!reply.ends_with("#@#ENDRESULT") && !reply.ends_with("#@#ENDERROR") &&
           !reply.ends_with("#@#ENDDEFINEFUNCTION") &&
           ::poll(&p, 1, static_cast<int>(kWait.count())) == 1) {
      char buffer[512];
      ssize_t n = ::recv(client_end_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
  }

  Options options_;
  Log log_{false};
  DefinitionStore store_;
  CompileGate gate_{1};
  PendingBudget pending_{options_.max_pending_bytes};
  StopSignal stop_;
  ConnectionContext context_{options_, log_, store_, gate_, pending_, stop_};
  const std::string peer_;
  Recorder recorder_;
  UniqueFd server_end_;
  UniqueFd client_end_;
  std::promise<void> served_;
  std::future<void> ended_;
  std::thread thread_;
};

// An upload written in three pieces, each read on its own: before every read
// while the message is unfinished the acknowledgement is asked for, and at
// no other time.
TEST_F(ConnectionTest, AcknowledgesEachPieceOfAnUnfinishedMessage) {
  Serve();
  const std::string request = Compute(2, 1);
  ASSERT_TRUE(Write(request));
  ASSERT_EQ(Read(), protocol::DefinitionRequestReply(2));
  const std::string pieces[] = {std::string(protocol::kDefinitionHead),
                                "double pi(int N) { return 2.5; }",
                                std::string(protocol::kDefinitionTail)};
  std::size_t sent = request.size();
  for (const std::string& piece : pieces) {
    ASSERT_TRUE(Write(piece));
    sent += piece.size();
    ASSERT_TRUE(recorder_.WaitForReceived(sent));
  }
  EXPECT_EQ(Read(), ResultFor(2.5));
  client_end_.Reset();
  ASSERT_TRUE(EndsWithin(kWait));

  const std::size_t upload_from = request.size();
  const std::size_t upload_to = sent;
  const std::vector<Event> events = recorder_.events();
  int piece_reads = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const bool unfinished = e.received_before > upload_from && e.received_before < upload_to;
    if (e.acknowledge) {
      EXPECT_TRUE(unfinished) << "acknowledgement asked for at byte " << e.received_before;
      ASSERT_LT(i + 1, events.size());
      EXPECT_FALSE(events[i + 1].acknowledge) << "event " << i;
      continue;
    }
    if (unfinished) {
      EXPECT_TRUE(i > 0 && events[i - 1].acknowledge)
          << "read at byte " << e.received_before << " without the acknowledgement first";
      piece_reads += e.bytes > 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(piece_reads, 2);  // the body and the tail
}

// A client that writes requests and reads no reply: once a reply cannot be
// written, nothing more is read, so the client soon cannot write either; the
// connection ends after the idle time.
TEST_F(ConnectionTest, ReadsNothingWhileAReplyIsUnsent) {
  options_.max_messages = 0;
  options_.idle_timeout_seconds = 1;
  const int small = 4096;
  ASSERT_EQ(::setsockopt(server_end_.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(client_end_.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Serve();
  constexpr std::size_t kOffered = std::size_t{4} << 20;
  const std::string request = Compute(1, 1);
  std::size_t written = 0;
  while (written < kOffered) {
    const std::size_t at = written % request.size();  // a write may take part of one
    ssize_t n = ::send(client_end_.get(), request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
    // No room: wait a little for the connection to read more.
    pollfd p{client_end_.get(), POLLOUT, 0};
    if (::poll(&p, 1, 300) != 1) {
      break;
    }
  }
  EXPECT_LT(written, kOffered / 8);
  EXPECT_TRUE(EndsWithin(kWait));
  EXPECT_LE(recorder_.received(), written);
}

}  // namespace
}  // namespace piserver::testing
