// Turning a client away with Server busy.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "log.h"

namespace piserver {

// Sends Server busy without waiting: what the socket's buffer takes now.
void SendBusyNow(int fd);

// Logs the refusal (with the client's address, made only when the log is
// on) and answers Server busy; closes fd once the client's request has been
// read away, so that the close does not reset the connection under the reply.
void Refuse(Log& log, pi::UniqueFd fd, const sockaddr_in& address, std::string_view why);

// Ends a connection whose memory ran out with Server busy and a line in the
// log (naming peer, the client's address or empty), once that memory is
// given back: the reply and the line then most likely find room. The stored
// versions and every other connection are untouched.
void EndOutOfMemory(Log& log, int fd, const std::string& peer);

}  // namespace piserver
