/*
 * Tries one TCP connection without blocking, so that the wait for it can be bounded. A connection
 * made or refused at once is answered straight away; otherwise the socket is polled until the
 * bound.
 */
#include "probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"
#include "common/wait.h"

namespace pisuite {

bool ProbeServer(const sockaddr_in& server, std::chrono::milliseconds bound, std::string* reason) {
  pi::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    *reason = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) {
    *reason = std::strerror(errno);
    return false;
  }
  if (pi::WaitFor(fd.get(), POLLOUT, pi::Clock::now() + bound) == 0) {
    *reason = "no answer within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
              " s";
    return false;
  }
  int error = 0;
  socklen_t size = sizeof error;
  // Being writable only says that the attempt has ended. SO_ERROR says how: 0 for a connection,
  // otherwise the error, such as ECONNREFUSED.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    error = errno;
  }
  if (error != 0) {
    *reason = std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace pisuite
