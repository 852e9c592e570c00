// The server's log: one line per event on a descriptor (standard error),
// written whole by one call so that lines of several threads never mix.
#pragma once

#include <mutex>
#include <string_view>

namespace piserver {

class Log {
 public:
  // A disabled log writes nothing.
  explicit Log(bool enabled, int fd = 2) : enabled_(enabled), fd_(fd) {}

  bool enabled() const {
    return enabled_;
  }

  // Writes text and a line end. A failed write is dropped: the log must
  // never stop the server.
  void Line(std::string_view text);

 private:
  bool enabled_;
  int fd_;
  std::mutex mutex_;  // keeps lines whole should one write come out short
};

}  // namespace piserver
