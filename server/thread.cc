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
    rc = pthread_create(&thread_, &attributes, RunFunction, owned.get());
  }
  pthread_attr_destroy(&attributes);
  if (rc == 0) {
    owned.release();  // the thread owns it now
    running_ = true;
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
