// The two calls a connection makes to read its socket, as a seam: the
// server uses the real ones, and a test puts in recorders that see in which
// order reads and acknowledgements come.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace piserver {

struct ReadCalls {
  // One recv(2) of at most size bytes, without flags.
  std::function<ssize_t(int fd, char* data, std::size_t size)> receive;
  // Has the kernel acknowledge at once what arrives next, rather than after
  // its delayed-acknowledgement timer; does nothing on a socket that is not
  // TCP.
  std::function<void(int fd)> acknowledge_at_once;
};

// The calls on a real socket.
ReadCalls SocketReadCalls();

}  // namespace piserver
