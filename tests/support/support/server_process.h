// Server processes for the tests and benchmarks: piserver (or any program
// that announces its port the same way) started on a port the kernel picks,
// its port read from its first line, its log kept in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child.h"

namespace pitest {

// piserver as built; empty in a build without the server.
std::string PiserverPath();

// A server running as a child, killed at the end of its owner's life if it
// is still running.
class ServerProcess {
 public:
  // Starts argv (the program, then its arguments) and reads its port from
  // its listening line within timeout. Standard error goes to a file of its
  // own (see Log) unless options send it elsewhere (err_fd or err_file);
  // options may also set a resource limit or a working directory. Standard
  // output is always read here. Null, with the reason in *error, when that
  // fails.
  static std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout, std::string* error,
                                              const ChildOptions& options = {});

  // Starts piserver with "--port 0" and then args.
  static std::unique_ptr<ServerProcess> StartPiserver(const std::vector<std::string>& args,
                                                      std::chrono::milliseconds timeout,
                                                      std::string* error,
                                                      const ChildOptions& options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const {
    return port_;
  }
  pid_t pid() const {
    return child_.pid();
  }

  void Signal(int signal) const {
    child_.Signal(signal);
  }

  // True while the process has not ended.
  bool Running() const {
    return child_.Running();
  }

  // Waits up to timeout for the process to end; gives its exit status, or
  // nullopt (the process is then killed) when it has not ended in time or
  // was killed by a signal.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

  // Everything it has written on standard error so far; empty when the
  // options sent standard error elsewhere.
  std::string Log() const;

 private:
  ServerProcess() = default;

  Child child_;
  uint16_t port_ = 0;
  std::string log_path_;
};

}  // namespace pitest
