/*
 * Writes bytes by repeated single attempts. WriteSome tries send first and falls back to write
 * when the descriptor is no socket; WriteAll loops over it, dropping what was taken. Failures
 * travel in errno, which is therefore saved around calls that may overwrite it.
 */
#include "common/write_all.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/wait.h"

namespace pi {
namespace {

// write() to a pipe whose reader may be gone: the broken pipe gives EPIPE
// instead of a signal that would end the whole process.
ssize_t WriteWithoutSignal(int fd, std::string_view bytes) {
  sigset_t pipe_signal;
  sigset_t old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    // The blocked SIGPIPE would be delivered once the old mask returns, so it is consumed first;
    // the zero timeout avoids hanging when none is pending.
    timespec none = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);  // takes the pending signal
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

ssize_t WriteSome(int fd, std::string_view bytes) {
  ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) {
    return WriteWithoutSignal(fd, bytes);
  }
  return n;
}

bool WriteAll(int fd, std::string_view bytes, const WaitForRoom& wait_for_room) {
  while (!bytes.empty()) {
    ssize_t n = WriteSome(fd, bytes);
    if (n > 0) {
      // After a short write of 4 bytes out of 10, the next pass offers the remaining 6.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_room) {
      // The callback may change errno, so the caller still sees EAGAIN if it gives up.
      int saved = errno;
      if (wait_for_room(fd)) {
        continue;
      }
      errno = saved;
      return false;
    }
    if (n == 0) {
      errno = EIO;
    }
    return false;
  }
  return true;
}

bool WaitWritable(int fd, Clock::time_point deadline) {
  return WaitFor(fd, POLLOUT, deadline) != 0;
}

bool WriteAllBefore(int fd, std::string_view bytes, Clock::time_point deadline) {
  return WriteAll(fd, bytes,
                  [deadline](int full) { return WaitFor(full, POLLOUT, deadline) != 0; });
}

}  // namespace pi
