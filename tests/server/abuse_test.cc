// The real piserver under hostile load: slow drip, a log nobody reads, too
// little memory, too few descriptors, a small stack, and second signals.
// Each test starts the server itself, with its limits set in the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"
#include "support/child.h"
#include "support/server_process.h"
#include "test_support.h"

namespace piserver::testing {
namespace {

using pitest::Clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Settings of a server start: one resource limit set in the child.
pitest::ChildOptions Limited(int resource, rlim_t soft, rlim_t hard) {
  pitest::ChildOptions options;
  options.limit = pitest::ResourceLimit{resource, soft, hard};
  return options;
}

// Settings of a server start: standard error on the test's descriptor.
pitest::ChildOptions ErrorsTo(int fd) {
  pitest::ChildOptions options;
  options.err_fd = fd;
  return options;
}

// Stores version 1 as a constant definition on a fresh connection.
void StoreVersionOne(uint16_t port) {
  pi::UniqueFd fd = Connect(port);
  ASSERT_TRUE(fd);
  ASSERT_EQ(Ask(fd.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  ASSERT_EQ(Ask(fd.get(), Upload("double pi(int N) { return 3.5; }")), ResultFor(3.5));
}

// 256 connections take every place and keep it with a byte now and then: a
// blank between messages, or one more byte of a message that never ends.
// Within the bounds (1 s idle, 1 s per message) the server closes them all,
// and a fresh client is served.
TEST(AbuseTest, SlowDripHoldsNoPlace) {
  constexpr int kDrippers = 256;
  auto server = StartServer({"--max-clients", std::to_string(kDrippers), "--idle-timeout", "1",
                             "--message-timeout", "1"});
  ASSERT_NE(server, nullptr);
  std::vector<pi::UniqueFd> drippers;
  for (int i = 0; i < kDrippers; ++i) {
    drippers.push_back(Connect(server->port()));
    ASSERT_TRUE(drippers.back()) << "connection " << i;
  }
  {
    // Every place is taken (the last connection may still be on its way in).
    std::string reply;
    for (int attempt = 0; attempt < 50 && reply != protocol::kServerBusyReply; ++attempt) {
      pi::UniqueFd fresh = Connect(server->port());
      ASSERT_TRUE(fresh);
      reply = ReceiveReply(fresh.get());
    }
    EXPECT_EQ(reply, protocol::kServerBusyReply);
  }
  const std::string message = Compute(1, 1);
  std::vector<bool> closed(kDrippers, false);
  int open = kDrippers;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(6);
  for (int round = 0; open > 0 && Clock::now() < deadline; ++round) {
    for (int i = 0; i < kDrippers; ++i) {
      if (closed[i]) {
        continue;
      }
      char sink[64];
      ssize_t n = ::recv(drippers[i].get(), sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed[i] = true;
        --open;
        continue;
      }
      // Even connections send blanks, odd ones a message a byte at a time.
      const char c = i % 2 == 0 ? ' ' : message[static_cast<std::size_t>(round) % 20];
      ::send(drippers[i].get(), &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(open, 0) << "connections still open after 6 s";
  pi::UniqueFd fresh = Connect(server->port());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(Ask(fresh.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  EXPECT_TRUE(LogShows(*server, "silent for 1 s, closing")) << server->Log();
  EXPECT_TRUE(LogShows(*server, "message not whole within 1 s of its first byte, closing"))
      << server->Log();
}

// Standard error on a pipe that nobody reads: every request is answered,
// and SIGTERM ends the server within a second though the log is stuck.
TEST(AbuseTest, LogNobodyReads) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  pi::UniqueFd read_end(pipe_fds[0]);
  pi::UniqueFd write_end(pipe_fds[1]);
  auto server = StartServer({}, ErrorsTo(write_end.get()));
  ASSERT_NE(server, nullptr);
  write_end.Reset();
  StoreVersionOne(server->port());
  constexpr int kRequests = 2000;
  constexpr int kConnections = 4;
  int answered = 0;
  for (int c = 0; c < kConnections; ++c) {
    pi::UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    for (int i = 0; i < kRequests / kConnections; ++i) {
      if (Ask(fd.get(), Compute(1, i)) == ResultFor(3.5)) {
        ++answered;
      }
    }
  }
  EXPECT_EQ(answered, kRequests);
  const auto signalled = Clock::now();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitExit(std::chrono::milliseconds(1000)), 0);
  EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(1000));
}

// A second stop signal while the server shuts down ends it at once with
// status 1. A log that nobody reads holds the end up for its flush bound,
// long enough for the second signal to come while the first is handled.
TEST(AbuseTest, SecondSignalEndsAtOnce) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  pi::UniqueFd read_end(pipe_fds[0]);
  pi::UniqueFd write_end(pipe_fds[1]);
  ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'f');
  while (::write(write_end.get(), filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, 0), 0);
  auto server = StartServer({}, ErrorsTo(write_end.get()));
  ASSERT_NE(server, nullptr);
  server->Signal(SIGTERM);
  server->Signal(SIGINT);
  EXPECT_EQ(server->WaitExit(kWait), 1);
}

// 100 uploads of 1 MiB at once under a 256 MiB address-space limit, with the
// budget of unfinished messages set beyond it so that memory really runs
// short: the server stays up, answers every connection or refuses it with
// Server busy, keeps its versions and serves a later client.
TEST(AbuseTest, FloodUnderAddressSpaceLimit) {
  if (kSanitized) {
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  }
  constexpr rlim_t kAddressSpace = rlim_t{1} << 28;
  auto server = StartServer({"--max-pending-bytes", std::to_string(uint64_t{4} << 30)},
                            Limited(RLIMIT_AS, kAddressSpace, kAddressSpace));
  ASSERT_NE(server, nullptr);
  StoreVersionOne(server->port());
  const std::string upload =
      Upload("double pi(int N) { return 2.5; }\n/*" + std::string((1 << 20) - 128, 'x') + "*/");
  constexpr int kUploads = 100;
  std::vector<std::string> replies(kUploads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kUploads; ++i) {
      threads.emplace_back([&, i] {
        pi::UniqueFd fd = Connect(server->port());
        if (!fd) {
          return;
        }
        std::string reply = Ask(fd.get(), Compute(2 + i, 1));
        if (reply == protocol::DefinitionRequestReply(2 + i)) {
          reply = Ask(fd.get(), upload);
        }
        replies[i] = reply;
      });
    }
  }
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_TRUE(replies[i] == ResultFor(2.5) || replies[i] == protocol::kServerBusyReply ||
                replies[i].empty())
        << "upload " << i << ": " << replies[i].substr(0, 80);
  }
  ASSERT_TRUE(server->Running()) << server->Log().substr(0, 2000);
  pi::UniqueFd later = Connect(server->port());
  ASSERT_TRUE(later);
  EXPECT_EQ(Ask(later.get(), Compute(1, 7)), ResultFor(3.5));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitExit(kWait), 0);
}

// An open-file limit below --max-clients: the soft limit is raised to the
// hard one; where the hard one is too low, fewer clients are served, one
// line says so, and the client beyond them is answered Server busy.
TEST(AbuseTest, DescriptorLimit) {
  {
    auto server = StartServer({"--max-clients", "40"}, Limited(RLIMIT_NOFILE, 24, 4096));
    ASSERT_NE(server, nullptr);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitExit(kWait), 0);
    EXPECT_EQ(server->Log().find("open-file limit"), std::string::npos) << server->Log();
  }
  auto server = StartServer({"--max-clients", "40"}, Limited(RLIMIT_NOFILE, 24, 24));
  ASSERT_NE(server, nullptr);
  std::vector<pi::UniqueFd> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(Connect(server->port()));
    ASSERT_TRUE(held.back());
    ASSERT_EQ(Ask(held.back().get(), Compute(1, 1)), protocol::DefinitionRequestReply(1)) << i;
  }
  pi::UniqueFd beyond = Connect(server->port());
  ASSERT_TRUE(beyond);
  EXPECT_EQ(ReceiveReply(beyond.get()), protocol::kServerBusyReply);
  EXPECT_TRUE(LogShows(
      *server, "open-file limit 24 (hard 24) holds 8 connections, not 40: serving 8 at once"))
      << server->Log();
}

