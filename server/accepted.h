// An accepted connection on its way to the thread that serves it.
#pragma once

#include <netinet/in.h>

#include "common/unique_fd.h"

namespace piserver {

// No descriptor when there is no connection.
struct Accepted {
  pi::UniqueFd fd;
  sockaddr_in address{};
};

}  // namespace piserver
