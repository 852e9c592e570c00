// One connection to the server before a run, so that a server that is not
// listening ends the run with one line instead of a failure per case.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>

namespace pisuite {

// Longest the probe waits for the server to accept, in seconds: piclient's
// own bound on a reply.
inline constexpr std::chrono::seconds kProbeTimeout{10};

// Connects to server within bound and closes again. False, with the reason
// in *reason ("Connection refused", "no answer within 10 s"), when the
// connection can't be made.
bool ProbeServer(const sockaddr_in& server, std::chrono::milliseconds bound, std::string* reason);

}  // namespace pisuite
