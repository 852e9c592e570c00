// Server connection: opening a connection with a bounded connect, receiving
// one framed reply with a bounded wait, closing.
#include "connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "protocol.h"

namespace {

// Prints the failure in the form of perror and ends the process with status
// 1, the outcome of every failure of the system in this unit.
[[noreturn]] void Fail(const char* what) {
  perror(what);
  exit(1);
}

// Milliseconds on the monotonic clock, for deadlines.
long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the descriptor is ready for the given poll events or the
// deadline (monotonic milliseconds) has passed. Returns true when it is
// ready (or in error), false when the deadline passed. A poll that fails for
// another reason than a signal ends the process with status 1.
bool WaitReady(int descriptor, short events, long long deadline) {
  for (;;) {
    long long left = deadline - NowMs();
    if (left < 0) {
      left = 0;
    }
    pollfd entry = {descriptor, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) {
      return true;
    }
    if (ready == 0) {
      return false;
    }
    if (errno != EINTR) {
      Fail(kPollFailure);
    }
  }
}

// Sets or clears O_NONBLOCK on the descriptor; false when fcntl fails.
bool SetNonBlocking(int descriptor, bool on) {
  int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) {
    return false;
  }
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(descriptor, F_SETFL, flags) == 0;
}

// Connects the socket to the address within kSendTimeoutMs and leaves it
// blocking, with a send timeout of kSendTimeoutMs that bounds every later
// write. The connect itself runs non-blocking and is awaited with poll against
// one deadline, then its outcome is read from SO_ERROR: a signal, or a stop
// and continue of the process, only repeats the wait for what is left of the
// same 10 seconds, where a blocking connect would fail with EINTR. Ends the
// process as a failed "connect" when the connection is refused, fails
// otherwise or is not made in time (the system's text for a timeout).
void ConnectWithin(int socket_fd, const sockaddr_in& address) {
  long long deadline = NowMs() + kSendTimeoutMs;
  timeval bound = {kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  if (setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) < 0 ||
      !SetNonBlocking(socket_fd, true)) {
    Fail(kConnectFailure);
  }
  if (connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      Fail(kConnectFailure);
    }
    if (!WaitReady(socket_fd, POLLOUT, deadline)) {
      errno = ETIMEDOUT;
      Fail(kConnectFailure);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket_fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
      Fail(kConnectFailure);
    }
    if (error != 0) {
      errno = error;
      Fail(kConnectFailure);
    }
  }
  if (!SetNonBlocking(socket_fd, false)) {
    Fail(kConnectFailure);
  }
}

// Tells whether the text holds one of the end tags that close a reply.
bool HoldsEndTag(const char* text) {
  return strstr(text, kErrorEndTag) != nullptr || strstr(text, kResultEndTag) != nullptr ||
         strstr(text, kDefinitionRequestEndTag) != nullptr;
}

}  // namespace

int OpenSocket() {
  int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (socket_fd < 0) {
    Fail(kSocketFailure);
  }
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  // The command line was checked before the first command: IP is a dotted
  // IPv4 address and Port a decimal number from 1 to 65535.
  address.sin_port = htons(static_cast<uint16_t>(atoi(Port)));
  if (inet_pton(AF_INET, IP, &address.sin_addr) != 1) {
    errno = EINVAL;
    Fail(kConnectFailure);
  }
  ConnectWithin(socket_fd, address);
  return socket_fd;
}

void ReceiveResponse(int connection, char* buffer, int capacity) {
  if (capacity < 1) {
    return;  // no room even for the terminating zero
  }
  long long deadline = NowMs() + kReplyTimeoutMs;
  int received = 0;
  bool finished = false;
  buffer[0] = '\0';
  while (!finished) {
    int room = capacity - received - 1;
    // A full buffer reads zero bytes, which returns at once: no wait for it.
    if (room > 0 && !WaitReady(connection, POLLIN, deadline)) {
      fprintf(stderr, kNoEndTagFormat, kReplyTimeoutMs / 1000, received);
      return;
    }
    ssize_t got = read(connection, buffer + received, static_cast<size_t>(room));
    if (got == 0) {
      fprintf(stderr, kServerClosedFormat, received);
      finished = true;
    } else if (got < 0) {
      if (errno == EINTR) {
        continue;  // nothing was read; the wait goes on against the same deadline
      }
      Fail(kReadFailure);
    }
    received += static_cast<int>(got);
    buffer[received] = '\0';
    if (HoldsEndTag(buffer)) {
      finished = true;
    }
  }
}

void CloseSocket(int connection) {
  (void)close(connection);
}
