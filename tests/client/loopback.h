// A TCP socket bound to 127.0.0.1 at a port the kernel picks, for the client's
// tests. Bound only: a caller that wants connections listens on it; one that
// doesn't has a port that refuses every connection for as long as it is open.
#ifndef PICLIENT_TESTS_LOOPBACK_H_
#define PICLIENT_TESTS_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Returns the descriptor and stores the port in *port, or returns -1.
inline int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

#endif  // PICLIENT_TESTS_LOOPBACK_H_
