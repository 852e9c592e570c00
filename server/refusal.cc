#include "refusal.h"

#include <sys/socket.h>

#include <cstddef>
#include <new>
#include <string>

#include "peer_name.h"
#include "protocol.h"

namespace piserver {
namespace {

// A refused client's request is read away (up to this much) before the
// close, so the close does not reset the connection under the busy reply.
constexpr std::size_t kRefuseDrainBytes = 4096;

}  // namespace

void SendBusyNow(int fd) {
  ::send(fd, protocol::kServerBusyReply.data(), protocol::kServerBusyReply.size(),
         MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Refuse(Log& log, pi::UniqueFd fd, const sockaddr_in& address, std::string_view why) {
  try {
    if (log.enabled()) {
      log.Line(PeerName(address) + " " + std::string(why) + " -> Server busy");
    }
  } catch (const std::bad_alloc&) {
    // No room for the line; the client still hears why.
  }
  SendBusyNow(fd.get());
  ::shutdown(fd.get(), SHUT_WR);
  char sink[kRefuseDrainBytes];
  while (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

void EndOutOfMemory(Log& log, int fd, const std::string& peer) {
  SendBusyNow(fd);
  try {
    log.Line(peer + " out of memory -> Server busy, closing");
  } catch (const std::bad_alloc&) {
    log.Line("a connection ran out of memory -> Server busy, closing");
  }
}

}  // namespace piserver
