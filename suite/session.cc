/*
 * Prints each case as it ends and closes the run with a summary, the reports and an exit status.
 * Started and Done follow the cases; then Finish, NotRun or Interrupt adds the planned cases that
 * have no result and goes through End. One mutex covers all of these calls, and the ending that
 * sets ended_ shuts out later case output and a later Interrupt.
 */
#include "session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "baseline.h"
#include "child_process.h"
#include "reference.h"
#include "report.h"
#include "report_html.h"
#include "stop_signals.h"

namespace pisuite {
namespace {

// The status of a run that could not write its results.
constexpr int kStatusCantRun = 2;

}  // namespace

Session::Session(Output output, ProgressLine& progress, SuiteResult base,
                 std::vector<CaseResult> planned)
    : output_(std::move(output)),
      progress_(progress),
      base_(std::move(base)),
      planned_(std::move(planned)),
      start_(std::chrono::steady_clock::now()) {}

void Session::Started(std::string_view id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ended_) {
    progress_.Begin(id);
  }
}

void Session::Done(const CaseResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) {
    return;
  }
  progress_.End();
  PrintCase(output_.text, result, output_.verbose, output_.color);
  CheckText();
  // Kept for Interrupt, which gets no result from the runners; Finish uses the cases it is given.
  done_.push_back(result);
}

void Session::CheckText() {
  // Flushed each time, as a full disk may show only when the buffer is written out. EIO stands in
  // for a zero errno, so that text_error_ still marks the failure.
  if ((std::fflush(output_.text) != 0 || std::ferror(output_.text)) && text_error_ == 0) {
    text_error_ = errno != 0 ? errno : EIO;
  }
}

std::vector<CaseResult> Session::WithNotRun(std::vector<CaseResult> cases,
                                            const std::string& reason) {
  std::set<std::string_view> ran;
  for (const CaseResult& c : cases) {
    ran.insert(c.Id());
  }
  std::vector<CaseResult> out = std::move(cases);
  // Matched by id: with A, B and C planned and only B recorded, the list becomes B, A, C.
  for (const CaseResult& c : planned_) {
    if (ran.count(c.Id()) == 0) {
      CaseResult not_run = c;
      not_run.status = Status::kNotRun;
      not_run.message = "not run: " + reason;
      out.push_back(std::move(not_run));
    }
  }
  return out;
}

int Session::End(SuiteResult& result) {
  progress_.End();
  Counts counts = CountCases(result);
  std::fprintf(output_.text, "%s\n", SummaryLine(counts).c_str());
  CheckText();
  // An interrupt outranks the counts: SIGTERM, 15, gives 143, and neither the baseline nor a
  // failed write below replaces it.
  int status = result.interrupted_by != 0 ? 128 + result.interrupted_by : ExitStatus(counts);
  if (output_.baselined && result.interrupted_by == 0) {
    BaselineJudgement judgement = JudgeBaseline(output_.baseline, AllCaseIds(), result);
    std::fputs(BaselineLines(judgement).c_str(), output_.text);
    CheckText();
    status = BaselineStatus(status, judgement);
  }
  std::string error;
  // Each report is tried even when one before it failed; a failure makes the status 2, whatever
  // the baseline said.
  if (!output_.junit.empty() && !WriteJunit(output_.junit, result, &error)) {
    std::fprintf(stderr, "pisuite: %s\n", error.c_str());
    status = result.interrupted_by != 0 ? status : kStatusCantRun;
  }
  if (!output_.json.empty() && !WriteJson(output_.json, result, &error)) {
    std::fprintf(stderr, "pisuite: %s\n", error.c_str());
    status = result.interrupted_by != 0 ? status : kStatusCantRun;
  }
  if (!output_.html.empty() && !WriteHtml(output_.html, result, &error)) {
    std::fprintf(stderr, "pisuite: %s\n", error.c_str());
    status = result.interrupted_by != 0 ? status : kStatusCantRun;
  }
  if (text_error_ != 0) {
    std::fprintf(stderr, "pisuite: can't write %s: %s\n",
                 output_.text == stdout ? "standard output" : "standard error",
                 std::strerror(text_error_));
    status = result.interrupted_by != 0 ? status : kStatusCantRun;
  }
  return status;
}

int Session::Finish(SuiteResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set before the reports are written: an Interrupt waiting for the mutex then finds the run over
  // and returns.
  ended_ = true;
  result.cases = WithNotRun(std::move(result.cases), "the run ended before it");
  return End(result);
}

int Session::NotRun(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  SuiteResult result = base_;
  result.cases = WithNotRun({}, reason);
  return End(result);
}

void Session::Interrupt(int signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) {
    return;
  }
  ended_ = true;
  progress_.End();
  // The mutex is still held, so a case that ends because its child was stopped waits in Done and
  // is never recorded as a failure.
  StopAllChildren(kServerStopTimeout);
  SuiteResult result = base_;
  result.cases = WithNotRun(std::move(done_), "pisuite was stopped by " + SignalName(signal));
  result.interrupted_by = signal;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(stderr, "pisuite: stopped by %s\n", SignalName(signal).c_str());
  End(result);
  // _exit writes out no stdio buffers, so they are flushed here.
  std::fflush(nullptr);
  // The other threads may be in any wait: the process ends here, its
  // children stopped and its reports written.
  _exit(128 + signal);
}

}  // namespace pisuite