// Under a 128 KiB stack limit the deepest definitions the language allows
// are answered, not a crash: connection threads have a stack of their own.
TEST(AbuseTest, SmallStackLimit) {
  constexpr rlim_t kStack = 128 * 1024;
  auto server = StartServer({}, Limited(RLIMIT_STACK, kStack, RLIM_INFINITY));
  ASSERT_NE(server, nullptr);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"198 parentheses",
       "double pi(int N) { return " + std::string(198, '(') + "1" + std::string(198, ')') + "; }"},
      {"999 unary minus", "double pi(int N) { return " + std::string(999, '-') + "1; }"},
      {"2000 parentheses", "double pi(int N) { return " + std::string(2000, '(') + "1" +
                               std::string(2000, ')') + "; }"},
  };
  int version = 1;
  for (const auto& [name, text] : rows) {
    pi::UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd) << name;
    ASSERT_EQ(Ask(fd.get(), Compute(version, 1)), protocol::DefinitionRequestReply(version))
        << name;
    const std::string reply = Ask(fd.get(), Upload(text));
    EXPECT_TRUE(reply.starts_with("#@#RESULT ") || reply == protocol::kInvalidDefinitionReply)
        << name << ": " << reply;
    ++version;
  }
  EXPECT_TRUE(server->Running());
}

