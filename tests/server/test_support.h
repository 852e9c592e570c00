// Helpers for the tests that talk to a real piserver process over TCP on
// 127.0.0.1. Every wait here is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace piserver::testing {

// Bound of every single wait in the tests.
inline constexpr std::chrono::milliseconds kWait{5000};

// A piserver started with --port 0; killed at the end of its owner's life if
// it is still running.
class ServerProcess {
 public:
  // Starts piserver with args (in addition to --port 0) and reads its port
  // from the "listening on" line. Returns null, with the reason in *error,
  // when that fails.
  static std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& args,
                                              std::string* error);
  ~ServerProcess();

  uint16_t port() const {
    return port_;
  }
  pid_t pid() const {
    return pid_;
  }

  void Signal(int signal) const;

  // Waits up to timeout for the process to end; returns its exit status, or
  // nullopt (the process is then killed) when it has not ended or was killed
  // by a signal.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

  // Everything the server has written to standard error so far.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string log_path_;
};

// Runs piserver with args to its end (bounded); gives the exit status and
// what it wrote on both streams.
struct RunResult {
  std::optional<int> status;
  std::string out;
  std::string err;
};
RunResult RunToEnd(const std::vector<std::string>& args);

// The whole content of a file; empty when it can't be read.
std::string ReadFile(const std::string& path);

// The real program as built.
std::string ServerPath();

// Connects to 127.0.0.1:port; an invalid descriptor on failure.
UniqueFd Connect(uint16_t port);

bool SendText(int fd, std::string_view text);

// Reads one reply: until one of the three end tags of the server's replies has
// arrived, the server has closed the connection, or kWait has passed. Gives
// what arrived.
std::string ReceiveReply(int fd);

// Sends message and gives the reply.
std::string Ask(int fd, std::string_view message);

// True when the server closes the connection (with nothing more to read than
// `rest`, if given) within timeout.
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
