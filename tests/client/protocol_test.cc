// Judging of replies and the exact bytes of every message the client sends.
#include "protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "common/unique_fd.h"
#include "connection.h"
#include "support/deadline.h"
#include "support/files.h"
#include "support/net.h"
#include "support/proc.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kResult1 = "#@#RESULT 3.141593 #@#ENDRESULT";
const std::string kExpected1 = "#@#RESULT 3.141593 #@#ENDRESULT";
const std::string kExpected0 = "#@#RESULT 3.140000 #@#ENDRESULT";
const std::string kRequestError = "#@#ERROR Invalid request #@#ENDERROR";
const std::string kDefinitionError = "#@#ERROR Invalid definition #@#ENDERROR";

// One judgement: the criterion, LastVersion at the time, the reply, whether
// it passes, and the expected text that a failure shows.
struct Judgement {
  int criterion;
  int version;
  std::string reply;
  bool passes;
  std::string expected;
};

void PrintTo(const Judgement& c, std::ostream* out) {
  // Long replies are cut in the name, which the test runner shows on every line.
  constexpr size_t kShown = 40;
  *out << "criterion " << c.criterion << ", version " << c.version << ", reply \""
       << c.reply.substr(0, kShown) << (c.reply.size() > kShown ? "...\" (" : "\" (")
       << c.reply.size() << " bytes)";
}

class CheckResponseTest : public testing::TestWithParam<Judgement> {};

TEST_P(CheckResponseTest, PrintsVerdictOnItsStream) {
  const Judgement& c = GetParam();
  LastVersion = c.version;
  char buffer[kResponseBytes] = {};
  ASSERT_LT(c.reply.size(), sizeof buffer);
  c.reply.copy(buffer, c.reply.size());
  CaptureStdout();
  CaptureStderr();
  int verdict = CheckResponse(c.criterion, buffer, kResponseBytes);
  std::string out = GetCapturedStdout();
  std::string err = GetCapturedStderr();
  if (c.passes) {
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(out, "VALID server response: \"" + c.reply + "\"\n");
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "INVALID server response: \"" + c.reply + "\"\n\tinstead of: \"" + c.expected +
                       "\"\n");
  }
}

std::string Result(const std::string& number) {
  return "#@#RESULT " + number + " #@#ENDRESULT";
}

