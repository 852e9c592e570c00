/*
 * Turns poll on one descriptor into a wait that signals cannot stretch, since each retry
 * recomputes the timeout from the fixed deadline.
 */
#include "common/wait.h"

#include <poll.h>

#include <cerrno>

namespace pi {

short WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
    if (ready > 0) {
      return entry.revents;
    }
    if (ready == 0 || errno != EINTR) {
      return 0;
    }
  }
}

}  // namespace pi
