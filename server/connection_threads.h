// The threads that serve connections. Each serves one connection at a time,
// from accept to close, so a slow or stalled client delays no other. A thread
// that has finished its connection waits, up to an idle bound, for the next
// accepted one instead of ending, since starting and ending a thread costs
// more than a short dialogue; a new thread is started only when no thread is
// waiting. With an idle bound of zero every connection gets a thread of its
// own that ends with it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "thread.h"
#include "unique_fd.h"

namespace piserver {

// An accepted connection on its way to the thread that serves it.
struct Accepted {
  UniqueFd fd;
  sockaddr_in address{};
};

class ConnectionThreads {
 public:
  // serve is called on a connection thread for every connection handed over
  // and must not throw; every thread gets stack_bytes of stack. A thread
  // with nothing to serve ends after idle.
  ConnectionThreads(std::size_t stack_bytes, std::chrono::milliseconds idle,
                    std::function<void(Accepted&)> serve);
  // Close.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Hands the connection to a waiting thread, or to a new one when none
  // waits. Returns 0, or the error number of a thread that could not be
  // started (EAGAIN, ENOMEM), and then *job is left as it was; so it is
  // when std::bad_alloc leaves. Only one thread calls Hand and Reap.
  int Hand(Accepted* job);

  // Connections handed over and not yet served to their end.
  int busy() const;
  // Threads waiting for a connection.
  int idle() const;

  // Joins the threads that have ended. Called by the caller of Hand.
  void Reap();

  // Makes every waiting thread end at once, and every busy one once its
  // connection is served, and joins them all. Called by the caller of Hand;
  // Hand must not be called after.
  void Close();

 private:
  struct Worker {
    Accepted first;     // the connection it was started for
    bool done = false;  // guarded by mutex_; set when the thread has left Loop's work
    Thread thread;      // last, so that it is joined before the rest goes
  };

  void Loop(Worker& self);

  const std::size_t stack_bytes_;
  const std::chrono::milliseconds idle_time_;
  const std::function<void(Accepted&)> serve_;
  mutable std::mutex mutex_;
  std::condition_variable handed_over_;
  std::deque<Accepted>
      waiting_;  // handed to a waiting thread, not yet taken; never more than idle_
  int busy_ = 0;
  int idle_ = 0;
  bool closed_ = false;
  std::list<std::unique_ptr<Worker>> workers_;  // touched by the caller of Hand only
};

}  // namespace piserver
