// TCP on 127.0.0.1 for the tests and benchmarks: sockets on ports the kernel
// picks, connecting, sending all of a text and reading until a tag, every
// wait bounded by a deadline given by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "support/deadline.h"

namespace pitest {

// A TCP socket bound to 127.0.0.1 at a port the kernel picks, the port in
// *port. Not listening: for as long as it is open, connections to the port
// are refused. Invalid on failure.
pi::UniqueFd BindLoopback(uint16_t* port);

// The same, listening with room for backlog pending connections.
pi::UniqueFd ListenLoopback(uint16_t* port, int backlog = 64);

// A connection to 127.0.0.1:port, with TCP_NODELAY; invalid on failure.
pi::UniqueFd ConnectLoopback(uint16_t port);

// Accepts one connection on a listening socket before deadline; invalid
// when none comes in time or the accept fails.
pi::UniqueFd AcceptWithin(int listener, Clock::time_point deadline);

// Waits until fd is readable (or closed) before deadline.
bool WaitReadable(int fd, Clock::time_point deadline);

// Reads from fd (a socket or a pipe) until what was read holds one of tags,
// the peer closes, or deadline passes. Gives everything read.
std::string ReadUntilAny(int fd, std::initializer_list<std::string_view> tags,
                         Clock::time_point deadline);
inline std::string ReadUntil(int fd, std::string_view tag, Clock::time_point deadline) {
  return ReadUntilAny(fd, {tag}, deadline);
}

// Reads from fd until count bytes have come, the peer ends its direction or
// the read fails, or deadline passes. Gives everything read. How it ended
// goes to *end_errno when given: 0 for an orderly end, the errno of a failed
// read (ECONNRESET for a reset), ETIMEDOUT when deadline passed; it is left
// as it was when count bytes came.
std::string ReadCount(int fd, std::size_t count, Clock::time_point deadline,
                      int* end_errno = nullptr);

// The same without a count: reads until the peer ends or deadline.
std::string ReadToEnd(int fd, Clock::time_point deadline, int* end_errno = nullptr);

// Reads and throws away until tag has come, for any amount of data: keeps
// only the bytes that could begin the tag. False on close or at deadline.
bool SkipUntil(int fd, std::string_view tag, Clock::time_point deadline);

}  // namespace pitest
