// The threads that serve connections. Each serves one connection at a time,
// from accept to close, so a slow or stalled client delays no other. A thread
// that has finished its connection waits, up to an idle time, for its turn to
// accept the next one instead of ending, since starting and ending a thread
// costs more than a short dialogue; a new thread is started only when no
// thread is waiting. With an idle time of zero every thread ends with its
// connection. What a thread does is the server's (the body given here); this
// keeps the threads, their turns and their joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "accepted.h"
#include "thread.h"

namespace piserver {

class ConnectionThreads {
 public:
  // Every thread runs body, which must not throw, with the connection it
  // was started with (or none), on stack_bytes of stack.
  ConnectionThreads(std::size_t stack_bytes, std::chrono::milliseconds idle,
                    std::function<void(Accepted&)> body);
  // Close.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Starts a thread that runs body with *job. Returns 0, or the error number
  // of a thread that could not be started (EAGAIN, ENOMEM; ECANCELED after
  // Close began), and then *job is left as it was; so it is when
  // std::bad_alloc leaves. Start and Reap are called by one thread at a
  // time: the one whose turn it is.
  int Start(Accepted* job);

  // For a thread that has done its work: waits up to the idle time for a
  // PassTurn. True when it was given the turn; false when it is to end (the
  // idle time passed, or Close began).
  bool WaitForTurn();

  // Passes the turn to accept on to a waiting thread; false when none
  // waits.
  bool PassTurn();

  // Threads waiting for their turn. For tests only.
  int idle() const;

  // Joins the threads that have ended.
  void Reap();

  // Makes waiting threads end at once, waits until every thread has ended
  // (the server's stop ends the others) and joins them.
  void Close();

 private:
  struct Worker {
    Accepted first;     // the connection it was started with
    bool done = false;  // guarded by mutex_: it has left body and the bookkeeping
    Thread thread;      // last, so that it is joined before the rest goes
  };

  void Run(Worker& self);

  const std::size_t stack_bytes_;
  const std::chrono::milliseconds idle_time_;
  const std::function<void(Accepted&)> body_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;   // a PassTurn, or Close
  std::condition_variable ended_;  // a thread has ended
  int idle_ = 0;                   // threads in WaitForTurn
  int turns_ = 0;                  // turns given and not yet taken; never more than idle_
  int live_ = 0;                   // threads started and not yet ended
  bool closed_ = false;
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace piserver
