#include "thread.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

namespace piserver {
namespace {

void* RunFunction(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  try {
    (*fn)();
  } catch (...) {
    // Nothing may leave a thread's start routine; the work has ended.
  }
  return nullptr;
}

}  // namespace

int Thread::Start(std::size_t stack_bytes, std::function<void()> fn) {
  Join();
  std::unique_ptr<std::function<void()>> owned;
  try {
    owned = std::make_unique<std::function<void()>>(std::move(fn));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc != 0) {
    return rc;
  }
  rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (rc == 0) {
    // Set before the start, so that the new thread, and any thread it hands
    // this object to, sees it set.
    running_ = true;
    rc = pthread_create(&thread_, &attributes, RunFunction, owned.get());
    if (rc != 0) {
      running_ = false;  // no thread, so no one else looks
    }
  }
  pthread_attr_destroy(&attributes);
  if (rc == 0) {
    owned.release();  // the thread owns it now
  }
  return rc;
}

void Thread::Join() {
  if (running_) {
    pthread_join(thread_, nullptr);
    running_ = false;
  }
}

}  // namespace piserver
