// How many connection threads wait in accept. All of them wait on the
// listening socket itself, and the kernel wakes one of them for each
// connection, so no hand-over between threads lies on the way from the
// accept to the reply. One thread always waits: the one that takes a
// connection while no other waits keeps its place for a thread started to
// take it over, and one whose wait timed out ends only while another waits.
#pragma once

#include <atomic>

namespace piserver {

class Acceptors {
 public:
  // With `places` threads counted as waiting (started, or about to be).
  explicit Acceptors(int places) : places_(places) {}
  Acceptors(const Acceptors&) = delete;
  Acceptors& operator=(const Acceptors&) = delete;

  // A thread that has served its connection waits in accept again.
  void Return() {
    places_.fetch_add(1, std::memory_order_relaxed);
  }

  // A thread leaves the waiting ones, with a connection or because its wait
  // timed out, when another still waits (true). False when it is the last:
  // its place stays counted, for it or for a thread started to take it.
  bool LeaveIfAnotherWaits() {
    int places = places_.load(std::memory_order_relaxed);
    while (places > 1) {
      if (places_.compare_exchange_weak(places, places - 1, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  // Threads counted as waiting. For tests only.
  int waiting() const {
    return places_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<int> places_;
};

}  // namespace piserver
