#include "read_calls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace piserver {

ReadCalls SocketReadCalls() {
  return {
      .receive = [](int fd, char* data, std::size_t size) { return ::recv(fd, data, size, 0); },
      .acknowledge_at_once =
          [](int fd) {
            // The kernel leaves quick-acknowledgement mode again on its own
            // (after a reply, say), so it is asked for before every read that
            // it matters to. A failure only means the usual delay.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
          },
  };
}

}  // namespace piserver