const Judgement kJudgements[] = {
    // Single precision decides at the edges of the tolerance.
    {0, 1, Result("3.141593"), true, ""},
    {0, 1, Result("3.141594"), true, ""},
    {0, 1, Result("3.141592"), true, ""},
    {0, 1, Result("3.141595"), false, kExpected1},
    {0, 2, Result("3.14"), true, ""},
    {0, 2, Result("3.140001"), false, kExpected0},
    {0, 2, Result("3.139999"), false, kExpected0},
    {0, 2, Result("3.1400005"), true, ""},
    {0, 1, Result("3.14"), false, kExpected1},
    {0, 2, Result("3.141593"), false, kExpected0},
    {0, 0, Result("3.14"), true, ""},
    {0, 1, Result("-3.141593"), false, kExpected1},
    // Lenient forms of the result reply.
    {0, 1, " \t\n" + kResult1, true, ""},
    {0, 1, "#@#RESULT\t3.141593\n#@#ENDRESULT", true, ""},
    {0, 1, kResult1 + " \n and then some", true, ""},
    {0, 1, Result("+3.141593"), true, ""},
    {0, 1, Result("3.14159300"), true, ""},
    {0, 1, Result("3141593e-6"), true, ""},
    {0, 1, "#@#RESULT 3.141593#@#ENDRESULT", true, ""},
    // Strict ones: fields run together, missing, not numbers, too long.
    {0, 1, "#@#RESULT3.141593 #@#ENDRESULT", false, kExpected1},
    {0, 1, kResult1 + "x", false, kExpected1},
    {0, 1, "#@#RESULT 3.141593", false, kExpected1},
    {0, 1, Result("abc"), false, kExpected1},
    {0, 1, Result("nan"), false, kExpected1},
    {0, 1, Result("NAN"), false, kExpected1},
    {0, 1, Result("inf"), false, kExpected1},
    {0, 1, "#@#result 3.141593 #@#ENDRESULT", false, kExpected1},
    {0, 1, std::string(150, '#') + " 3.141593 #@#ENDRESULT", false, kExpected1},
    {0, 1, "#@#RESULT 3.141593 #@#ENDRESULT" + std::string(100, 'x'), false, kExpected1},
    {0, 1, "#@#RESULT 3.141593 " + std::string(200, 'y'), false, kExpected1},
    {0, 1, kRequestError, false, kExpected1},
    // Exact text for the other criteria, with LastVersion at judging time.
    {1, 12, "#@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION", true, ""},
    {1, 1, "#@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION", false,
     "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION"},
    {1, 12, "#@#DEFINEFUNCTION pi 012 #@#ENDDEFINEFUNCTION", false,
     "#@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION"},
    {1, 12, "#@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION\n", false,
     "#@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION"},
    {1, 12, " #@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION", false,
     "#@#DEFINEFUNCTION pi 12 #@#ENDDEFINEFUNCTION"},
    {1, 2147483647, "#@#DEFINEFUNCTION pi 2147483647 #@#ENDDEFINEFUNCTION", true, ""},
    {2, 0, kRequestError, true, ""},
    {3, 0, kRequestError, true, ""},
    {4, 0, kRequestError, true, ""},
    {5, 0, kDefinitionError, true, ""},
    {6, 0, kDefinitionError, true, ""},
    {2, 0, kDefinitionError, false, kRequestError},
    {6, 0, kRequestError, false, kDefinitionError},
    {3, 0, kRequestError + "\n", false, kRequestError},
    {4, 0, "#@#ERROR Invalid request", false, kRequestError},
    // The empty reply of a server that closed without sending fails all.
    {0, 1, "", false, kExpected1},
    {1, 1, "", false, "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION"},
    {2, 0, "", false, kRequestError},
    {5, 0, "", false, kDefinitionError},
};

INSTANTIATE_TEST_SUITE_P(Table, CheckResponseTest, testing::ValuesIn(kJudgements));

TEST(CheckResponseCriterion, OutsideZeroToSixComplainsAndFails) {
  for (int criterion : {7, -1, 100}) {
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(CheckResponse(criterion, kRequestError.c_str(), kResponseBytes), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(),
              "INVALID criterion: " + std::to_string(criterion) + " in CheckResponse()\n");
  }
}

// A record socket pair: every write of the client arrives as one record, so
// the write boundaries can be checked.
class WireTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair_), 0);
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    close(pair_[0]);
    if (pair_[1] >= 0) {
      close(pair_[1]);
    }
  }

  // The records that have arrived at the peer, without waiting.
  std::vector<std::string> Records() {
    std::vector<std::string> records;
    char buffer[70000];
    for (;;) {
      ssize_t got = recv(pair_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) {
        return records;
      }
      records.emplace_back(buffer, static_cast<size_t>(got));
    }
  }

  void WriteFile(const char* name, const std::string& content) {
    FILE* file = fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
    fclose(file);
  }

  int client() const {
    return pair_[0];
  }

  int pair_[2] = {-1, -1};
  pitest::TempDir dir_{"piclient_wire"};
};

TEST_F(WireTest, ComputeRequestIsOneWriteWithItsTraceLine) {
  struct {
    int version;
    int mode;
    std::string request;
  } cases[] = {
      {1, 0, "#@#COMPUTE pi 1 1000 #@#ENDCOMPUTE"},
      {12, 0, "#@#COMPUTE pi 12 1000 #@#ENDCOMPUTE"},
      {0, 7, "#@#COMPUTE pi 0 1000 #@#ENDCOMPUTE"},
  };
  for (const auto& c : cases) {
    LastVersion = c.version;
    CaptureStdout();
    CaptureStderr();
    SendPiRequest(client(), c.mode);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "\t sending " + c.request + "\n");
    EXPECT_EQ(Records(), std::vector<std::string>{c.request});
  }
  CaptureStderr();
  LastVersion = 1;
  SendPiRequest(client(), 0);
  LastVersion = 12;
  SendPiRequest(client(), 0);
  GetCapturedStderr();
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].size(), 34u);
  EXPECT_EQ(records[1].size(), 35u);
}

