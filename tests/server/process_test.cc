// The real piserver process over TCP on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
#include "protocol.h"
#include "support/deadline.h"
#include "test_support.h"

namespace piserver::testing {
namespace {

const std::string kInvalidRequest(protocol::kInvalidRequestReply);
const std::string kInvalidDefinition(protocol::kInvalidDefinitionReply);

TEST(ProcessTest, ExchangesAcrossConnections) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const std::string pi1_result = ResultFor(NativePi1(1000));
  const std::string pi0_result = ResultFor(NativePi0(1000));
  // Each inner list is one connection: what is sent and the reply due.
  const std::vector<std::vector<std::pair<std::string, std::string>>> connections = {
      {{Compute(1, 1000), protocol::DefinitionRequestReply(1)},
       {Upload(DefinitionFile(1)), pi1_result},
       {Compute(1, 1000), pi1_result}},
      {{Compute(1, 1000), pi1_result}},  // kept for later connections
      {{"#@#FUNCTIONDEFINITION pi 1 1000 #@#ENDFUNCTIONDEFINITION", kInvalidRequest},
       {"#@#COMPUTE pi 1 #@#ENDCOMPUTE", kInvalidRequest},
       {"#@#COMPUTE pi 1 abc #@#ENDCOMPUTE", kInvalidRequest},
       {Compute(1, 1000), pi1_result}},
      {{Compute(2, 1000), protocol::DefinitionRequestReply(2)},
       {"#@#COMPUTE pi(int N){} #@#ENDCOMPUTE", kInvalidDefinition}},
      {{Compute(2, 1000), protocol::DefinitionRequestReply(2)},
       {"#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION", kInvalidDefinition}},
      {{Compute(2, 1000), protocol::DefinitionRequestReply(2)},  // still undefined
       {Upload(DefinitionFile(0)), pi0_result}},
      {{Compute(2, 1000), pi0_result}, {Compute(1, 1000), pi1_result}},
  };
  for (std::size_t i = 0; i < connections.size(); ++i) {
    UniqueFd fd = Connect(server->port());
    EXPECT_TRUE(fd) << "connection " << i;
    for (const auto& [message, reply] : connections[i]) {
      EXPECT_EQ(Ask(fd.get(), message), reply) << "connection " << i << ": " << message;
    }
  }
}

// The messages arrive split at every byte, each split in its own two
// writes; the upload comes one byte a write. All of them go on one
// connection, so its bound on messages is lifted.
TEST(ProcessTest, PiecesSplitAnywhere) {
  auto server = StartServer({"--max-messages", "0"});
  ASSERT_TRUE(server);
  UniqueFd fd = Connect(server->port());
  ASSERT_TRUE(fd);
  ASSERT_EQ(Ask(fd.get(), Compute(1, 1000)), protocol::DefinitionRequestReply(1));
  const std::string upload = Upload(DefinitionFile(1));
  for (char c : upload) {
    ASSERT_TRUE(SendText(fd.get(), std::string(1, c)));
  }
  const std::string result = ResultFor(NativePi1(1000));
  EXPECT_EQ(ReceiveReply(fd.get()), result);
  const std::string request = Compute(1, 1000);
  for (std::size_t at = 1; at < request.size(); ++at) {
    ASSERT_TRUE(SendText(fd.get(), request.substr(0, at)));
    std::this_thread::yield();
    EXPECT_EQ(Ask(fd.get(), request.substr(at)), result) << "split at " << at;
  }
}

TEST(ProcessTest, SizeLimit) {
  auto server = StartServer({"--max-message", "100"});
  ASSERT_TRUE(server);
  const std::string tag = "#@#ENDCOMPUTE";
  {
    // Exactly at the limit: still answered, and the connection stays.
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    EXPECT_EQ(Ask(fd.get(), std::string(100 - tag.size(), 'x') + tag), kInvalidRequest);
    EXPECT_EQ(Ask(fd.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  }
  for (const std::string& message : {std::string(101 - tag.size(), 'x') + tag,
                                     std::string(500, 'x'), Upload(std::string(200, ' '))}) {
    UniqueFd fd = Connect(server->port());
    EXPECT_TRUE(fd) << message;
    EXPECT_EQ(Ask(fd.get(), message), protocol::kMessageTooLongReply) << message;
    EXPECT_TRUE(ClosedByServer(fd.get())) << message;
  }
}

TEST(ProcessTest, BusyWhenAllPlacesAreTaken) {
  auto server = StartServer({"--max-clients", "1"});
  ASSERT_TRUE(server);
  UniqueFd first = Connect(server->port());
  ASSERT_TRUE(first);
  ASSERT_EQ(Ask(first.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  UniqueFd second = Connect(server->port());
  ASSERT_TRUE(second);
  EXPECT_EQ(ReceiveReply(second.get()), protocol::kServerBusyReply);
  EXPECT_TRUE(ClosedByServer(second.get()));
  // Once the first has gone, its place is free again (give the server a
  // moment to see the close).
  first.Reset();
  std::string reply;
  for (int attempt = 0; attempt < 100 && reply != protocol::DefinitionRequestReply(1); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    UniqueFd third = Connect(server->port());
    ASSERT_TRUE(third);
    reply = Ask(third.get(), Compute(1, 1));
  }
  EXPECT_EQ(reply, protocol::DefinitionRequestReply(1));
}

TEST(ProcessTest, IdleTimeout) {
  auto server = StartServer({"--idle-timeout", "1"});
  ASSERT_TRUE(server);
  UniqueFd silent = Connect(server->port());
  UniqueFd halfway = Connect(server->port());
  UniqueFd answered = Connect(server->port());
  ASSERT_TRUE(silent && halfway && answered);
  ASSERT_TRUE(SendText(halfway.get(), "#@#COMPUTE pi 1"));
  ASSERT_EQ(Ask(answered.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
  EXPECT_TRUE(ClosedByServer(silent.get()));
  EXPECT_TRUE(ClosedByServer(halfway.get()));
  EXPECT_TRUE(ClosedByServer(answered.get()));
  EXPECT_TRUE(LogShows(*server, "silent for 1 s in the middle of a message, closing"))
      << server->Log();
}

TEST(ProcessTest, ClientGoneBeforeTheReply) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  for (int i = 0; i < 20; ++i) {
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(SendText(fd.get(), Compute(1, 1)));
    if (i % 2 == 0) {
      linger reset{1, 0};  // close with a reset
      ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
  }
  UniqueFd fd = Connect(server->port());
  ASSERT_TRUE(fd);
  EXPECT_EQ(Ask(fd.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
}

TEST(ProcessTest, BadOptions) {
  const std::vector<std::vector<std::string>> rows = {
      {"--port", "abc"},
      {"--port", "65536"},
      {"--max-clients", "0"},
      {"--idle-timeout", "0"},
      {"--step-limit", "0"},
      {"--max-message", "0"},
      {"--host", "localhost"},
      {"--host", "1.2.3.4.5"},
      {"--disassemble"},
      {"--port"},
      {"--bogus"},
      {"extra"},
  };
  for (const auto& args : rows) {
    pitest::ChildResult run = RunToEnd(args);
    EXPECT_EQ(run.status, 2) << args[0];
    // One line saying what is wrong, then the pointer to --help.
    EXPECT_TRUE(run.err.starts_with("piserver: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'piserver --help'.\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_EQ(run.out, "") << args[0];
  }
  EXPECT_EQ(RunToEnd({"--x"}).err, "piserver: unknown option '--x'\nTry 'piserver --help'.\n");
  EXPECT_EQ(RunToEnd({"--port", "-1"}).err,
            "piserver: --port: '-1' is outside 0\u201365535\nTry 'piserver --help'.\n");
}

TEST(ProcessTest, HelpAndVersion) {
  for (const char* option : {"--help", "-h"}) {
    pitest::ChildResult help = RunToEnd({option});
    EXPECT_EQ(help.status, 0) << option;
    EXPECT_TRUE(help.out.starts_with("usage: piserver ")) << help.out;
    EXPECT_NE(help.out.find("  --max-message BYTES "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("(0\u201365535,"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "") << option;
  }
  for (const char* option : {"--version", "-V"}) {
    pitest::ChildResult version = RunToEnd({option});
    EXPECT_EQ(version.status, 0) << option;
    EXPECT_EQ(version.out, std::string("piserver ") + pi::kVersion + "\n") << option;
  }
}

TEST(ProcessTest, PortInUse) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  pitest::ChildResult run = RunToEnd({"--port", std::to_string(server->port())});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Address already in use"), std::string::npos) << run.err;
}

// A stop signal ends the server promptly with status 0, although a client is
// connected and another one's evaluation would run for hours.
TEST(ProcessTest, StopSignalsEndItCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    auto server = StartServer({"--step-limit", "1000000000000000"});
    ASSERT_TRUE(server);
    UniqueFd idle = Connect(server->port());
    UniqueFd busy = Connect(server->port());
    ASSERT_TRUE(idle && busy);
    ASSERT_EQ(Ask(busy.get(), Compute(1, 1)), protocol::DefinitionRequestReply(1));
    ASSERT_TRUE(SendText(busy.get(), Upload(kEndlessDefinition)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it start running
    server->Signal(signal);
    EXPECT_EQ(server->WaitExit(kWait), 0) << "signal " << signal;
    EXPECT_TRUE(ClosedByServer(idle.get()));
  }
}

// The threads of a process, from /proc; 0 when it can't be read.
int ThreadCount(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? 0 : count;
}

// Waits (up to 5 s) until the process has count threads.
bool ThreadCountBecomes(pid_t pid, int count) {
  return pitest::WaitFor(std::chrono::seconds(5), [&] { return ThreadCount(pid) == count; });
}

// One dialogue on a connection of its own, which the client then ends and
// the server closes.
void ServeOne(uint16_t port, int version) {
  UniqueFd fd = Connect(port);
  ASSERT_TRUE(fd);
  EXPECT_EQ(Ask(fd.get(), Compute(version, 1)), protocol::DefinitionRequestReply(version));
  ::shutdown(fd.get(), SHUT_WR);
  EXPECT_TRUE(ClosedByServer(fd.get()));
}

// A thread that has served its connection waits for the next one for
// --thread-idle-timeout, then ends; a connection after that is served by a
// new thread.
TEST(ProcessTest, ConnectionThreadsWaitThenEnd) {
  using std::chrono::milliseconds;
  auto server = StartServer({"--thread-idle-timeout", "1"});
  ASSERT_TRUE(server);
  const int own = ThreadCount(server->pid());  // main, signals, log writer
  ASSERT_GT(own, 0);
  ServeOne(server->port(), 1);
  const auto closed = std::chrono::steady_clock::now();
  // The thread starts its wait after the close, so it is surely still there
  // while less than the second has passed since.
  std::this_thread::sleep_for(milliseconds(200));
  const int waiting = ThreadCount(server->pid());
  if (std::chrono::steady_clock::now() - closed < milliseconds(900)) {
    EXPECT_EQ(waiting, own + 1);
  }
  ServeOne(server->port(), 2);
  EXPECT_TRUE(ThreadCountBecomes(server->pid(), own));
  ServeOne(server->port(), 3);  // after the idle period
}

// With --thread-idle-timeout 0 every connection's thread ends with it.
TEST(ProcessTest, NoThreadIdleTimeoutMeansAThreadPerConnection) {
  auto server = StartServer({"--thread-idle-timeout", "0"});
  ASSERT_TRUE(server);
  const int own = ThreadCount(server->pid());
  ASSERT_GT(own, 0);
  for (int version = 1; version <= 3; ++version) {
    ServeOne(server->port(), version);
    EXPECT_TRUE(ThreadCountBecomes(server->pid(), own)) << "after connection " << version;
  }
}

// Threads that wait for a connection (for 30 s by default) do not hold the
// shutdown up.
TEST(ProcessTest, StopWithWaitingThreadsIsPrompt) {
  constexpr int kClients = 16;
  auto server = StartServer();
  ASSERT_TRUE(server);
  const int own = ThreadCount(server->pid());
  ASSERT_GT(own, 0);
  {
    std::vector<UniqueFd> clients;
    for (int i = 0; i < kClients; ++i) {  // all at once, so each has a thread
      clients.push_back(Connect(server->port()));
      ASSERT_TRUE(clients.back());
      ASSERT_TRUE(SendText(clients.back().get(), Compute(1, 1)));
    }
    for (UniqueFd& fd : clients) {
      EXPECT_EQ(ReceiveReply(fd.get()), protocol::DefinitionRequestReply(1));
    }
  }
  ASSERT_TRUE(ThreadCountBecomes(server->pid(), own + kClients));
  const auto began = std::chrono::steady_clock::now();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitExit(kWait), 0);
  // Far below the 30 s the threads would wait: the log's flush bound and
  // the process's end.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

TEST(ProcessTest, LogLines) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  {
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    ASSERT_EQ(Ask(fd.get(), Compute(3, 1000)), protocol::DefinitionRequestReply(3));
    ASSERT_EQ(Ask(fd.get(), Upload("double pi(int N)\n{\n  return N +;\n}")), kInvalidDefinition);
  }
  ASSERT_TRUE(LogShows(*server, " closed by the client\n"));
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitExit(kWait), 0);
  const std::string log = server->Log();
  for (const char* part : {
           " connected\n",
           " compute pi 3 1000 -> definition request for pi 3\n",
           " definition of pi 3 (34 bytes) refused at definition:3:",
           " -> Invalid definition\n",
           "SIGTERM received, shutting down\n",
           "stopped\n",
       }) {
    EXPECT_NE(log.find(part), std::string::npos) << part << " not in:\n" << log;
  }
  EXPECT_TRUE(log.starts_with("127.0.0.1:")) << log;
}

TEST(ProcessTest, QuietWritesNoLog) {
  auto server = StartServer({"--quiet"});
  ASSERT_TRUE(server);
  {
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    ASSERT_EQ(Ask(fd.get(), "#@#COMPUTE pi 0 abc #@#ENDCOMPUTE"), kInvalidRequest);
  }
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitExit(kWait), 0);
  EXPECT_EQ(server->Log(), "");
}

TEST(ProcessTest, LogTimeStampsEveryLine) {
  auto server = StartServer({"--log-time"});
  ASSERT_TRUE(server);
  {
    UniqueFd fd = Connect(server->port());
    ASSERT_TRUE(fd);
    ASSERT_EQ(Ask(fd.get(), "#@#COMPUTE pi 0 abc #@#ENDCOMPUTE"), kInvalidRequest);
  }
  ASSERT_TRUE(LogShows(*server, " closed by the client\n"));
  server->Signal(SIGTERM);
  ASSERT_EQ(server->WaitExit(kWait), 0);
  const std::string log = server->Log();
  const std::regex line("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z [^\n]+\n");
  std::size_t lines = 0;
  for (std::size_t start = 0; start < log.size(); ++lines) {
    const std::size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_TRUE(std::regex_match(log.substr(start, end + 1 - start), line)) << log;
    start = end + 1;
  }
  EXPECT_GE(lines, 5u) << log;
}

}  // namespace
}  // namespace piserver::testing
