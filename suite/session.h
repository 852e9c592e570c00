// One run as it goes: the text output of each case, the progress line, the
// record of what ran, and the three ways a run ends: to its end, not at all
// (no connection), or stopped by a signal. Shared between the thread that
// runs the cases and the one that takes the signals.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"
#include "results.h"

namespace pisuite {

struct Output {
  std::FILE* text = stdout;  // the case lines and the summary
  bool verbose = false;
  bool color = false;
  std::string junit;  // report paths; empty: none; "-": standard output
  std::string json;
  std::string html;
  // --baseline: the ids of the cases expected to fail.
  bool baselined = false;
  std::vector<std::string> baseline;
};

class Session {
 public:
  // planned: every case and setup step of the run, in order, as not run;
  // base: the run's server, options and start, for the reports.
  Session(Output output, ProgressLine& progress, SuiteResult base, std::vector<CaseResult> planned);

  // A case starts, and ends: its lines are printed and it is recorded.
  // Nothing of either once the run was stopped.
  void Started(std::string_view id);
  void Done(const CaseResult& result);

  // The run ended: the summary and the reports of result, its cases as the
  // runners give them; the exit status.
  int Finish(SuiteResult result);

  // The run could not start: every planned case counted as not run, for
  // the reason; the summary and the reports; the exit status.
  int NotRun(const std::string& reason);

  // A stop signal: stops every child, counts what did not end as not run,
  // prints the summary, writes the reports marked as interrupted, and ends
  // the process with 128 plus the signal. Nothing once the run had ended.
  void Interrupt(int signal);

 private:
  // Under mutex_: the planned cases not among the recorded ones, not run for
  // the reason, after them.
  std::vector<CaseResult> WithNotRun(std::vector<CaseResult> cases, const std::string& reason);
  // Under mutex_: the summary, the reports and the exit status.
  int End(SuiteResult& result);
  // Under mutex_: after a write to the text stream, its error kept.
  void CheckText();

  Output output_;
  ProgressLine& progress_;
  SuiteResult base_;
  std::vector<CaseResult> planned_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::vector<CaseResult> done_;
  bool ended_ = false;  // Finish, NotRun or Interrupt has begun
  int text_error_ = 0;  // errno of the first failed write to the text stream
};

}  // namespace pisuite
