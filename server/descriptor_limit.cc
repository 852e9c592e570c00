#include "descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <string>

namespace piserver {
namespace {

// Descriptors the server holds besides its connections: the standard
// streams, the listener, the eventfd, the spare, and a few for the C
// library and the sanitizers.
constexpr rlim_t kOwnDescriptors = 16;

}  // namespace

int FitDescriptorLimit(int max_clients, Log& log) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return max_clients;
  }
  const rlim_t needed = static_cast<rlim_t>(max_clients) + kOwnDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(limit.rlim_max, needed);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) {
    return max_clients;
  }
  const rlim_t room = limit.rlim_cur > kOwnDescriptors + 1 ? limit.rlim_cur - kOwnDescriptors : 1;
  const int fitted = static_cast<int>(room);
  log.Line("open-file limit " + std::to_string(limit.rlim_cur) + " (hard " +
           std::to_string(limit.rlim_max) + ") holds " + std::to_string(fitted) +
           " connections, not " + std::to_string(max_clients) + ": serving " +
           std::to_string(fitted) + " at once");
  return fitted;
}

}  // namespace piserver
