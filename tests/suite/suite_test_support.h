// Test helpers of pisuite's tests, kept here until they join the shared test
// support: running a program to its end with a bound, a fake pi server on
// 127.0.0.1 that gets one thing wrong, and small socket helpers. Every wait
// is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "unique_fd.h"

namespace pisuite::testing {

// Bound of every single wait in the tests.
inline constexpr std::chrono::milliseconds kWait{5000};
// Bound of one whole pisuite run in the tests.
inline constexpr std::chrono::milliseconds kRunWait{30000};

struct ProgramResult {
  std::optional<int> status;  // nullopt: killed after the bound
  std::string out;
  std::string err;
};

// Runs argv (argv[0] the program) with no input, to its end or the bound.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds bound = kRunWait);

// pisuite, piclient, and the source tree's functions/ as built.
std::string PisuitePath();
std::string PiclientPath();
std::string PiserverPath();
std::string FunctionsDir();

// The whole content of a file; empty when it can't be read.
std::string ReadFile(const std::string& path);

// A fresh empty folder under the temporary folder, removed with its content
// when the owner goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const {
    return path_;
  }

 private:
  std::string path_;
};

// A listening socket on 127.0.0.1 with a port the kernel picked.
UniqueFd ListenLoopback(uint16_t* port);
// A port on 127.0.0.1 where nothing listens (bound, read back, closed).
uint16_t UnusedPort();
// Connects to 127.0.0.1:port; invalid on failure.
UniqueFd ConnectLoopback(uint16_t port);
// Accepts one connection within kWait; invalid otherwise.
UniqueFd AcceptWithin(int listener);
bool SendAll(int fd, std::string_view bytes);
// Reads until the peer ends its direction or kWait passes; the bytes, and
// in *end_errno 0 for an orderly end or the errno of the failed read.
std::string ReadToEnd(int fd, int* end_errno = nullptr);
// Reads until `bytes` bytes have come, the peer ends, or kWait passes.
std::string ReadCount(int fd, size_t bytes);

// What the fake server gets wrong; it answers everything else as a correct
// server does.
enum class Fault {
  kNone,
  kWrongResult,       // every result is 3.15
  kWrongErrorText,    // a compute request without argument: "Bad request"
  kCloseBeforeReply,  // a compute request with argument abc: closed unanswered
  kStall,             // definition tags as a request: never answered
  kHoldsVersion1,     // holds pi 1 from the start
};

class FakeServer {
 public:
  explicit FakeServer(Fault fault);
  ~FakeServer();
  uint16_t port() const {
    return port_;
  }

 private:
  void Serve(int fd);
  std::string Answer(const std::string& message, int* pending, bool* close, bool* stall);

  Fault fault_;
  uint16_t port_ = 0;
  UniqueFd listener_;
  std::set<int> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pisuite::testing
