// What the server's tests share beyond the common harness (tests/support):
// piserver started for a test, its messages and replies, and the values the
// two definition files give. Every wait here is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "common/write_all.h"
#include "support/child.h"
#include "support/net.h"
#include "support/server_process.h"

namespace piserver::testing {

using pi::UniqueFd;
using pitest::ServerProcess;

// True in a build with a sanitizer, which brings an allocator of its own and
// reserves memory for its shadow: the tests of memory and of address-space
// limits mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Bound of every single wait in the tests.
inline constexpr std::chrono::milliseconds kWait{5000};

// Starts piserver with --port 0 and args, reading its port within kWait; on
// failure adds a test failure with the reason and gives null. options may
// set a resource limit in the child or send its standard error elsewhere.
std::unique_ptr<ServerProcess> StartServer(const std::vector<std::string>& args = {},
                                           const pitest::ChildOptions& options = {});

// Waits (up to 5 s) until the server's log holds text. The log is written by
// a thread of its own, so a line may come a moment after the reply it tells
// of.
bool LogShows(const ServerProcess& server, std::string_view text);

// Runs piserver with args to its end, within kWait.
pitest::ChildResult RunToEnd(const std::vector<std::string>& args);

// Connects to 127.0.0.1:port; an invalid descriptor on failure.
inline pi::UniqueFd Connect(uint16_t port) {
  return pitest::ConnectLoopback(port);
}

inline bool SendText(int fd, std::string_view text) {
  return pi::WriteAll(fd, text);
}

// Reads one reply: until one of the three end tags of the server's replies has
// arrived, the server has closed the connection, or kWait has passed. Gives
// what arrived.
std::string ReceiveReply(int fd);

// Sends message and gives the reply.
std::string Ask(int fd, std::string_view message);

// True when the server closes the connection within timeout (whatever it
// sends first is read and dropped).
bool ClosedByServer(int fd, std::chrono::milliseconds timeout = kWait);

// The definition upload of text, framed as the client frames it.
std::string Upload(std::string_view text);

// The compute request for version and argument.
std::string Compute(int version, int argument);

// The content of functions/pi0.c or pi1.c.
std::string DefinitionFile(int parity);

// The values the two definition files give, computed here natively in the
// same way, and the reply that carries them.
double NativePi0(int n);
double NativePi1(int n);
std::string ResultFor(double value);

// A definition that never ends on its own; only the step budget or a
// shutdown stops it.
inline constexpr std::string_view kEndlessDefinition =
    "double pi(int N) {\n  long k = 0;\n  while (1) {\n    k++;\n  }\n  return k;\n}\n";

}  // namespace piserver::testing
