/*
 * A thread of its own redraws the line while the caller's thread is busy with the case. Begin and
 * End hand it the current id under the mutex, and the condition variable wakes it for a new case
 * or for the end. A disabled line has no thread, so nothing is ever drawn or erased.
 */
#include "progress.h"

#include "common/write_all.h"

namespace pisuite {
namespace {

// Back to the start of the line, and erase to its end.
constexpr std::string_view kRewind = "\r\x1b[K";

}  // namespace

ProgressLine::ProgressLine(int fd, bool enabled) : fd_(fd) {
  if (enabled) {
    thread_ = std::thread([this] { Tick(); });
  }
}

ProgressLine::~ProgressLine() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  End();
}

std::string ProgressLine::Text(std::string_view id, long seconds) {
  return "running " + std::string(id) + "\u2026 " + std::to_string(seconds) + " s";
}

void ProgressLine::Begin(std::string_view id) {
  if (!thread_.joinable()) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) {
    Write(std::string(kRewind));
  }
  id_ = std::string(id);
  since_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

void ProgressLine::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) {
    Write(std::string(kRewind));
  }
  id_.clear();
}

void ProgressLine::Write(const std::string& bytes) {
  (void)pi::WriteAll(fd_, bytes);
  // The bare rewind leaves the line blank; other bytes leave text that must be erased later.
  shown_ = bytes != kRewind;
}

// Wakes at each whole second of the running case and rewrites its line.
void ProgressLine::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (id_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto ran = std::chrono::steady_clock::now() - since_;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ran);
    if (seconds >= kProgressAfter) {
      Write(std::string(kRewind) + Text(id_, static_cast<long>(seconds.count())));
    }
    // Counted from the start of the case, so delays don't add up: after 2.3 s it shows 2 and
    // sleeps until second 3. Begin cuts the sleep short.
    changed_.wait_until(lock, since_ + seconds + std::chrono::seconds(1));
  }
}

}  // namespace pisuite
