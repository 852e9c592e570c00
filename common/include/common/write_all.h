// Writing bytes to a descriptor in full: sockets, pipes, terminals and files
// alike, with a gone reader reported as EPIPE instead of a signal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "common/deadline.h"

namespace pi {

// One write of as much of bytes as fd takes now: send() with MSG_NOSIGNAL on
// a socket, write() with SIGPIPE held back on anything else. What write()
// gives: the count written, or -1 with errno set.
ssize_t WriteSome(int fd, std::string_view bytes);

// Called when a non-blocking fd takes nothing for now (EAGAIN): true once
// there may be room again, false to give up.
using WaitForRoom = std::function<bool(int fd)>;

// Writes all of bytes to fd, carrying on after short writes and EINTR. A
// full non-blocking fd is a failure unless wait_for_room is given and says
// to go on. False on failure, with errno telling why (EIO when a write took
// nothing).
bool WriteAll(int fd, std::string_view bytes, const WaitForRoom& wait_for_room = {});

// WriteAll that waits for room on a full non-blocking fd until deadline.
bool WriteAllBefore(int fd, std::string_view bytes, Clock::time_point deadline);

// Waits until fd can take bytes or deadline passes; whether it can. A
// descriptor in error or hung up counts as writable: the write then tells.
bool WaitWritable(int fd, Clock::time_point deadline);

}  // namespace pi
