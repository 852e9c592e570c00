#include "connection_threads.h"

#include <cerrno>
#include <iterator>
#include <utility>

namespace piserver {

ConnectionThreads::ConnectionThreads(std::size_t stack_bytes, std::chrono::milliseconds idle,
                                     std::function<void(Accepted&)> body)
    : stack_bytes_(stack_bytes), idle_time_(idle), body_(std::move(body)) {}

ConnectionThreads::~ConnectionThreads() {
  Close();
}

int ConnectionThreads::Start(Accepted* job) {
  // In the list before the thread starts, so that nothing can fail between
  // the start and the list.
  workers_.push_back(std::make_unique<Worker>());
  Worker* self = workers_.back().get();
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      workers_.pop_back();
      return ECANCELED;
    }
    ++live_;
  }
  self->first = std::move(*job);
  const int rc = self->thread.Start(stack_bytes_, [this, self] { Run(*self); });
  if (rc != 0) {
    *job = std::move(self->first);
    {
      std::lock_guard lock(mutex_);
      --live_;
    }
    workers_.pop_back();
  }
  return rc;
}

void ConnectionThreads::Run(Worker& self) {
  try {
    body_(self.first);
  } catch (...) {
    // body does not throw; should it, the thread still ends in order.
  }
  self.first = Accepted{};
  std::lock_guard lock(mutex_);
  self.done = true;
  --live_;
  ended_.notify_all();
}

bool ConnectionThreads::WaitForTurn() {
  std::unique_lock lock(mutex_);
  if (closed_ || idle_time_.count() == 0) {
    return false;
  }
  ++idle_;
  turn_.wait_for(lock, idle_time_, [this] { return turns_ > 0 || closed_; });
  --idle_;
  // A turn given is taken even when closing, so that no PassTurn is lost.
  if (turns_ > 0) {
    --turns_;
    return true;
  }
  return false;
}

bool ConnectionThreads::PassTurn() {
  {
    std::lock_guard lock(mutex_);
    // Every turn given has a waiting thread of its own that will take it,
    // so that none is lost to a thread whose wait ends.
    if (closed_ || idle_ <= turns_) {
      return false;
    }
    ++turns_;
  }
  turn_.notify_one();
  return true;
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
    std::unique_lock lock(mutex_);
    closed_ = true;
    turn_.notify_all();
    ended_.wait(lock, [this] { return live_ == 0; });
  }
  workers_.clear();
}

}  // namespace piserver
