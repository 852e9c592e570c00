// Opening connections and receiving framed replies, against scripted peers.
#include "connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "client.h"
#include "support/deadline.h"
#include "support/net.h"
#include "support/proc.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A reception: the records a peer sends before the client reads, whether the
// peer then closes, the text the caller gets, the line on standard error, and
// the records still waiting in the connection afterwards.
struct Reception {
  const char* name;
  std::vector<std::string> records;
  bool close_after;
  std::string text;
  std::string line;
  std::vector<std::string> left;
};

void PrintTo(const Reception& c, std::ostream* out) {
  *out << c.name;
}

class ReceiveResponseTest : public testing::TestWithParam<Reception> {};

std::string Filler(size_t count) {
  return std::string(count, 'a');
}

// A record socket pair keeps each send as one read of the client, so that a
// reply can be split exactly where a case wants it.
TEST_P(ReceiveResponseTest, FramesOneReply) {
  const Reception& c = GetParam();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  for (const std::string& record : c.records) {
    ASSERT_EQ(send(pair[1], record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
  }
  if (c.close_after) {
    shutdown(pair[1], SHUT_WR);
  }
  char buffer[kResponseBytes];
  memset(buffer, 'Z', sizeof buffer);
  CaptureStderr();
  ReceiveResponse(pair[0], buffer, kResponseBytes);
  EXPECT_EQ(GetCapturedStderr(), c.line);
  EXPECT_EQ(std::string(buffer), c.text);
  std::vector<std::string> left;
  char rest[kResponseBytes];
  for (;;) {
    ssize_t got = recv(pair[0], rest, sizeof rest, MSG_DONTWAIT);
    if (got <= 0) {
      break;
    }
    left.emplace_back(rest, static_cast<size_t>(got));
  }
  EXPECT_EQ(left, c.left);
  close(pair[0]);
  close(pair[1]);
}

const std::string kClosed0 = "Server closed connection after sending 0 bytes\n";
const std::string kClosed499 = "Server closed connection after sending 499 bytes\n";

const Reception kReceptions[] = {
    {"EndTagSplitAcrossReads",
     {"#@#RESULT 3.141593 #@#END", "RESULT", "next"},
     false,
     "#@#RESULT 3.141593 #@#ENDRESULT",
     "",
     {"next"}},
    {"OneByteAtATime",
     [] {
       std::vector<std::string> bytes;
       for (char c : std::string("#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION")) {
         bytes.emplace_back(1, c);
       }
       return bytes;
     }(),
     false,
     "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION",
     "",
     {}},
    {"TextAfterTagInSameReadIsKept",
     {"#@#ERROR x #@#ENDERROR tail", "later"},
     false,
     "#@#ERROR x #@#ENDERROR tail",
     "",
     {"later"}},
    {"EndTagAtStartOrInsideAWord",
     {"#@#ENDDEFINEFUNCTIONS and more"},
     false,
     "#@#ENDDEFINEFUNCTIONS and more",
     "",
     {}},
    {"FullBufferWithoutTag",
     {Filler(300), Filler(199), "more"},
     false,
     Filler(499),
     kClosed499,
     {"more"}},
    {"FullBufferEndingInTag",
     {Filler(487) + "#@#ENDRESULT"},
     false,
     Filler(487) + "#@#ENDRESULT",
     "",
     {}},
    // The record socket drops what does not fit of a record; TCP would keep
    // it in the connection. Either way the tag past byte 499 is not found.
    {"TagCrossingTheLastByte",
     {Filler(490) + "#@#END", "RESULT"},
     false,
     Filler(490) + "#@#ENDRES",
     kClosed499,
     {}},
    {"ClosedEarly",
     {"#@#RESULT 3.14"},
     true,
     "#@#RESULT 3.14",
     "Server closed connection after sending 14 bytes\n",
     {}},
    {"ClosedWithoutSending", {}, true, "", kClosed0, {}},
    {"ZeroByteHidesTheTagBehindIt",
     {std::string("#@#ERR\0OR #@#ENDERROR", 21)},
     true,
     "#@#ERR",
     "Server closed connection after sending 21 bytes\n",
     {}},
    {"ClientEndTagsDoNotEndIt",
     {"#@#ENDCOMPUTE #@#ENDFUNCTIONDEFINITION"},
     true,
     "#@#ENDCOMPUTE #@#ENDFUNCTIONDEFINITION",
     "Server closed connection after sending 38 bytes\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ReceiveResponseTest, testing::ValuesIn(kReceptions),
                         [](const testing::TestParamInfo<Reception>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReceiveResponse, EachReceptionStartsAtTheFirstByteAndLeavesTheRestAlone) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  char buffer[kResponseBytes];
  memset(buffer, 'Z', sizeof buffer);
  send(pair[1], "ab cd #@#ENDERROR", 17, 0);
  send(pair[1], "#@#ENDRESULT", 12, 0);
  ReceiveResponse(pair[0], buffer, kResponseBytes);
  EXPECT_STREQ(buffer, "ab cd #@#ENDERROR");
  ReceiveResponse(pair[0], buffer, kResponseBytes);
  EXPECT_STREQ(buffer, "#@#ENDRESULT");
  EXPECT_EQ(buffer[13], 'R');  // left from the first reply
  EXPECT_EQ(buffer[18], 'Z');  // never written
  close(pair[0]);
  close(pair[1]);
}

TEST(ReceiveResponse, StalledServerHitsTheBoundAndKeepsWhatArrived) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  send(pair[1], "#@#RESULT 3", 11, 0);
  char buffer[kResponseBytes];
  CaptureStderr();
  ReceiveResponse(pair[0], buffer, kResponseBytes);  // about 10 seconds
  EXPECT_EQ(GetCapturedStderr(), "No end tag within 10 seconds after receiving 11 bytes\n");
  EXPECT_STREQ(buffer, "#@#RESULT 3");
  close(pair[0]);
  close(pair[1]);
}

// A listening TCP socket on 127.0.0.1 at a port the kernel picks.
class OpenSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    listener_ = pitest::BindLoopback(&port_);
    ASSERT_TRUE(listener_);
  }

  pi::UniqueFd listener_;
  uint16_t port_ = 0;
};

