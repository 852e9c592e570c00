#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "common/unique_fd.h"

namespace pisuite {
namespace {

// How often Wait looks whether the child has ended, when the system can't
// say so itself.
constexpr std::chrono::milliseconds kWaitStep{2};

// Sleeps until the child that exit_fd stands for ends or the deadline
// passes; without exit_fd, for kWaitStep at most. Wait looks again after it
// in any case, so waking early is harmless.
void SleepUntilExit(const pi::UniqueFd& exit_fd, std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!exit_fd) {
    std::this_thread::sleep_for(std::min(left, kWaitStep));
    return;
  }
  pollfd ended{exit_fd.get(), POLLIN, 0};
  (void)poll(&ended, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
}

// A descriptor that becomes readable when the process ends; none where the
// system has no such call.
pi::UniqueFd OpenExitFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return pi::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return pi::UniqueFd();
#endif
}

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
  // Readable once the child has ended: Wait then wakes at once rather than
  // at its next look.
  const pi::UniqueFd exit_fd = OpenExitFd(pid_);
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
    SleepUntilExit(exit_fd, deadline);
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
