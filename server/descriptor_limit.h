// Fitting the open-file limit to the connections served at once.
#pragma once

#include "log.h"

namespace piserver {

// Raises the soft open-file limit toward the hard one when it cannot hold
// max_clients connections and the server's own descriptors. Returns the
// connections the limit holds: max_clients, or fewer (with one line in the
// log) when even the hard limit cannot hold that many.
int FitDescriptorLimit(int max_clients, Log& log);

}  // namespace piserver
