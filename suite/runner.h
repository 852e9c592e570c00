// Runs the planned cases through one piclient process under a
// pseudo-terminal, through the relay unless told otherwise, and cuts
// piclient's output into cases at marker commands.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cases.h"
#include "options.h"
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

// Runs the plan. Gives false, with the reason in *error, when the run could
// not start at all (no relay, no piclient); every outcome of a case, a
// fatal piclient exit and a timeout among them, is in *result.
bool RunSuite(const RunSettings& settings, const std::vector<PlannedCase>& plan,
              const CaseDone& done, SuiteResult* result, std::string* error);

}  // namespace pisuite
