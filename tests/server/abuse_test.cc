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
#include "support/proc.h"
#include "support/server_process.h"
#include "test_support.h"

namespace piserver::testing {
namespace {

using pitest::Clock;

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
  UniqueFd fd = Connect(port);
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
  std::vector<UniqueFd> drippers;
  for (int i = 0; i < kDrippers; ++i) {
    drippers.push_back(Connect(server->port()));
    ASSERT_TRUE(drippers.back()) << "connection " << i;
  }
  {
    // Every place is taken (the last connection may still be on its way in).
    std::string reply;
    for (int attempt = 0; attempt < 50 && reply != protocol::kServerBusyReply; ++attempt) {
      UniqueFd fresh = Connect(server->port());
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
  UniqueFd fresh = Connect(server->port());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(Ask(fresh.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  EXPECT_TRUE(LogShows(*server, "silent for 1 s, closing")) << server->Log();
  EXPECT_TRUE(LogShows(*server, "message not whole within 1 s of its first byte, closing"))
      << server->Log();
}

// Standard error on a pipe that nobody reads: every request is answered,
// and SIGTERM ends the server within a second though the log is stuck. The
// requests go 500 to a connection, so its bound on messages is lifted.
TEST(AbuseTest, LogNobodyReads) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  auto server = StartServer({"--max-messages", "0"}, ErrorsTo(write_end.get()));
  ASSERT_NE(server, nullptr);
  write_end.Reset();
  StoreVersionOne(server->port());
  constexpr int kRequests = 2000;
  constexpr int kConnections = 4;
  int answered = 0;
  for (int c = 0; c < kConnections; ++c) {
    UniqueFd fd = Connect(server->port());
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
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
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
        UniqueFd fd = Connect(server->port());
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
  UniqueFd later = Connect(server->port());
  ASSERT_TRUE(later);
  EXPECT_EQ(Ask(later.get(), Compute(1, 7)), ResultFor(3.5));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitExit(kWait), 0);
}

// Rounds of concurrent large uploads, more than the store has room for,
// under small budgets: resident memory stays within the budgets, the
// compilation slots at their peak and a margin, and once the rounds are
// over it comes down to what the store holds and the margin, though the
// uploads left many times that freed behind them.
TEST(AbuseTest, MemoryComesBackAfterFloods) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's allocator keeps what is freed for its own checks";
  }
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kStoreBudget = 16 * kMiB;
  constexpr std::size_t kPendingBudget = 8 * kMiB;
  constexpr std::size_t kTextBytes = 256 << 10;
  // A compilation takes about 18 times its text at its peak (measured); 4
  // slots, as the server has, with room to spare.
  constexpr std::size_t kCompilePeaks = 4 * 24 * kTextBytes;
  // The program, its threads' stacks in use and the allocator's own.
  constexpr std::size_t kMargin = 24 * kMiB;
  constexpr int kRounds = 3;
  constexpr int kUploads = 24;
  auto server = StartServer({"--max-store-bytes", std::to_string(kStoreBudget),
                             "--max-pending-bytes", std::to_string(kPendingBudget)});
  ASSERT_NE(server, nullptr);
  std::string text = "double pi(int N) {\n  double s = 0;\n";
  while (text.size() < kTextBytes - 64) {
    text += "  s = s + 1;\n";
  }
  text += "  return s;\n}\n";
  const std::string upload = Upload(text);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> replies(kUploads);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < kUploads; ++i) {
        threads.emplace_back([&, i] {
          const int version = 1 + round * kUploads + i;
          UniqueFd fd = Connect(server->port());
          if (fd &&
              Ask(fd.get(), Compute(version, 1)) == protocol::DefinitionRequestReply(version)) {
            replies[i] = Ask(fd.get(), upload);
          }
        });
      }
    }
    for (int i = 0; i < kUploads; ++i) {
      EXPECT_TRUE(replies[i].starts_with("#@#RESULT ") ||
                  replies[i] == protocol::kServerFullReply ||
                  replies[i] == protocol::kServerBusyReply || replies[i].empty())
          << "round " << round << ", upload " << i << ": " << replies[i].substr(0, 80);
    }
  }
  ASSERT_TRUE(server->Running());
  // The most the server has had resident at any moment.
  const std::size_t highest = pitest::PeakResidentBytes(server->pid());
  EXPECT_LE(highest, kStoreBudget + kPendingBudget + kCompilePeaks + kMargin);
  std::size_t resident = pitest::ResidentBytes(server->pid());
  for (const auto end = Clock::now() + kWait;
       resident > kStoreBudget + kMargin && Clock::now() < end;
       resident = pitest::ResidentBytes(server->pid())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(resident, kStoreBudget + kMargin) << "highest " << highest;
  EXPECT_TRUE(LogShows(*server, "not stored: it takes ")) << "the store never filled";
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
  std::vector<UniqueFd> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(Connect(server->port()));
    ASSERT_TRUE(held.back());
    ASSERT_EQ(Ask(held.back().get(), Compute(1, 1)), protocol::DefinitionRequestReply(1)) << i;
  }
  UniqueFd beyond = Connect(server->port());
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
    UniqueFd fd = Connect(server->port());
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
  UniqueFd first = Connect(server->port());
  UniqueFd second = Connect(server->port());
  ASSERT_TRUE(first && second);
  ASSERT_EQ(Ask(first.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  ASSERT_EQ(Ask(second.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  UniqueFd third = Connect(server->port());
  ASSERT_TRUE(third);
  EXPECT_EQ(ReceiveReply(third.get()), protocol::kServerBusyReply);
  first.Reset();
  std::string reply;
  for (int attempt = 0; attempt < 100 && reply != protocol::DefinitionRequestReply(1); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    UniqueFd again = Connect(server->port());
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
  UniqueFd fds[2] = {Connect(server->port()), Connect(server->port())};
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

// The server stopped (as a paused machine or swapping would hold it) past
// the idle and message timeouts while its clients' messages wait: continued,
// it reads what waited and answers every client whose message is complete,
// also one whose message began before the stop and ended during it. A client
// that sent nothing is closed as silent.
TEST(AbuseTest, StoppedPastTheTimeoutsAnswersWhatWaited) {
  constexpr int kClients = 6;
  auto server = StartServer({"--idle-timeout", "1", "--message-timeout", "1"});
  ASSERT_NE(server, nullptr);
  StoreVersionOne(server->port());
  std::vector<UniqueFd> fds;
  for (int i = 0; i < kClients; ++i) {
    fds.push_back(Connect(server->port()));
    ASSERT_TRUE(fds.back());
    // Answered, so a thread serves the connection before the stop.
    ASSERT_EQ(Ask(fds.back().get(), Compute(1, 1)), ResultFor(3.5));
  }
  const std::string request = Compute(1, 2);
  const std::size_t half = request.size() / 2;
  for (int i = 1; i < kClients; i += 2) {
    ASSERT_TRUE(SendText(fds[i].get(), request.substr(0, half)));
  }
  server->Signal(SIGSTOP);
  bool sent = true;
  for (int i = 0; i < kClients - 1; ++i) {
    sent = SendText(fds[i].get(), i % 2 == 0 ? request : request.substr(half)) && sent;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past both timeouts
  server->Signal(SIGCONT);
  EXPECT_TRUE(sent);
  for (int i = 0; i < kClients - 1; ++i) {
    EXPECT_EQ(ReceiveReply(fds[i].get()), ResultFor(3.5)) << "client " << i;
  }
  EXPECT_TRUE(ClosedByServer(fds[kClients - 1].get()));
  EXPECT_TRUE(LogShows(*server, "silent for 1 s, closing")) << server->Log();
}

// Reads from fd until the server closes it or bytes have arrived, within
// kWait.
std::string ReceiveUpTo(int fd, std::size_t bytes) {
  std::string received;
  const auto deadline = Clock::now() + kWait;
  while (received.size() < bytes && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) {
      continue;
    }
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// 1,000 compute requests in one write: by default the first 16 are
// answered, the next gets Too many messages and the connection closes, so
// one connection's work is bounded; with the bound lifted all are answered.
TEST(AbuseTest, PipelinedRequestsStopAtTheBoundOnMessages) {
  constexpr int kRequests = 1000;
  struct Case {
    std::vector<std::string> args;
    int answered;
    bool refused;
  };
  const Case cases[] = {{{}, 16, true}, {{"--max-messages", "0"}, kRequests, false}};
  for (const Case& c : cases) {
    auto server = StartServer(c.args);
    ASSERT_NE(server, nullptr);
    StoreVersionOne(server->port());
    std::string requests;
    for (int i = 0; i < kRequests; ++i) {
      requests += Compute(1, i);
    }
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(SendText(fd.get(), requests));
    std::string expected;
    for (int i = 0; i < c.answered; ++i) {
      expected += ResultFor(3.5);
    }
    if (c.refused) {
      expected += protocol::kTooManyMessagesReply;
    }
    EXPECT_EQ(ReceiveUpTo(fd.get(), expected.size() + (c.refused ? 1 : 0)), expected) << c.answered;
    if (c.refused) {
      EXPECT_TRUE(ClosedByServer(fd.get()));
      EXPECT_TRUE(LogShows(*server, "message beyond the 16 of a connection -> Too many messages"))
          << server->Log();
    }
  }
}

}  // namespace
}  // namespace piserver::testing
