// The client against the reference server, as `make run` pairs them: every
// test of the client once, from examples/full-suite.txt, with the exact text
// of both output streams and the exit statuses of both programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/child.h"
#include "support/files.h"
#include "support/server_process.h"

namespace {

// Bound of every wait of this test.
constexpr std::chrono::milliseconds kDeadline{20000};

TEST(FullSuite, EveryVerdictIsValidAndBothStreamsAreExact) {
  const std::string root = SOURCE_DIR;
  std::string error;
  auto server = pitest::ServerProcess::StartPiserver({"--quiet"}, kDeadline, &error);
  ASSERT_NE(server, nullptr) << error;

  pitest::ChildOptions options;
  options.dir = root + "/functions";
  options.input_file = root + "/examples/full-suite.txt";
  pitest::ChildResult client = pitest::RunChild(
      {PICLIENT_PATH, "127.0.0.1", std::to_string(server->port())}, options, kDeadline);
  EXPECT_EQ(client.error, "");
  EXPECT_FALSE(client.timed_out) << "the client did not finish in time";
  EXPECT_EQ(client.status, 0);
  EXPECT_EQ(client.out, pitest::ReadFile(root + "/tests/e2e/full-suite.stdout"));
  EXPECT_EQ(client.err, pitest::ReadFile(root + "/tests/e2e/full-suite.stderr"));
  EXPECT_EQ(client.out.find("INVALID"), std::string::npos);
  EXPECT_EQ(client.err.find("INVALID"), std::string::npos);

  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitExit(kDeadline), 0);
}

}  // namespace