// --max-per-peer: connections from one address beyond it are answered
// Server busy; a place is free again once one closes.
TEST(AbuseTest, PerPeerLimit) {
  auto server = StartServer({"--max-per-peer", "2"});
  ASSERT_NE(server, nullptr);
  pi::UniqueFd first = Connect(server->port());
  pi::UniqueFd second = Connect(server->port());
  ASSERT_TRUE(first && second);
  ASSERT_EQ(Ask(first.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  ASSERT_EQ(Ask(second.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  pi::UniqueFd third = Connect(server->port());
  ASSERT_TRUE(third);
  EXPECT_EQ(ReceiveReply(third.get()), protocol::kServerBusyReply);
  first.Reset();
  std::string reply;
  for (int attempt = 0; attempt < 100 && reply != protocol::DefinitionRequestReply(1); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pi::UniqueFd again = Connect(server->port());
    ASSERT_TRUE(again);
    reply = Ask(again.get(), Compute(1, 1));
  }
  EXPECT_EQ(reply, protocol::DefinitionRequestReply(1));
}

// The budget of unfinished messages: of two connections that each hold
// 900 unfinished bytes under a 1500-byte budget, one is answered Server
// busy and closed; the other's message is answered when it ends.
TEST(AbuseTest, PendingBudget) {
  auto server = StartServer({"--max-message", "1000", "--max-pending-bytes", "1500"});
  ASSERT_NE(server, nullptr);
  const std::string head(900, 'x');
  pi::UniqueFd fds[2] = {Connect(server->port()), Connect(server->port())};
  ASSERT_TRUE(fds[0] && fds[1]);
  ASSERT_TRUE(SendText(fds[0].get(), head));
  ASSERT_TRUE(SendText(fds[1].get(), head));
  pollfd p[2] = {{fds[0].get(), POLLIN, 0}, {fds[1].get(), POLLIN, 0}};
  ASSERT_EQ(::poll(p, 2, static_cast<int>(kWait.count())), 1);
  const int refused = p[0].revents != 0 ? 0 : 1;
  EXPECT_EQ(ReceiveReply(fds[refused].get()), protocol::kServerBusyReply);
  EXPECT_TRUE(ClosedByServer(fds[refused].get()));
  EXPECT_EQ(Ask(fds[1 - refused].get(), "#@#ENDCOMPUTE"), protocol::kInvalidRequestReply);
}

}  // namespace
}  // namespace piserver::testing
