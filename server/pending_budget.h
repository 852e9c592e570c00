// The memory that the unfinished messages of all connections hold, counted
// against one budget (--max-pending-bytes), and each connection's share of it.
#pragma once

#include <atomic>
#include <cstddef>

namespace piserver {

class PendingBudget {
 public:
  explicit PendingBudget(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  PendingBudget(const PendingBudget&) = delete;
  PendingBudget& operator=(const PendingBudget&) = delete;

  std::size_t max_bytes() const {
    return max_bytes_;
  }

  // Sets the bytes that one share holds from *charged to want. False, with
  // nothing changed, when all shares together would go beyond max_bytes.
  // Giving memory back always succeeds.
  bool Charge(std::size_t* charged, std::size_t want);

 private:
  const std::size_t max_bytes_;
  std::atomic<std::size_t> total_{0};
};

// One connection's share of the budget, given back when it goes.
class PendingCharge {
 public:
  explicit PendingCharge(PendingBudget& budget) : budget_(budget) {}
  ~PendingCharge() {
    budget_.Charge(&bytes_, 0);
  }
  PendingCharge(const PendingCharge&) = delete;
  PendingCharge& operator=(const PendingCharge&) = delete;

  // Makes the share bytes; false, with nothing changed, when the budget has
  // no room for that.
  bool Set(std::size_t bytes) {
    return budget_.Charge(&bytes_, bytes);
  }

 private:
  PendingBudget& budget_;
  std::size_t bytes_ = 0;
};

}  // namespace piserver
