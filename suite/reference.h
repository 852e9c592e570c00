// The bundled piserver, started on a free loopback port for --reference and
// stopped (SIGTERM, then SIGKILL after a bound) when its owner goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace pisuite {

// Longest pisuite waits for piserver to name its port, and for it to end
// after SIGTERM.
inline constexpr std::chrono::seconds kServerStartTimeout{5};
inline constexpr std::chrono::seconds kServerStopTimeout{5};

class ReferenceServer {
 public:
  // Starts `program --port 0 --quiet` (and extra) and reads its port from the line
  // "listening on 127.0.0.1:PORT" on its standard output. Null, with the
  // reason in *error, when it does not start in time.
  static std::unique_ptr<ReferenceServer> Start(const std::string& program, std::string* error,
                                                const std::vector<std::string>& extra = {});
  ~ReferenceServer();

  uint16_t port() const {
    return port_;
  }

 private:
  ReferenceServer(ChildProcess process, uint16_t port)
      : process_(std::move(process)), port_(port) {}
  ChildProcess process_;
  uint16_t port_;
};

}  // namespace pisuite
