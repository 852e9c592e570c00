/*
 * Turns the stop signals into reads on a descriptor, so that the handler runs as ordinary code on
 * a watcher thread and not in signal context. The constructor blocks the signals, opens a signalfd
 * and an eventfd and starts the thread, which polls both; the destructor writes to the eventfd and
 * joins.
 */
#include "stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace pisuite {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void HoldStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void(int signal)> handler) : handler_(std::move(handler)) {
  // Comes before the thread starts, which inherits this mask; an unblocked signal would take its
  // default action instead of waiting for the signalfd.
  HoldStopSignals();
  sigset_t set = StopSet();
  signals_.Reset(signalfd(-1, &set, SFD_CLOEXEC));
  wake_.Reset(eventfd(0, EFD_CLOEXEC));
  if (signals_ && wake_) {
    thread_ = std::thread([this] { Watch(); });
  } else {
    // No watcher: the signals end pisuite as they would any program.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

StopSignals::~StopSignals() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    // Also waits for a handler that is still running.
    thread_.join();
  }
}

// Waits for a signal or the wake-up of the destructor, for as long as the
// run lasts.
void StopSignals::Watch() {
  for (;;) {
    pollfd fds[] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Tested first: when both are ready, the watcher ends without calling the handler.
    if (fds[1].revents != 0) {
      return;
    }
    signalfd_siginfo info{};
    if (read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      handler_(static_cast<int>(info.ssi_signo));
    }
  }
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace pisuite
