// The threads that serve connections. Each serves one connection at a time,
// from accept to close, so a slow or stalled client delays no other. What a
// thread does is the server's (the body given here): with a connection to
// start with it serves that one; with none it waits in accept among the
// others (see Acceptors) and serves what it takes, until its wait for a
// connection has lasted the idle time. This keeps the threads and their
// joins, each in a constant time whatever the number of threads.
#pragma once

#include <atomic>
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
  ConnectionThreads(std::size_t stack_bytes, std::function<void(Accepted&)> body);
  // Close.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Starts a thread that runs body with *job. Returns 0, or the error number
  // of a thread that could not be started (EAGAIN, ENOMEM; ECANCELED after
  // Close began), and then *job is left as it was; so it is when
  // std::bad_alloc leaves. Safe from any thread.
  int Start(Accepted* job);

  // Joins the threads that have ended since the last Reap; a load of one
  // flag when none has. Safe from any thread.
  void Reap();

  // Waits until every thread has ended (the server's stop ends them) and
  // joins them; after it no thread starts.
  void Close();

 private:
  struct Worker;
  using Workers = std::list<std::unique_ptr<Worker>>;
  struct Worker {
    Accepted first;           // the connection it was started with
    Workers::iterator place;  // in running_, then in ended_
    Thread thread;            // last, so that it is joined before the rest goes
  };

  void Run(Worker& self);

  const std::size_t stack_bytes_;
  const std::function<void(Accepted&)> body_;
  std::mutex mutex_;
  std::condition_variable ended_all_;  // live_ came to 0
  int live_ = 0;                       // threads started and not yet ended
  bool closed_ = false;
  Workers running_;                     // started, not yet ended
  Workers ended_;                       // ended, not yet joined
  std::atomic<bool> any_ended_{false};  // ended_ is not empty
};

}  // namespace piserver
