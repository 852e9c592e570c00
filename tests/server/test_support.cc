/*
 * Helpers shared by the server tests: they run the server as a child process, exchange messages
 * with it over a socket, build messages and expected replies, and search its log. The waits for a
 * reply, a close or a log text are bounded, so a silent server makes a test fail instead of hang.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "protocol.h"
#include "support/files.h"

namespace piserver::testing {

// A failed start is recorded as a test failure, but null is still returned, so the caller must
// check before using the pointer.
std::unique_ptr<ServerProcess> StartServer(const std::vector<std::string>& args,
                                           const pitest::ChildOptions& options) {
  std::string error;
  auto server = ServerProcess::StartPiserver(args, kWait, &error, options);
  EXPECT_NE(server, nullptr) << error;
  return server;
}

pitest::ChildResult RunToEnd(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {pitest::PiserverPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return pitest::RunChild(argv, {}, kWait);
}

// Reads up to whichever closing tag comes first, so one call serves all three kinds of reply.
std::string ReceiveReply(int fd) {
  return pitest::ReadUntilAny(fd, {"#@#ENDERROR", "#@#ENDRESULT", "#@#ENDDEFINEFUNCTION"},
                              pitest::After(kWait));
}

std::string Ask(int fd, std::string_view message) {
  if (!SendText(fd, message)) {
    return "(send failed)";
  }
  return ReceiveReply(fd);
}

bool ClosedByServer(int fd, std::chrono::milliseconds timeout) {
  // Fixed once before the loop, so a server that keeps sending data cannot extend the wait.
  auto deadline = pitest::After(timeout);
  for (;;) {
    if (!pitest::WaitReadable(fd, deadline)) {
      return false;
    }
    char chunk[512];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A reset counts as closed too: TCP may send one when a socket is closed with input still
    // unread.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      return true;
    }
    if (n < 0) {
      return false;
    }
  }
}

std::string Upload(std::string_view text) {
  return std::string(protocol::kDefinitionHead) + std::string(text) +
         std::string(protocol::kDefinitionTail);
}

std::string Compute(int version, int argument) {
  return "#@#COMPUTE pi " + std::to_string(version) + " " + std::to_string(argument) +
         " #@#ENDCOMPUTE";
}

std::string DefinitionFile(int parity) {
  return pitest::ReadFile(std::string(PI_FUNCTIONS_DIR) + "/pi" + std::to_string(parity) + ".c");
}

// Sums 4 - 4/3 + 4/5 - ... and cuts the result down to two decimals: for n = 1000 the sum is about
// 3.1406, which gives 3.14.
double NativePi0(int n) {
  double sum = 0.0;
  double sign = 1.0;
  for (int k = 0; k < n; k++) {
    sum += sign * 4.0 / (2 * k + 1);
    sign = -sign;
  }
  return std::floor(sum * 100.0) / 100.0;
}

// Midpoint rule for 4 / (1 + x * x) between 0 and 1. n must be positive, as it divides the
// interval.
double NativePi1(int n) {
  double h = 1.0 / n;
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    double x = (i + 0.5) * h;
    sum += 4.0 / (1.0 + x * x);
  }
  return sum * h;
}

std::string ResultFor(double value) {
  return protocol::ResultReply(value);
}

// Polls up to 250 times, 20 ms apart, about five seconds in all, because the server is a separate
// process and its log text may appear after its reply.
bool LogShows(const ServerProcess& server, std::string_view text) {
  for (int i = 0; i < 250; ++i) {
    if (server.Log().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace piserver::testing
