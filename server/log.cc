#include "log.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

namespace piserver {
namespace {

using Clock = std::chrono::steady_clock;

// How often a writer waiting for the descriptor looks whether it should give up.
constexpr int kWaitSliceMs = 50;

// The notes of dropped lines, by reason, after their count.
constexpr const char* kUnreadNote = "log lines dropped: the log was not read in time";
constexpr const char* kNoMemoryNote = "log lines dropped: no memory for them";
// Room for the longest note: a count of 20 digits, a blank and the text.
constexpr std::size_t kNoteBytes = 96;

}  // namespace

std::string LogTime(const timespec& when) {
  tm utc{};
  gmtime_r(&when.tv_sec, &utc);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", when.tv_nsec / 1'000'000);
  return text;
}

Log::Log(bool enabled, int fd, bool time_stamps, std::size_t queue_lines)
    : enabled_(enabled), fd_(fd), time_stamps_(time_stamps), queue_lines_(queue_lines) {
  if (enabled_) {
    writer_ = std::jthread([this](std::stop_token stop) {
      try {
        Write(stop);
      } catch (const std::bad_alloc&) {
        // No memory for the writer as it starts: the log ends, not the server.
      }
    });
  }
}

Log::~Log() {
  Close();
}

void Log::Close() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      flush_deadline_ = Clock::now() + std::chrono::milliseconds(kFlushMs);
    }
    writer_.request_stop();  // wakes the writer's wait
    writer_.join();
  }
}

void Log::Line(std::string_view text) {
  if (!enabled_) {
    return;
  }
  try {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    {
      std::lock_guard lock(mutex_);
      if (lines_.size() < queue_lines_) {
        // The clock is read under the lock, so that the lines stand in the
        // order of their time stamps.
        if (time_stamps_) {
          timespec now{};
          clock_gettime(CLOCK_REALTIME, &now);
          line.insert(0, LogTime(now) + ' ');
        }
        lines_.push_back(std::move(line));
        queued_.notify_one();
        return;
      }
      ++dropped_;
      ++unread_unreported_;
    }
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(mutex_);
    ++dropped_;
    ++no_memory_unreported_;
  }
}

uint64_t Log::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool Log::WriteAll(std::string_view text, const std::stop_token& stop) {
  while (!text.empty()) {
    if (stop.stop_requested()) {
      std::lock_guard lock(mutex_);
      if (Clock::now() >= flush_deadline_) {
        return false;
      }
    }
    // Writing only once the descriptor says it has room, and no more than
    // a pipe takes at once, keeps the write from blocking on a pipe that
    // nobody reads.
    pollfd p{fd_, POLLOUT, 0};
    int n = ::poll(&p, 1, kWaitSliceMs);
    if (n < 0 && errno != EINTR) {
      return false;
    }
    if (n <= 0) {
      continue;
    }
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) {
      return false;
    }
    ssize_t written = ::write(fd_, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (written <= 0) {
      return false;  // a log that cannot be written is given up, never the server
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool Log::WriteNote(uint64_t count, const char* note, const std::stop_token& stop) {
  // Made in a buffer of its own: the note may be due to a want of memory.
  char line[kNoteBytes];
  const int n =
      std::snprintf(line, sizeof line, "%llu %s\n", static_cast<unsigned long long>(count), note);
  return WriteAll(std::string_view(line, static_cast<std::size_t>(n)), stop);
}

void Log::Write(std::stop_token stop) {
  std::deque<std::string> batch;
  for (;;) {
    uint64_t unread = 0;
    uint64_t no_memory = 0;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, stop, [this] {
        return !lines_.empty() || unread_unreported_ > 0 || no_memory_unreported_ > 0;
      });
      if (lines_.empty() && unread_unreported_ == 0 && no_memory_unreported_ == 0) {
        return;  // stopped with nothing left
      }
      batch.swap(lines_);
      if (batch.empty()) {
        // The queue has drained: say what was lost.
        unread = std::exchange(unread_unreported_, 0);
        no_memory = std::exchange(no_memory_unreported_, 0);
      }
    }
    bool ok = true;
    for (const std::string& line : batch) {
      if (!(ok = WriteAll(line, stop))) {
        break;
      }
    }
    batch.clear();
    if (ok && unread > 0) {
      ok = WriteNote(unread, kUnreadNote, stop);
    }
    if (ok && no_memory > 0) {
      ok = WriteNote(no_memory, kNoMemoryNote, stop);
    }
    if (!ok) {
      return;  // stopping and past the flush bound, or the log cannot be written
    }
  }
}

}  // namespace piserver
