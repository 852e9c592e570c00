// The text of a client's address, as the log and the listening line show it.
#pragma once

#include <netinet/in.h>

#include <string>

namespace piserver {

// "A.B.C.D:PORT"; "?" stands for an address that cannot be shown.
std::string PeerName(const sockaddr_in& address);

}  // namespace piserver
