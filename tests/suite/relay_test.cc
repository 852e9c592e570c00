// The relay on its own: bytes both ways unchanged, closes and half-closes
// passed on, a reset answered with a reset, and the transcript of it all.
#include "relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/escape.h"
#include "common/write_all.h"
#include "suite_test_support.h"
#include "support/net.h"

namespace pisuite::testing {
namespace {

using pitest::ConnectLoopback;

// 127.0.0.1:port, as the relay takes its target.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(port);
  return target;
}

// Reads until count bytes have come, the peer ends, or kWait passes.
std::string ReadCount(int fd, size_t count) {
  return pitest::ReadCount(fd, count, pitest::After(kWait));
}

// Reads until the peer ends its direction or kWait passes; in *end_errno 0
// for an orderly end or the errno of the failed read.
std::string ReadToEnd(int fd, int* end_errno = nullptr) {
  return pitest::ReadToEnd(fd, pitest::After(kWait), end_errno);
}

// A relay in front of a listener of the test's own.
struct RelayFixture {
  uint16_t server_port = 0;
  pi::UniqueFd listener;
  std::unique_ptr<Relay> relay;

  explicit RelayFixture(RelayReadCalls calls = SocketReadCalls()) {
    listener = pitest::ListenLoopback(&server_port, 16);
    std::string error;
    relay = Relay::Start(Loopback(server_port), &error, std::move(calls));
    EXPECT_NE(relay, nullptr) << error;
  }

  // A client connection through the relay and the server's end of it.
  bool Open(pi::UniqueFd* client, pi::UniqueFd* server) {
    *client = ConnectLoopback(relay->port());
    *server = pitest::AcceptWithin(listener.get(), pitest::After(kWait));
    return *client && *server;
  }
};

// The bytes of one direction in a transcript.
std::string Bytes(const Transcript& transcript, Direction direction) {
  std::string bytes;
  for (const Chunk& chunk : transcript) {
    if (chunk.direction == direction && chunk.kind == ChunkKind::kData) {
      bytes += chunk.bytes;
    }
  }
  return bytes;
}

bool Has(const Transcript& transcript, Direction direction, ChunkKind kind) {
  for (const Chunk& chunk : transcript) {
    if (chunk.direction == direction && chunk.kind == kind) {
      return true;
    }
  }
  return false;
}

// What the relay asked of one socket, in order: an acknowledgement, or a
// read with the bytes it got.
struct SocketEvent {
  bool acknowledge = false;
  std::string bytes;
};

// Read calls that pass to the socket and keep a record for each descriptor.
class ReadRecorder {
 public:
  RelayReadCalls Calls() {
    RelayReadCalls real = SocketReadCalls();
    return {.receive =
                [this, real](int fd, char* data, size_t size) {
                  ssize_t n = real.receive(fd, data, size);
                  std::lock_guard lock(mutex_);
                  events_[fd].push_back({false, std::string(data, n > 0 ? n : 0)});
                  return n;
                },
            .acknowledge_at_once =
                [this, real](int fd) {
                  real.acknowledge_at_once(fd);
                  std::lock_guard lock(mutex_);
                  events_[fd].push_back({true, ""});
                }};
  }

