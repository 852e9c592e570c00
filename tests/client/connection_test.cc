// Opening connections and receiving framed replies, against scripted peers.
#include "connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "client.h"
#include "support/net.h"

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

  pitest::UniqueFd listener_;
  uint16_t port_ = 0;
};

TEST_F(OpenSocketTest, ConnectsWithTheAddressAndPortTextsAsGiven) {
  ASSERT_EQ(listen(listener_.get(), 8), 0);
  std::string port = std::to_string(port_);
  struct {
    std::string ip;
    std::string port;
  } cases[] = {
      {"127.0.0.1", port},
      {"127.0.0.1", port + "abc"},                   // digits up to the first other character
      {"127.0.0.1", " +" + port},                    // white space and a sign
      {"127.0.0.1", std::to_string(port_ + 65536)},  // low 16 bits
      {"localhost", port},                           // not converted: 0.0.0.0, the local host
  };
  for (const auto& c : cases) {
    IP = c.ip.c_str();
    Port = c.port.c_str();
    int connection = OpenSocket();
    EXPECT_GE(connection, 0) << c.ip << ":" << c.port;
    timeval bound = {};
    socklen_t bound_length = sizeof bound;
    ASSERT_EQ(getsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, &bound_length), 0);
    EXPECT_EQ(bound.tv_sec, 10) << "connect and every write are bounded";
    EXPECT_EQ(fcntl(connection, F_GETFL) & O_NONBLOCK, 0) << "the socket stays blocking";
    int accepted = accept(listener_.get(), nullptr, nullptr);
    EXPECT_GE(accepted, 0) << c.ip << ":" << c.port;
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
  int queued = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EXIT(OpenSocket(), testing::ExitedWithCode(1),
              "^connect: Connection timed out\n$");  // after about 10 seconds
  close(queued);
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
