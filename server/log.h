// The server's log: one line per event on a descriptor (standard error).
// Lines go through a bounded queue to a writer thread of their own, so that
// a log nobody reads never holds up a connection or the shutdown: when the
// queue is full, or there is no memory for a line, lines are dropped and
// counted, and a line saying how many, and why, follows once the queue has
// drained.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace piserver {

// The ISO 8601 UTC time of a log line, to the millisecond:
// "2025-01-31T12:34:56.789Z".
std::string LogTime(const timespec& when);

class Log {
 public:
  // Lines waiting for the writer at most; one line is a few hundred bytes.
  static constexpr std::size_t kQueueLines = 4096;

  // A disabled log writes nothing and starts no thread. With time stamps,
  // every line starts with LogTime of its queueing and a blank.
  explicit Log(bool enabled, int fd = 2, bool time_stamps = false,
               std::size_t queue_lines = kQueueLines);
  // Close, if not done yet.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  bool enabled() const {
    return enabled_;
  }

  // Queues text and a line end. Never blocks on the descriptor and never
  // throws: a line that finds the queue full, or no memory, is dropped.
  void Line(std::string_view text);

  // Writes what is queued for a short bound (kFlushMs), drops the rest and
  // ends the writer. Lines after it are dropped.
  void Close();

  // Lines dropped so far. For tests only.
  uint64_t dropped() const;

 private:
  // How long the end of the server may wait for the log, in milliseconds.
  static constexpr int kFlushMs = 200;

  void Write(std::stop_token stop);
  // Writes all of text unless stop has been requested and the flush bound
  // has passed; false when it gave up.
  bool WriteAll(std::string_view text, const std::stop_token& stop);
  // Writes "COUNT NOTE" as a line, as WriteAll does.
  bool WriteNote(uint64_t count, const char* note, const std::stop_token& stop);

  const bool enabled_;
  const int fd_;
  const bool time_stamps_;
  const std::size_t queue_lines_;
  mutable std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<std::string> lines_;
  uint64_t dropped_ = 0;  // in all
  // Dropped and not yet told, by reason: the queue was full, or there was
  // no memory for the line.
  uint64_t unread_unreported_ = 0;
  uint64_t no_memory_unreported_ = 0;
  std::chrono::steady_clock::time_point flush_deadline_{};
  std::jthread writer_;  // last: started once the rest is ready, stopped first
};

}  // namespace piserver
