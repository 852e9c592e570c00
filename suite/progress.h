// The progress line on a terminal: while a case has run longer than a
// second, "running ID… N s" on standard error, rewritten in place each
// second and cleared when the case ends. Off when standard error is not a
// terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pisuite {

// A case shows no line before it has run this long.
inline constexpr std::chrono::seconds kProgressAfter{1};

class ProgressLine {
 public:
  // Writes to fd (standard error) when enabled; a disabled line writes
  // nothing and starts no thread.
  ProgressLine(int fd, bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // A case starts: its line shows once it has run kProgressAfter.
  void Begin(std::string_view id);
  // The case ended (or the run stops): the line is cleared if it showed.
  void End();

  // The line for a case that has run for seconds, without the carriage
  // return and the erasure around it.
  static std::string Text(std::string_view id, long seconds);

 private:
  void Tick();
  void Write(const std::string& bytes);  // under mutex_

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string id_;  // the running case; empty: none
  std::chrono::steady_clock::time_point since_;
  bool shown_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace pisuite
