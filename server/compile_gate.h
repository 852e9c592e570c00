// Lets a few compilations run at once. Compiling a large definition takes
// memory in proportion to its text, so without a bound many uploads at once
// could take the server's memory together; the others wait their turn.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace piserver {

class CompileGate {
 public:
  explicit CompileGate(int slots) : free_(slots) {}
  CompileGate(const CompileGate&) = delete;
  CompileGate& operator=(const CompileGate&) = delete;

  // A slot held for as long as the ticket lives; empty when none was had.
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(CompileGate* gate) : gate_(gate) {}
    Ticket(Ticket&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        if (gate_) {
          gate_->Leave();
        }
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    ~Ticket() {
      if (gate_) {
        gate_->Leave();
      }
    }
    explicit operator bool() const {
      return gate_ != nullptr;
    }

   private:
    CompileGate* gate_ = nullptr;
  };

  // Waits for a free slot until the deadline passes or *cancel turns true
  // (looked at every kCancelCheck).
  Ticket Enter(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel) {
    std::unique_lock lock(mutex_);
    while (free_ == 0) {
      if ((cancel && cancel->load()) || std::chrono::steady_clock::now() >= deadline) {
        return Ticket();
      }
      freed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kCancelCheck));
    }
    --free_;
    return Ticket(this);
  }

 private:
  // How soon a waiting connection sees the shutdown.
  static constexpr std::chrono::milliseconds kCancelCheck{20};

  void Leave() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

}  // namespace piserver
