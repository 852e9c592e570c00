#include "connection_threads.h"

#include <cerrno>
#include <iterator>
#include <utility>

namespace piserver {

ConnectionThreads::ConnectionThreads(std::size_t stack_bytes, std::function<void(Accepted&)> body)
    : stack_bytes_(stack_bytes), body_(std::move(body)) {}

ConnectionThreads::~ConnectionThreads() {
  Close();
}

int ConnectionThreads::Start(Accepted* job) {
  // In the list before the thread starts, so that nothing can fail between
  // the start and the list.
  auto worker = std::make_unique<Worker>();
  Worker* self = worker.get();
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return ECANCELED;
    }
    running_.push_back(std::move(worker));
    self->place = std::prev(running_.end());
    ++live_;
  }
  self->first = std::move(*job);
  const int rc = self->thread.Start(stack_bytes_, [this, self] { Run(*self); });
  if (rc != 0) {
    *job = std::move(self->first);
    std::lock_guard lock(mutex_);
    --live_;
    running_.erase(self->place);  // no thread, so no one else looks at it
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
  ended_.splice(ended_.end(), running_, self.place);
  any_ended_.store(true, std::memory_order_release);
  if (--live_ == 0) {
    ended_all_.notify_all();
  }
}

void ConnectionThreads::Reap() {
  if (!any_ended_.load(std::memory_order_acquire)) {
    return;
  }
  Workers ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
    any_ended_.store(false, std::memory_order_relaxed);
  }
  // Joined here, outside the lock: a thread that has ended has nothing left
  // but to return.
  ended.clear();
}

void ConnectionThreads::Close() {
  Workers ended;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    ended_all_.wait(lock, [this] { return live_ == 0; });
    ended.swap(ended_);
    any_ended_.store(false, std::memory_order_relaxed);
  }
  ended.clear();
}

}  // namespace piserver