TEST_F(WireTest, MalformedMessagesAreOneWriteAndSilent) {
  struct {
    int criterion;
    int version;
    std::vector<std::string> records;
  } cases[] = {
      {2, 0, {"#@#FUNCTIONDEFINITION pi 0 1000 #@#ENDFUNCTIONDEFINITION"}},
      {2, 7, {"#@#FUNCTIONDEFINITION pi 7 1000 #@#ENDFUNCTIONDEFINITION"}},
      {2, 2147483647, {"#@#FUNCTIONDEFINITION pi 2147483647 1000 #@#ENDFUNCTIONDEFINITION"}},
      {4, 2147483647, {"#@#COMPUTE pi 2147483647 abc #@#ENDCOMPUTE"}},
      {3, 0, {"#@#COMPUTE pi 0 #@#ENDCOMPUTE"}},
      {4, 3, {"#@#COMPUTE pi 3 abc #@#ENDCOMPUTE"}},
      {5, 3, {"#@#COMPUTE pi(int N){} #@#ENDCOMPUTE"}},
      {6, 3, {"#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION"}},
      {0, 1, {}},
      {1, 1, {}},
      {7, 1, {}},
      {-1, 1, {}},
  };
  for (const auto& c : cases) {
    LastVersion = c.version;
    CaptureStdout();
    CaptureStderr();
    SendErrorRequest(client(), c.criterion);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(Records(), c.records) << "criterion " << c.criterion;
  }
}

TEST_F(WireTest, UploadStreamsTheFileInPiecesOfAtMost500Bytes) {
  std::string body;
  for (int i = 0; i < 501; ++i) {
    body += static_cast<char>(i % 256);  // every byte value, zero included
  }
  WriteFile("pi1.c", body);
  WriteFile("pi0.c", "");
  LastVersion = 3;
  CaptureStdout();
  CaptureStderr();
  SendPiRequest(client(), kUploadMode);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(Records(), (std::vector<std::string>{"#@#FUNCTIONDEFINITION ", body.substr(0, 500),
                                                 body.substr(500), " #@#ENDFUNCTIONDEFINITION"}));

  LastVersion = 4;  // even: the empty pi0.c, head and tail only, 47 bytes
  SendPiRequest(client(), kUploadMode);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0] + records[1], "#@#FUNCTIONDEFINITION  #@#ENDFUNCTIONDEFINITION");
  EXPECT_EQ((records[0] + records[1]).size(), 47u);
}

TEST_F(WireTest, MissingDefinitionFileEndsWithStatus255AndSendsNothing) {
  LastVersion = 1;
  EXPECT_EXIT(SendPiRequest(client(), kUploadMode), testing::ExitedWithCode(255),
              "^ERROR: Unable to open file pi1\\.c \\.\\.\\. exiting\n$");
  EXPECT_EQ(Records(), std::vector<std::string>{});
}

TEST_F(WireTest, FailedReadOfDefinitionFileEndsWithStatus1AfterTheHead) {
  ASSERT_EQ(mkdir("pi0.c", 0700), 0);  // opens for reading, but read fails
  LastVersion = 2;
  EXPECT_EXIT(SendPiRequest(client(), kUploadMode), testing::ExitedWithCode(1),
              "^read: Is a directory\n$");
  EXPECT_EQ(Records(), std::vector<std::string>{"#@#FUNCTIONDEFINITION "});
}

TEST_F(WireTest, UploadStopsWhenTheServerStopsReading) {
  // The peer reads nothing; a short send timeout on this pair stands in for
  // the connection's own, so that the stalled write gives up at once.
  WriteFile("pi1.c", std::string(4 << 20, 'x'));
  timeval bound = {0, 200000};
  ASSERT_EQ(setsockopt(client(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound), 0);
  LastVersion = 1;
  CaptureStderr();
  SendPiRequest(client(), kUploadMode);
  std::string err = GetCapturedStderr();
  std::vector<std::string> records = Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front(), "#@#FUNCTIONDEFINITION ");
  size_t written = 0;
  for (const std::string& record : records) {
    EXPECT_NE(record, " #@#ENDFUNCTIONDEFINITION") << "no tail after a stall";
    written += record.size();
  }
  EXPECT_LT(written, size_t{4 << 20});
  EXPECT_EQ(err, "Server read nothing for 10 seconds: upload stopped after " +
                     std::to_string(written) + " bytes\n");
}