TEST_F(OpenSocketTest, ConnectsBlockingWithTheSendTimeoutSet) {
  ASSERT_EQ(listen(listener_.get(), 8), 0);
  std::string port = std::to_string(port_);
  const std::string ports[] = {port, "00" + port};  // leading zeros are still decimal
  for (const std::string& text : ports) {
    IP = "127.0.0.1";
    Port = text.c_str();
    int connection = OpenSocket();
    ASSERT_GE(connection, 0) << text;
    timeval bound = {};
    socklen_t bound_length = sizeof bound;
    ASSERT_EQ(getsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, &bound_length), 0);
    EXPECT_EQ(bound.tv_sec, 10) << "every write is bounded";
    EXPECT_EQ(fcntl(connection, F_GETFL) & O_NONBLOCK, 0) << "the socket is left blocking";
    sockaddr_in peer = {};
    socklen_t peer_length = sizeof peer;
    ASSERT_EQ(getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_length), 0);
    EXPECT_EQ(ntohs(peer.sin_port), port_) << text;
    int accepted = accept(listener_.get(), nullptr, nullptr);
    EXPECT_GE(accepted, 0) << text;
    close(accepted);
    CloseSocket(connection);
  }
}

TEST_F(OpenSocketTest, RefusedConnectionEndsWithStatus1) {
  std::string port = std::to_string(port_);  // bound, not listening: refuses
  IP = "127.0.0.1";
  Port = port.c_str();
  EXPECT_EXIT(OpenSocket(), testing::ExitedWithCode(1), "^connect: Connection refused\n$");
}

TEST_F(OpenSocketTest, ConnectionNotMadeInTimeEndsWithStatus1) {
  // With a backlog of 0 the queue holds one connection that is never
  // accepted; the handshake of the next one is dropped, so it never ends.
  ASSERT_EQ(listen(listener_.get(), 0), 0);
  std::string port = std::to_string(port_);
  IP = "127.0.0.1";
  Port = port.c_str();
  pi::UniqueFd queued = pitest::ConnectLoopback(port_);
  ASSERT_TRUE(queued);
  EXPECT_EXIT(OpenSocket(), testing::ExitedWithCode(1),
              "^connect: Connection timed out\n$");  // after about 10 seconds
}

// Tells whether the system call is one that waits for a connection: connect
// itself (a blocking connect) or poll (a wait for a non-blocking one).
bool IsConnectWait(long call) {
#ifdef SYS_poll
  if (call == SYS_poll) {
    return true;
  }
#endif
  return call == SYS_connect || call == SYS_ppoll;
}

// Bound of each wait for the child below.
constexpr std::chrono::milliseconds kWait{5000};

// A stop and continue of the process while its connection is being made
// (the accept queue is full, so the handshake waits for a retransmission)
// must not end it: the wait goes on against the same deadline, and once
// there is room the connection is made.
TEST_F(OpenSocketTest, StopAndContinueWhileConnectingDoesNotEndIt) {
  ASSERT_EQ(listen(listener_.get(), 0), 0);
  std::string port = std::to_string(port_);
  IP = "127.0.0.1";
  Port = port.c_str();
  pi::UniqueFd queued = pitest::ConnectLoopback(port_);
  ASSERT_TRUE(queued);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)OpenSocket();
    _exit(0);
  }
  EXPECT_TRUE(pitest::WaitFor(kWait, [&] { return IsConnectWait(pitest::BlockedIn(child)); }));
  kill(child, SIGSTOP);
  EXPECT_TRUE(pitest::WaitFor(kWait, [&] { return pitest::ProcessState(child) == 'T'; }));
  kill(child, SIGCONT);
  close(accept(listener_.get(), nullptr, nullptr));  // room for the child's handshake
  int status = 0;
  bool ended = pitest::WaitFor(kWait, [&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(CloseSocket, ClosesTheDescriptor) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  CloseSocket(pair[0]);
  EXPECT_EQ(fcntl(pair[0], F_GETFD), -1);
  char byte;
  EXPECT_EQ(read(pair[1], &byte, 1), 0);
  close(pair[1]);
}

TEST(ReceiveResponse, FailedReadEndsWithStatus1) {
  int not_a_socket = open("/dev/null", O_WRONLY);  // readable it is not
  EXPECT_EXIT(
      {
        char buffer[kResponseBytes];
        ReceiveResponse(not_a_socket, buffer, kResponseBytes);
      },
      testing::ExitedWithCode(1), "^read: Bad file descriptor\n$");
  close(not_a_socket);
}

}  // namespace