  // The events of the socket whose reads gave `first`, in order.
  std::vector<SocketEvent> EventsOfSocketThatRead(const std::string& first) {
    std::lock_guard lock(mutex_);
    for (const auto& [fd, events] : events_) {
      for (const SocketEvent& event : events) {
        if (!event.acknowledge && event.bytes.rfind(first, 0) == 0) {
          return events;
        }
      }
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<int, std::vector<SocketEvent>> events_;
};

TEST(Relay, EveryReadOfWhatTheClientSendsFollowsAnAcknowledgement) {
  ReadRecorder recorder;
  RelayFixture fixture(recorder.Calls());
  pi::UniqueFd client, server;
  ASSERT_TRUE(fixture.Open(&client, &server));
  // A message in three pieces, each written once the last one is through;
  // a reply between two messages takes the socket out of the quick mode.
  const std::vector<std::string> pieces = {"head ", "body ", "tail ", "next "};
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_TRUE(pi::WriteAll(client.get(), pieces[i]));
    EXPECT_EQ(ReadCount(server.get(), pieces[i].size()), pieces[i]);
    if (i == 2) {
      ASSERT_TRUE(pi::WriteAll(server.get(), "reply"));
      EXPECT_EQ(ReadCount(client.get(), 5), "reply");
    }
  }
  client.Reset();
  EXPECT_EQ(ReadToEnd(server.get()), "");
  server.Reset();
  fixture.relay->Stop();

  std::vector<SocketEvent> events = recorder.EventsOfSocketThatRead("head");
  ASSERT_FALSE(events.empty());
  std::string read;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!events[i].acknowledge) {
      EXPECT_TRUE(i > 0 && events[i - 1].acknowledge)
          << "read " << i << " (\"" << events[i].bytes << "\") without an acknowledgement first";
      read += events[i].bytes;
    }
  }
  EXPECT_EQ(read, "head body tail next ");
  // The server's side is read as it comes, with no acknowledgement asked.
  for (const SocketEvent& event : recorder.EventsOfSocketThatRead("reply")) {
    EXPECT_FALSE(event.acknowledge);
  }
}

TEST(Relay, AReplySplitAtEveryByteOfItsEndTagArrivesWhole) {
  RelayFixture fixture;
  const std::string request = "#@#COMPUTE pi 1 1000 #@#ENDCOMPUTE";
  const std::string reply = "#@#RESULT 3.141593 #@#ENDRESULT";
  const size_t tag_start = reply.find("#@#ENDRESULT");
  for (size_t split = tag_start; split <= reply.size(); ++split) {
    fixture.relay->BeginCase(static_cast<int>(split));
    pi::UniqueFd client, server;
    ASSERT_TRUE(fixture.Open(&client, &server)) << split;
    ASSERT_TRUE(pi::WriteAll(client.get(), request));
    EXPECT_EQ(ReadCount(server.get(), request.size()), request) << split;
    ASSERT_TRUE(pi::WriteAll(server.get(), reply.substr(0, split)));
    EXPECT_EQ(ReadCount(client.get(), split), reply.substr(0, split)) << split;
    ASSERT_TRUE(pi::WriteAll(server.get(), reply.substr(split)));
    server.Reset();
    EXPECT_EQ(ReadToEnd(client.get()), reply.substr(split)) << split;
  }
  fixture.relay->Stop();
  for (size_t split = tag_start; split <= reply.size(); ++split) {
    Transcript transcript = fixture.relay->TranscriptOf(static_cast<int>(split));
    EXPECT_EQ(Bytes(transcript, Direction::kToServer), request) << split;
    EXPECT_EQ(Bytes(transcript, Direction::kToClient), reply) << split;
    EXPECT_TRUE(Has(transcript, Direction::kToClient, ChunkKind::kClose)) << split;
  }
}

TEST(Relay, ZeroBytesAndEveryOtherByteGoBothWaysUnchanged) {
  RelayFixture fixture;
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
  }
  const std::string up = std::string("a\0b", 3) + all;
  const std::string down = all + std::string("\0", 1);
  pi::UniqueFd client, server;
  ASSERT_TRUE(fixture.Open(&client, &server));
  ASSERT_TRUE(pi::WriteAll(client.get(), up));
  EXPECT_EQ(ReadCount(server.get(), up.size()), up);
  ASSERT_TRUE(pi::WriteAll(server.get(), down));
  EXPECT_EQ(ReadCount(client.get(), down.size()), down);
  client.Reset();
  EXPECT_EQ(ReadToEnd(server.get()), "");
  server.Reset();
  fixture.relay->Stop();
  Transcript transcript = fixture.relay->TranscriptOf(0);
  EXPECT_EQ(Bytes(transcript, Direction::kToServer), up);
  EXPECT_EQ(Bytes(transcript, Direction::kToClient), down);
  // Escaped, every byte reads back: the zero byte among them.
  EXPECT_NE(pi::Escaped(up).find("a\\x00b"), std::string::npos);
}