// A signal handler that does nothing: its only effect is to interrupt the
// system call the thread is in.
void Interrupt(int) {}

// A peer that reads slowly, in small amounts: each time the client's write
// waits for room it interrupts it with a signal (no SA_RESTART, so the write
// ends early, after part of a piece or before any byte of it) and reads a
// little, a few dozen times, then the rest. Every byte must still arrive, in
// order, and no stall is reported.
TEST(UploadToASlowPeer, EveryByteArrivesInOrder) {
  pitest::TempDir dir("piclient_slow");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string body(pitest::LargestSendBuffer() + (1 << 20), ' ');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(' ' + (i * 31 + i / 500) % 95);  // no two pieces alike
  }
  {
    FILE* file = fopen("pi1.c", "wb");
    ASSERT_NE(file, nullptr);
    fwrite(body.data(), 1, body.size(), file);
    fclose(file);
  }
  uint16_t port = 0;
  pi::UniqueFd listening = pitest::BindLoopback(&port);
  ASSERT_TRUE(listening);
  int listener = listening.get();
  int small = 4096;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(listen(listener, 1), 0);
  IP = "127.0.0.1";
  std::string port_text = std::to_string(port);
  Port = port_text.c_str();
  int connection = OpenSocket();
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  struct sigaction action = {};
  action.sa_handler = Interrupt;  // no SA_RESTART: the write returns early
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  const std::string expected = "#@#FUNCTIONDEFINITION " + body + " #@#ENDFUNCTIONDEFINITION";
  constexpr int kInterruptions = 30;
  constexpr int kWaitMs = 5000;
  std::string received;
  int interrupted = 0;
  pthread_t writer = pthread_self();
  long writer_id = syscall(SYS_gettid);
  std::thread reader([&] {
    char buffer[65536];
    while (received.size() < expected.size()) {
      size_t amount = sizeof buffer;
      if (interrupted < kInterruptions) {
        pitest::WaitFor(std::chrono::milliseconds(kWaitMs), [&] {
          return pitest::BlockedIn(static_cast<pid_t>(writer_id)) == SYS_sendto;
        });
        if (pitest::BlockedIn(static_cast<pid_t>(writer_id)) == SYS_sendto) {
          pthread_kill(writer, SIGUSR1);
          ++interrupted;
        }
        amount = 1000;
      }
      pollfd entry = {peer, POLLIN, 0};
      if (poll(&entry, 1, kWaitMs) <= 0) {
        break;
      }
      ssize_t n = read(peer, buffer, std::min(amount, expected.size() - received.size()));
      if (n <= 0) {
        break;
      }
      received.append(buffer, static_cast<size_t>(n));
    }
  });
  LastVersion = 1;
  CaptureStderr();
  SendPiRequest(connection, kUploadMode);
  std::string err = GetCapturedStderr();
  reader.join();
  sigaction(SIGUSR1, &before, nullptr);
  close(peer);
  close(connection);
  EXPECT_EQ(interrupted, kInterruptions) << "the client's writes did not wait";
  EXPECT_EQ(err, "");
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "the upload arrived changed";
}

TEST_F(WireTest, WritesToAClosedConnectionDoNotEndTheProcess) {
  WriteFile("pi1.c", "double pi(int N) { return 3.141593; }");
  close(pair_[1]);
  pair_[1] = -1;
  LastVersion = 1;
  // In a child of its own, so that a broken-pipe signal would show as its
  // end rather than end the whole test run.
  EXPECT_EXIT(
      {
        SendPiRequest(client(), 0);
        SendPiRequest(client(), kUploadMode);
        SendErrorRequest(client(), kCriterionMalformedDefinition);
        fputs("all three returned\n", stderr);
        exit(0);
      },
      testing::ExitedWithCode(0), "all three returned\n$");
}

}  // namespace
