// A bounded wait for one descriptor, for every poll of the server, pisuite
// and the test harness that waits on a single descriptor.
#pragma once

#include "common/deadline.h"

namespace pi {

// Waits until fd shows one of events (POLLIN, POLLOUT, ...) or deadline
// passes, carrying on after EINTR. Gives the events seen (errors and
// hang-ups among them), 0 when the deadline passed or poll failed.
short WaitFor(int fd, short events, Clock::time_point deadline);

}  // namespace pi
