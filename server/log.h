// The server's log: one line per event on a descriptor (standard error),
// written whole by one call so that lines of several threads never mix.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace piserver {

// The ISO 8601 UTC time of a log line, to the millisecond:
// "2025-01-31T12:34:56.789Z".
std::string LogTime(const timespec& when);

class Log {
 public:
  // A disabled log writes nothing. With time stamps, every line starts with
  // LogTime of its writing and a blank.
  explicit Log(bool enabled, int fd = 2, bool time_stamps = false)
      : enabled_(enabled), fd_(fd), time_stamps_(time_stamps) {}

  bool enabled() const {
    return enabled_;
  }

  // Writes text and a line end. A failed write is dropped: the log must
  // never stop the server.
  void Line(std::string_view text);

 private:
  bool enabled_;
  int fd_;
  bool time_stamps_;
  std::mutex mutex_;  // keeps lines whole should one write come out short
};

}  // namespace piserver
