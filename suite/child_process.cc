#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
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

// Every child pisuite has started and not yet reaped, so that a signal to
// pisuite can stop them all from another thread. A pid is signalled and
// reaped only under the lock and only while it is here: once reaped it
// leaves, and no later call can reach a process that took its number.
struct Registry {
  std::mutex mutex;
  std::set<pid_t> running;
  bool stopped = false;  // StopAllChildren ran: a child started after it is killed at once
};

Registry& Children() {
  static Registry registry;
  return registry;
}

// Reaps pid if it has ended (or, with block, once it ends); whether it was
// reaped, its status in *status. Under the registry's lock.
bool ReapLocked(Registry& r, pid_t pid, bool block, int* status) {
  int raw = 0;
  pid_t got = 0;
  do {
    got = waitpid(pid, &raw, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid || got < 0) {
    r.running.erase(pid);
    *status = got == pid ? StatusOf(raw) : -1;
    return true;
  }
  return false;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {
  Registry& r = Children();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.running.insert(pid);
  if (r.stopped) {
    (void)kill(pid, SIGKILL);
  }
}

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
  Registry& r = Children();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Readable once the child has ended: Wait then wakes at once rather than
  // at its next look.
  const pi::UniqueFd exit_fd = OpenExitFd(pid_);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      int status = -1;
      if (r.running.count(pid_) == 0 || ReapLocked(r, pid_, false, &status)) {
        pid_ = -1;  // reaped here, or by StopAllChildren
        if (status < 0) {
          return std::nullopt;
        }
        return status;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    SleepUntilExit(exit_fd, deadline);
  }
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) {
    Registry& r = Children();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.running.count(pid_) != 0) {
      (void)kill(pid_, signal);
    }
  }
}

void ChildProcess::Kill() {
  if (pid_ > 0) {
    Registry& r = Children();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.running.count(pid_) != 0) {
      (void)kill(pid_, SIGKILL);
      int status = 0;
      ReapLocked(r, pid_, true, &status);
    }
    pid_ = -1;
  }
}

void StopAllChildren(std::chrono::milliseconds grace) {
  Registry& r = Children();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.stopped = true;
  for (pid_t pid : r.running) {
    (void)kill(pid, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!r.running.empty() && std::chrono::steady_clock::now() < deadline) {
    for (pid_t pid : std::set<pid_t>(r.running)) {
      int status = 0;
      ReapLocked(r, pid, false, &status);
    }
    std::this_thread::sleep_for(kWaitStep);
  }
  for (pid_t pid : std::set<pid_t>(r.running)) {
    (void)kill(pid, SIGKILL);
    int status = 0;
    ReapLocked(r, pid, true, &status);
  }
}

}  // namespace pisuite
