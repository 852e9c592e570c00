#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>
#include <utility>

namespace pisuite {
namespace {

// How often Wait looks whether the child has ended.
constexpr std::chrono::milliseconds kWaitStep{2};

int StatusOf(int raw) {
  if (WIFEXITED(raw)) {
    return WEXITSTATUS(raw);
  }
  return 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  Kill();
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t got = waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      pid_ = -1;
      return StatusOf(raw);
    }
    if (got < 0 && errno != EINTR) {
      pid_ = -1;  // not ours to wait for any more
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) {
    (void)kill(pid_, signal);
  }
}

void ChildProcess::Kill() {
  if (pid_ > 0) {
    (void)kill(pid_, SIGKILL);
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace pisuite
