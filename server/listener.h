// The listening socket and the accepting of connections: each accepted
// connection is admitted or refused, a client is refused even when no
// descriptor is left, and failed accepts are told at a bounded rate. Any
// number of threads may wait in accept at once; the kernel gives each
// connection to one of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "accepted.h"
#include "admission.h"
#include "common/unique_fd.h"
#include "connection_threads.h"
#include "log.h"
#include "stop_signal.h"

namespace piserver {

class Listener {
 public:
  // What a wait for a connection ends with.
  enum class Accept { kAdmitted, kTimedOut, kStopped };

  // threads are reaped after each accept; none is used before Open.
  Listener(Log& log, Admission& admission, StopSignal& stop, ConnectionThreads& threads)
      : log_(log), admission_(admission), stop_(stop), threads_(threads) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds host:port and listens; each accept then waits up to wait for a
  // connection (zero: without end). On failure returns false with one line
  // in *error.
  bool Open(const std::string& host, uint16_t port, std::chrono::seconds wait, std::string* error);

  // "HOST:PORT" as bound, with the real port.
  const std::string& address() const {
    return address_;
  }

  // Accepts connections until one is admitted into *job (kAdmitted), the
  // wait for one has lasted the time given to Open (kTimedOut), or the
  // server stops or accepting fails (kStopped). Safe from any number of
  // threads at once.
  Accept AcceptUntilAdmitted(Accepted* job);

  // Shuts the listening socket down: a waiting accept returns, and later
  // connection attempts are refused. The socket is closed only with the
  // listener, so this never meets a reused descriptor. Safe from any thread
  // and from a signal handler.
  void Shutdown();

  // True once accepting failed for good (and the stop was raised).
  bool failed() const {
    return failed_.load();
  }

 private:
  // One accept: what AcceptUntilAdmitted is to return, or nothing when it is
  // to try again (the connection was refused, or the failure concerns one
  // client only).
  std::optional<Accept> TryAccept(Accepted* job);
  // Takes the connection waiting in the backlog with the spare descriptor
  // and refuses it, when accept fails for want of descriptors.
  void RefuseWithSpare();
  // Logs a failed accept, at most one line a second with the count.
  void NoteAcceptFailure(int error);

  Log& log_;
  Admission& admission_;
  StopSignal& stop_;
  ConnectionThreads& threads_;
  pi::UniqueFd socket_;
  std::atomic<int> socket_fd_{-1};  // socket_'s descriptor, for Shutdown
  std::string address_;
  std::atomic<bool> failed_{false};
  // Guards what follows: what accepting for want of descriptors uses.
  std::mutex trouble_mutex_;
  pi::UniqueFd spare_;            // /dev/null, given up to refuse a client when none is left
  uint64_t accept_failures_ = 0;  // since the last line about them
  std::chrono::steady_clock::time_point accept_report_{};
};

}  // namespace piserver
