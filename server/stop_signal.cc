#include "stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace piserver {

bool StopSignal::Open(std::string* error) {
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void StopSignal::Raise() {
  raised_.store(true);
  if (wake_) {
    // The counter is never read back, so the eventfd stays readable and wakes
    // every poll that includes it, now and later.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
}

void StopSignal::Pause(int ms) const {
  pollfd wake{wake_.get(), POLLIN, 0};
  ::poll(&wake, 1, ms);
}

}  // namespace piserver
