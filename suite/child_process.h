// A child process owned by its object: killed and reaped when the owner goes
// away while it still runs, so that no child outlives pisuite or is left a
// zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace pisuite {

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits up to timeout for the child to end. Gives its exit status, or 128
  // plus the signal that ended it; nullopt when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  // Sends the signal, if the child still runs.
  void Signal(int signal) const;

  // Kills the child and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
};

// Stops every child that a ChildProcess owns, from any thread: SIGTERM,
// then SIGKILL to those still running after grace, each reaped. A child
// started afterwards is killed at once. For a pisuite that was told to stop.
void StopAllChildren(std::chrono::milliseconds grace);

}  // namespace pisuite
