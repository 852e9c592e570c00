#include "connection_threads.h"

#include <iterator>
#include <utility>

namespace piserver {

ConnectionThreads::ConnectionThreads(std::size_t stack_bytes, std::chrono::milliseconds idle,
                                     std::function<void(Accepted&)> serve)
    : stack_bytes_(stack_bytes), idle_time_(idle), serve_(std::move(serve)) {}

ConnectionThreads::~ConnectionThreads() {
  Close();
}

int ConnectionThreads::Hand(Accepted* job) {
  {
    std::unique_lock lock(mutex_);
    // Every connection in waiting_ has a waiting thread of its own that will
    // take it, so that none is left behind by a thread whose wait ends.
    if (static_cast<std::size_t>(idle_) > waiting_.size()) {
      waiting_.push_back(std::move(*job));  // has no effect when it throws
      ++busy_;
      lock.unlock();
      handed_over_.notify_one();
      return 0;
    }
  }
  // In the list before the thread starts, so that nothing can fail between
  // the start and the list.
  workers_.push_back(std::make_unique<Worker>());
  Worker* self = workers_.back().get();
  self->first = std::move(*job);
  {
    std::lock_guard lock(mutex_);
    ++busy_;
  }
  const int rc = self->thread.Start(stack_bytes_, [this, self] { Loop(*self); });
  if (rc != 0) {
    *job = std::move(self->first);
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    workers_.pop_back();
  }
  return rc;
}

int ConnectionThreads::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

int ConnectionThreads::idle() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void ConnectionThreads::Reap() {
  std::list<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if ((*it)->done) {
        ended.splice(ended.end(), workers_, it);
      }
      it = next;
    }
  }
  // Joined here, outside the lock: a thread that is done has nothing left
  // but to return.
  ended.clear();
}

void ConnectionThreads::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  handed_over_.notify_all();
  workers_.clear();
}

void ConnectionThreads::Loop(Worker& self) {
  Accepted job = std::move(self.first);
  std::unique_lock lock(mutex_, std::defer_lock);
  for (;;) {
    try {
      serve_(job);
    } catch (...) {
      // serve does not throw; should it, the connection ends and the thread
      // goes on with its bookkeeping.
    }
    job = Accepted{};  // closes the connection, if serve has not
    lock.lock();
    --busy_;
    if (closed_ || idle_time_.count() == 0) {
      break;
    }
    ++idle_;
    handed_over_.wait_for(lock, idle_time_, [this] { return !waiting_.empty() || closed_; });
    --idle_;
    // A connection handed over is taken even when closing, so that each
    // gets its end from serve.
    if (waiting_.empty()) {
      break;
    }
    job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
  }
  self.done = true;
}

}  // namespace piserver