TEST(Relay, OneMebibyteInOneDirection) {
  RelayFixture fixture;
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>((i * 7919) % 251);
  }
  pi::UniqueFd client, server;
  ASSERT_TRUE(fixture.Open(&client, &server));
  std::thread writer([&] {
    pi::WriteAll(client.get(), big);
    shutdown(client.get(), SHUT_WR);
  });
  std::string got = ReadToEnd(server.get());
  writer.join();
  EXPECT_TRUE(got == big) << "got " << got.size() << " bytes";
  server.Reset();
  EXPECT_EQ(ReadToEnd(client.get()), "");
  fixture.relay->Stop();
  EXPECT_TRUE(Bytes(fixture.relay->TranscriptOf(0), Direction::kToServer) == big);
}

TEST(Relay, AHalfCloseIsPassedOnAndTheOtherDirectionGoesOn) {
  RelayFixture fixture;
  pi::UniqueFd client, server;
  ASSERT_TRUE(fixture.Open(&client, &server));
  ASSERT_TRUE(pi::WriteAll(client.get(), "request"));
  ASSERT_EQ(shutdown(client.get(), SHUT_WR), 0);
  int end = -1;
  EXPECT_EQ(ReadToEnd(server.get(), &end), "request");
  EXPECT_EQ(end, 0) << "the server saw no end of the client's direction";
  ASSERT_TRUE(pi::WriteAll(server.get(), "reply after the half-close"));
  ASSERT_EQ(shutdown(server.get(), SHUT_WR), 0);
  EXPECT_EQ(ReadToEnd(client.get(), &end), "reply after the half-close");
  EXPECT_EQ(end, 0);
  fixture.relay->Stop();
  Transcript transcript = fixture.relay->TranscriptOf(0);
  EXPECT_TRUE(Has(transcript, Direction::kToServer, ChunkKind::kClose));
  EXPECT_TRUE(Has(transcript, Direction::kToClient, ChunkKind::kClose));
}

TEST(Relay, AResetIsAnsweredWithAReset) {
  RelayFixture fixture;
  pi::UniqueFd client, server;
  ASSERT_TRUE(fixture.Open(&client, &server));
  ASSERT_TRUE(pi::WriteAll(client.get(), "request"));
  EXPECT_EQ(ReadCount(server.get(), 7), "request");
  linger hard{1, 0};
  ASSERT_EQ(setsockopt(server.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  server.Reset();
  int end = 0;
  EXPECT_EQ(ReadToEnd(client.get(), &end), "");
  EXPECT_EQ(end, ECONNRESET);
  fixture.relay->Stop();
  EXPECT_TRUE(Has(fixture.relay->TranscriptOf(0), Direction::kToClient, ChunkKind::kReset));
}

TEST(Relay, AServerThatRefusesResetsTheClientWithANote) {
  // Bound but not listening: the port refuses for as long as it is open.
  uint16_t port = 0;
  pi::UniqueFd refusing = pitest::BindLoopback(&port);
  ASSERT_TRUE(refusing);
  std::string error;
  std::unique_ptr<Relay> relay = Relay::Start(Loopback(port), &error);
  ASSERT_NE(relay, nullptr) << error;
  pi::UniqueFd client = ConnectLoopback(relay->port());
  ASSERT_TRUE(client);
  int end = 0;
  EXPECT_EQ(ReadToEnd(client.get(), &end), "");
  EXPECT_EQ(end, ECONNRESET);
  relay->Stop();
  Transcript transcript = relay->TranscriptOf(0);
  ASSERT_FALSE(transcript.empty());
  EXPECT_EQ(transcript[0].kind, ChunkKind::kNote);
  EXPECT_NE(transcript[0].bytes.find("Connection refused"), std::string::npos);
}

}  // namespace
}  // namespace pisuite::testing
