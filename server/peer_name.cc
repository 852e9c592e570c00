/*
 * Turns an IPv4 socket address into dotted text, a colon and the host-order port.
 */
#include "peer_name.h"

#include <arpa/inet.h>

namespace piserver {

std::string PeerName(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace piserver
