// Sole ownership of one file descriptor: closed when the owner goes away.
// The server, pisuite and the test harness all hold their descriptors in it.
#pragma once

#include <unistd.h>

#include <utility>

namespace pi {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    Reset();
  }

  int get() const {
    return fd_;
  }
  bool valid() const {
    return fd_ >= 0;
  }
  explicit operator bool() const {
    return valid();
  }

  // Gives up ownership without closing.
  int Release() {
    return std::exchange(fd_, -1);
  }

  // Closes the descriptor held, if any, and takes fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace pi
