// The run of the deep cases: the precondition on the first deep version,
// each case on versions of its own, a check after each that the server still
// answers, the stops for a server that went silent or stopped accepting, and
// the retries of --repeat-failures.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deep_cases.h"
#include "options.h"
#include "results.h"
#include "wire.h"

namespace pisuite {

// The bound on a reply in an INFO case, where a server may rightly wait for
// more (a message it does not recognise may be unfinished to it): a report
// of silence needs no longer.
inline constexpr std::chrono::milliseconds kInfoReplyBound{500};
// Time-outs in a row after which the server is taken to have stopped
// answering.
inline constexpr int kTimeoutsToStop = 3;

struct DeepSettings {
  sockaddr_in server{};
  std::string definitions;  // the folder of pi0.c and pi1.c
  int64_t first_version = kDefaultFirstVersion;
  std::chrono::milliseconds reply_timeout{static_cast<int64_t>(kDefaultReplyTimeout * 1000)};
  bool slow = false;
  bool strict = false;
  int repeat_failures = 0;
  // Called as each case starts (may be empty).
  std::function<void(const std::string& id)> started;
};

// The bytes of the two definition files.
struct DefinitionFiles {
  std::string pi0;
  std::string pi1;
};

// Reads both files; false, with the reason in *error, when one can't be read.
bool ReadDefinitionFiles(const std::string& folder, DefinitionFiles* files, std::string* error);

// One try of one case as it runs: its versions, its transcript, and what it
// found. The step engine and the code cases fill it; it is safe to share
// between the threads of a concurrency case.
class CaseRun {
 public:
  CaseRun(const DeepSettings& settings, const DefinitionFiles& files, const DeepCase& deep_case,
          std::vector<int64_t> versions)
      : settings(settings), files(files), deep_case(deep_case), versions(std::move(versions)) {}

  const DeepSettings& settings;
  const DefinitionFiles& files;
  const DeepCase& deep_case;
  const std::vector<int64_t> versions;
  Recorder recorder;

  // A new connection within the reply timeout; nullopt when there is none
  // (a failure of the case, noted).
  std::optional<WireConnection> Connect();

  // An expectation not met (the first one is kept for the report), with
  // why the reply is not the one due when there was a reply (cause.h).
  void Miss(const std::string& expected, const std::string& actual, const std::string& message,
            const std::string& cause = "");
  // A line of what the case observed.
  void Note(const std::string& text);
  // A figure measured, for the reports.
  void Measured(const std::string& name, double seconds);
  // A reply that did not come within the reply timeout.
  void TimedOut();
  // Time the case spent waiting by its own design (gaps, pauses, graces,
  // expired bounds of INFO replies), in seconds.
  void Paused(double seconds);

  struct Findings {
    bool missed = false;
    bool timed_out = false;
    bool refused = false;  // a connection refused
    bool connected = false;
    std::string expected, actual, message, cause;
    std::vector<std::string> notes;
    std::vector<Figure> figures;
    double paused = 0;
  };
  Findings Take();
  bool Missed();

 private:
  std::mutex mutex_;
  Findings findings_;
};

// Expands a message template of deep_cases.h with the case's versions.
std::string ExpandMessage(std::string_view message, const std::vector<int64_t>& versions,
                          const DefinitionFiles& files);

// The writes a send makes: the expanded message cut as it says.
std::vector<std::string> CutWrites(const Send& send, const std::string& message);

// Runs the steps on connections of their own; stops at the first
// expectation not met. The steps' versions are the run's, or *versions.
void RunSteps(CaseRun& run, const std::vector<Step>& steps,
              const std::vector<int64_t>* versions = nullptr);

// The deep cases that match one of the patterns (every one when there are
// none), slow ones only with slow; in table order.
std::vector<const DeepCase*> PlanDeepCases(const std::vector<std::string>& patterns, bool slow);

// Runs the planned deep cases, appending each result to *result and passing
// it to done as it ends.
void RunDeepCases(const DeepSettings& settings, const std::vector<const DeepCase*>& plan,
                  const std::function<void(const CaseResult&)>& done, SuiteResult* result);

}  // namespace pisuite
