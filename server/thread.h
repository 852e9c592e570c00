// A thread with a stack of a size chosen here rather than by the
// environment (std::thread takes RLIMIT_STACK, which `ulimit -s` changes), so
// that the depth limits of the language hold the same way everywhere. Joined
// when its owner goes away.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace piserver {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() {
    Join();
  }

  // Runs fn on a new thread with stack_bytes of stack. Returns 0, or the
  // error number of pthread_create (EAGAIN when the system has no room for
  // another thread); fn is then dropped unrun. An exception that leaves fn
  // ends fn's run only.
  int Start(std::size_t stack_bytes, std::function<void()> fn);

  // Waits for the thread to end, if one was started and not joined yet.
  void Join();

 private:
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace piserver
