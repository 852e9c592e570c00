// The server's stop: a flag that every connection and evaluation looks at,
// and an eventfd that wakes every wait once the flag is set.
#pragma once

#include <atomic>
#include <string>

#include "common/unique_fd.h"

namespace piserver {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Makes the eventfd; false, with one line in *error, when it cannot.
  bool Open(std::string* error);

  // Sets the flag and wakes every wait. Safe from any thread, and from a
  // signal handler: it only stores to a lock-free atomic and writes to the
  // eventfd.
  void Raise();

  bool raised() const {
    return raised_.load();
  }

  // The flag, also the cancel flag of every running evaluation.
  const std::atomic<bool>* flag() const {
    return &raised_;
  }

  // Readable once Raise has been called (-1 before Open).
  int fd() const {
    return wake_.get();
  }

  // Waits up to ms milliseconds, less when the stop comes first.
  void Pause(int ms) const;

 private:
  std::atomic<bool> raised_{false};
  pi::UniqueFd wake_;
};

}  // namespace piserver
