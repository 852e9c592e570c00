// Many clients at once against the real piserver process.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"
#include "test_support.h"

namespace piserver::testing {
namespace {

// Uploads text as version over a connection of its own.
void Define(uint16_t port, int version, const std::string& text, const std::string& result) {
  UniqueFd fd = Connect(port);
  ASSERT_TRUE(fd);
  ASSERT_EQ(Ask(fd.get(), Compute(version, 1000)), protocol::DefinitionRequestReply(version));
  ASSERT_EQ(Ask(fd.get(), Upload(text)), result);
}

// 200 clients connected at the same moment, each asking for a held version or
// uploading one of its own, all get the right answer.
TEST(ConcurrencyTest, TwoHundredClientsAtOnce) {
  auto server = StartServer({"--quiet"});
  ASSERT_TRUE(server);
  const std::string pi0 = DefinitionFile(0);
  const std::string pi1 = DefinitionFile(1);
  const std::string pi0_result = ResultFor(NativePi0(1000));
  const std::string pi1_result = ResultFor(NativePi1(1000));
  Define(server->port(), 0, pi0, pi0_result);
  Define(server->port(), 1, pi1, pi1_result);

  constexpr int kClients = 200;
  std::vector<std::string> failures(kClients);
  std::barrier start(kClients);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        UniqueFd fd = Connect(server->port());
        start.arrive_and_wait();
        if (!fd) {
          failures[i] = "no connection";
          return;
        }
        const std::string& result = i % 2 ? pi1_result : pi0_result;
        std::string got;
        if (i % 4 < 2) {
          got = Ask(fd.get(), Compute(i % 2, 1000));
        } else {
          // A version of its own: definition request, then upload.
          const int version = 1000 + i;
          got = Ask(fd.get(), Compute(version, 1000));
          if (got != protocol::DefinitionRequestReply(version)) {
            failures[i] = "got " + got;
            return;
          }
          got = Ask(fd.get(), Upload(i % 2 ? pi1 : pi0));
        }
        if (got != result) {
          failures[i] = "got " + got;
        }
      });
    }
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(failures[i], "") << "client " << i;
  }
}

// A client stalled in the middle of a message, one uploading a byte at a time
// and one whose evaluation runs on and on do not hold up the others: each of
// them is answered within the bound of one wait, far below the idle timeout.
TEST(ConcurrencyTest, SlowClientsDelayNoOne) {
  auto server = StartServer({"--idle-timeout", "60", "--step-limit", "1000000000000000"});
  ASSERT_TRUE(server);
  const std::string pi1_result = ResultFor(NativePi1(1000));
  Define(server->port(), 1, DefinitionFile(1), pi1_result);

  UniqueFd stalled = Connect(server->port());
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(SendText(stalled.get(), Compute(1, 1000).substr(0, 15)));

  UniqueFd running = Connect(server->port());
  ASSERT_TRUE(running);
  ASSERT_EQ(Ask(running.get(), Compute(2, 1)), protocol::DefinitionRequestReply(2));
  ASSERT_TRUE(SendText(running.get(), Upload(kEndlessDefinition)));

  UniqueFd slow = Connect(server->port());
  ASSERT_TRUE(slow);
  ASSERT_EQ(Ask(slow.get(), Compute(3, 1000)), protocol::DefinitionRequestReply(3));
  const std::string upload = Upload(DefinitionFile(1));
  ASSERT_TRUE(SendText(slow.get(), upload.substr(0, upload.size() / 2)));

  for (int i = 0; i < 10; ++i) {
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    EXPECT_EQ(Ask(fd.get(), Compute(1, 1000)), pi1_result);
  }
  // The slow upload and the stalled request still complete.
  EXPECT_EQ(Ask(slow.get(), upload.substr(upload.size() / 2)), pi1_result);
  EXPECT_EQ(Ask(stalled.get(), Compute(1, 1000).substr(15)), pi1_result);
}

// Two clients that both got the definition request for one version upload
// different definitions at the same moment: exactly one definition is
// stored, and both replies and every later request give its result.
TEST(ConcurrencyTest, SameVersionUploadedTwiceAtOnce) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const std::string texts[2] = {DefinitionFile(0), DefinitionFile(1)};
  const std::string results[2] = {ResultFor(NativePi0(1000)), ResultFor(NativePi1(1000))};
  UniqueFd fds[2] = {Connect(server->port()), Connect(server->port())};
  ASSERT_TRUE(fds[0] && fds[1]);
  for (const UniqueFd& fd : fds) {
    ASSERT_EQ(Ask(fd.get(), Compute(7, 1000)), protocol::DefinitionRequestReply(7));
  }
  std::string got[2];
  std::barrier start(2);
  {
    std::vector<std::jthread> uploads;
    for (int i = 0; i < 2; ++i) {
      uploads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = Ask(fds[i].get(), Upload(texts[i]));
      });
    }
  }
  EXPECT_TRUE(got[0] == results[0] || got[0] == results[1]) << got[0];
  EXPECT_EQ(got[1], got[0]);
  for (int i = 0; i < 3; ++i) {
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    EXPECT_EQ(Ask(fd.get(), Compute(7, 1000)), got[0]) << "later request " << i;
  }
  // The log is written by a thread of its own, after the replies: wait for
  // the loser's line.
  const std::string_view held_line =
      ") not stored, another connection stored it first; answered with the stored definition";
  EXPECT_TRUE(LogShows(*server, held_line));
  const std::string log = server->Log();
  auto count = [&log](std::string_view text) {
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(") stored, compute pi 7"), 1) << log;
  EXPECT_EQ(count(held_line), 1) << log;
}

}  // namespace
}  // namespace piserver::testing
