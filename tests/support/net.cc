/*
 * Opens TCP sockets on the loopback address and reads from descriptors under a deadline. The
 * readers share one pattern: wait until readable, read once, retry on EINTR, and stop at the end,
 * an error or the deadline. The deadline is a fixed point in time, so it bounds the whole call
 * however many reads that takes.
 */
#include "support/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/wait.h"

namespace pitest {
namespace {

// Bytes taken by one read of SkipUntil and ReadCount, which may pass much
// data.
constexpr std::size_t kSkipChunk = 1 << 16;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

pi::UniqueFd BindLoopback(uint16_t* port) {
  pi::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the system pick a free port, which getsockname then tells. *port is set only on
  // success.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return pi::UniqueFd();
  }
  *port = ntohs(address.sin_port);
  return fd;
}

pi::UniqueFd ListenLoopback(uint16_t* port, int backlog) {
  pi::UniqueFd fd = BindLoopback(port);
  if (fd && ::listen(fd.get(), backlog) != 0) {
    return pi::UniqueFd();
  }
  return fd;
}

pi::UniqueFd ConnectLoopback(uint16_t port) {
  pi::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return fd;
  }
  sockaddr_in address = Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return pi::UniqueFd();
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

pi::UniqueFd AcceptWithin(int listener, Clock::time_point deadline) {
  // accept4 on a blocking listener could wait without bound, so the bounded wait comes first.
  if (!WaitReadable(listener, deadline)) {
    return pi::UniqueFd();
  }
  return pi::UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool WaitReadable(int fd, Clock::time_point deadline) {
  return pi::WaitFor(fd, POLLIN, deadline) != 0;
}

std::string ReadUntilAny(int fd, std::initializer_list<std::string_view> tags,
                         Clock::time_point deadline) {
  std::string text;
  for (;;) {
    // The whole text is searched after each read, since a tag can be split between two. The result
    // may run past the tag, or lack one when the stream or the time ended, so the caller must
    // check.
    for (std::string_view tag : tags) {
      if (text.find(tag) != std::string::npos) {
        return text;
      }
    }
    if (!WaitReadable(fd, deadline)) {
      return text;
    }
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string ReadCount(int fd, std::size_t count, Clock::time_point deadline, int* end_errno) {
  std::string text;
  // *end_errno is written only when the count isn't reached: ETIMEDOUT at the deadline, 0 at the
  // end of the stream, else the errno of read.
  while (text.size() < count) {
    if (!WaitReadable(fd, deadline)) {
      if (end_errno != nullptr) {
        *end_errno = ETIMEDOUT;
      }
      break;
    }
    char chunk[kSkipChunk];
    // Asks for no more than is missing, so later bytes stay unread: for a count of 70000 a full
    // first read takes 65536 and the next asks for 4464.
    ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - text.size()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (end_errno != nullptr) {
        *end_errno = n == 0 ? 0 : errno;
      }
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::string ReadToEnd(int fd, Clock::time_point deadline, int* end_errno) {
  // npos is a count the text won't reach, so the end, an error or the deadline stops the reading.
  return ReadCount(fd, std::string::npos, deadline, end_errno);
}

bool SkipUntil(int fd, std::string_view tag, Clock::time_point deadline) {
  if (tag.empty()) {
    return true;
  }
  std::string window;
  std::string chunk(kSkipChunk, '\0');
  for (;;) {
    if (!WaitReadable(fd, deadline)) {
      return false;
    }
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    window.append(chunk.data(), static_cast<std::size_t>(n));
    if (window.find(tag) != std::string::npos) {
      return true;
    }
    // Keeps the last tag.size() - 1 bytes, the most of a split tag that can have come. For "END;"
    // the window "xxEN" is cut to "xEN", and "D;" in the next read completes it. A shorter window
    // is kept whole.
    if (window.size() >= tag.size()) {
      window.erase(0, window.size() - (tag.size() - 1));
    }
  }
}

}  // namespace pitest
