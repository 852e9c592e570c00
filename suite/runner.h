// Runs the planned cases through one piclient process under a
// pseudo-terminal, through the relay unless told otherwise, and cuts
// piclient's output into cases at marker commands.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cases.h"
#include "options.h"
#include "pty_child.h"
#include "relay.h"
#include "results.h"

namespace pisuite {

// Bytes of piclient's output for one case that are accepted; piclient
// prints a few hundred bytes per reply, so more means something is wrong.
inline constexpr size_t kCaseOutputBytes = 1 << 20;
// Longest pisuite waits for piclient to end after the last case.
inline constexpr std::chrono::seconds kClientExitTimeout{5};

struct RunSettings {
  std::string client;                         // piclient to run
  std::string definitions;                    // its working folder
  sockaddr_in server{};                       // where the cases go
  bool direct = false;                        // no relay
  double case_timeout = kDefaultCaseTimeout;  // seconds
  // Called as each case or setup step starts (may be empty).
  std::function<void(std::string_view id)> started;
};

// Called as each case or setup step ends, for output as the run goes.
using CaseDone = std::function<void(const CaseResult&)>;

// piclient started under its pseudo-terminal, through the relay unless
// told otherwise, and waiting for its first case. Ending it stops both.
struct StartedClient {
  std::unique_ptr<Relay> relay;  // null under --direct
  std::unique_ptr<PtyChild> child;
};

// Starts the relay and piclient, which then loads while the caller gets
// ready for the run. False, with the reason in *error, when either can't be
// started.
bool StartClient(const RunSettings& settings, StartedClient* started, std::string* error);

// Runs the plan on the started client, and ends it. Every outcome of a
// case, a fatal piclient exit and a timeout among them, is in *result.
void RunSuite(const RunSettings& settings, StartedClient started,
              const std::vector<PlannedCase>& plan, const CaseDone& done, SuiteResult* result);

}  // namespace pisuite
