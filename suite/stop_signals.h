// The signals that stop pisuite (SIGINT, SIGTERM, SIGHUP), taken on a
// thread of their own, so that a run can end well from whatever the other
// threads are waiting on: the handler stops the children, writes what ran
// and ends the process.
#pragma once

#include <functional>
#include <thread>

#include "common/unique_fd.h"

namespace pisuite {

// Holds the three signals back in the calling thread, and so in every
// thread it starts afterwards: called in main before any other thread.
void HoldStopSignals();

class StopSignals {
 public:
  // Holds the three signals back in the calling thread and in every thread
  // and child started after it (children set their own mask: see
  // pty_child.cc and reference.cc), and hands each that arrives to
  // handler on the watcher's thread. Made in main before any other thread.
  explicit StopSignals(std::function<void(int signal)> handler);
  ~StopSignals();  // ends the watcher; the signals stay held back
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void Watch();

  std::function<void(int)> handler_;
  pi::UniqueFd signals_;  // signalfd of the three signals
  pi::UniqueFd wake_;     // eventfd that ends the watcher
  std::thread thread_;
};

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string SignalName(int signal);

}  // namespace pisuite
