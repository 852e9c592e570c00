#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace piserver {

std::string LogTime(const timespec& when) {
  tm utc{};
  gmtime_r(&when.tv_sec, &utc);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", when.tv_nsec / 1'000'000);
  return text;
}

void Log::Line(std::string_view text) {
  if (!enabled_) {
    return;
  }
  // The clock is read under the lock, so that the lines stand in the order of
  // their time stamps.
  std::lock_guard lock(mutex_);
  std::string line;
  if (time_stamps_) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    line = LogTime(now) + ' ';
  }
  line.reserve(line.size() + text.size() + 1);
  line.append(text);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace piserver
