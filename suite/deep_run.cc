/*
 * Plans, runs and scores the deep cases against one server. PlanDeepCases picks entries of the
 * case table; RunDeepCases loads the definition files and hands the plan to a DeepRunner, which
 * tries the first version, sets up the live case's held version if one is planned, then runs the
 * other cases in plan order. Between cases it may check the held version or probe the server. Both
 * feed the count of time-outs and the stop reason, which decide whether the next case runs or is
 * skipped. The live case's own result comes last, as it sums up those checks.
 */
#include "deep_run.h"

#include <fnmatch.h>

#include <fstream>
#include <sstream>

#include "common/escape.h"
#include "transcript.h"

namespace pisuite {
namespace {

// Definition files larger than this are refused: piclient streams any size,
// but the suite holds each file whole, and a definition of the protocol's
// kind is a few hundred bytes.
constexpr std::streamsize kLargestDefinitionFile = 1 << 20;

// A pattern selects an id as a shell glob, or by being exactly its family or group. With no flags
// given, fnmatch lets * run across slashes too.
bool Matches(const std::string& pattern, std::string_view id) {
  return fnmatch(pattern.c_str(), std::string(id).c_str(), 0) == 0 || pattern == FamilyOf(id) ||
         pattern == GroupOfId(id);
}

// Joins with "; ", so {"a", "b"} gives "a; b"; no lines give an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += (out.empty() ? "" : "; ") + line;
  }
  return out;
}

// Copies what identifies the case and leaves the outcome to the caller. Results of cases that
// never ran must set recorded back to false.
CaseResult NewResult(const DeepCase& c) {
  CaseResult r;
  r.id = c.id;
  r.title = c.title;
  r.case_class = c.case_class;
  r.cites = c.cites;
  r.recorded = true;
  return r;
}

// The steps of one try: a per-version case repeats its steps for each version.
void RunTry(CaseRun& run) {
  // A code case takes over the whole try, so its steps and per_version are not looked at.
  const DeepCase& c = run.deep_case;
  if (c.code) {
    c.code(run);
    return;
  }
  if (!c.per_version) {
    RunSteps(run, c.steps);
    return;
  }
  // Each round hands RunSteps a list of one version, so the templates see that version as their
  // first. A miss ends the rounds: later versions would add nothing to the report, which keeps the
  // first miss.
  for (int64_t version : run.versions) {
    const std::vector<int64_t> one = {version};
    RunSteps(run, c.steps, &one);
    if (run.Missed()) {
      return;
    }
  }
}

// The case of the checks around the cases: the precondition and the probes.
const DeepCase& ProbeCase() {
  // Static because CaseRun keeps a reference to its case and DeepRunner a pointer to this one.
  static const DeepCase probe = [] {
    DeepCase c;
    c.id = "deep/first-version";
    c.case_class = CaseClass::kInfo;
    return c;
  }();
  return probe;
}

// Carries the state of one run from case to case. It holds references to the settings, files and
// callback and a bare pointer to the result, so all of them must outlive it.
class DeepRunner {
 public:
  DeepRunner(const DeepSettings& settings, const DefinitionFiles& files,
             const std::function<void(const CaseResult&)>& done, SuiteResult* result)
      : settings_(settings), files_(files), done_(done), result_(result) {}

  void Run(const std::vector<const DeepCase*>& plan);

 private:
  // The precondition: empty when the run may go on, else why not; *error
  // tells an ERROR (no connection) from a SKIP.
  std::string Precondition(bool* error);
  CaseResult RunCase(const DeepCase& c);
  void Finish(CaseResult r);
  // The read of the held version after a case; false when it failed.
  bool LiveCheck(const DeepCase& after);
  // After a case that timed out, without the checks of state/live: a compute
  // request for the first deep version; any reply means the server answers.
  void Probe();

  const DeepSettings& settings_;
  const DefinitionFiles& files_;
  const std::function<void(const CaseResult&)>& done_;
  SuiteResult* result_;
  bool accepted_ = false;  // some connection of the run was accepted
  // Counted across cases, live checks and probes; an answer in between sets it back to 0, and
  // kTimeoutsToStop ends the run.
  int timeouts_in_row_ = 0;
  std::string stopped_;  // why the rest are skipped
  // Null when the plan has no live case; the held version is then neither uploaded nor checked.
  const DeepCase* live_ = nullptr;
  const DeepCase* probe_ = &ProbeCase();
  std::vector<int64_t> live_versions_;
  CaseRun::Findings live_setup_;
  // Misses after a case of the limits group are kept apart, because they lower the live case only
  // to INFO, not to WARN or FAIL.
  std::vector<std::string> live_misses_, live_misses_after_limits_;
  int live_checks_ = 0;
};

std::string DeepRunner::Precondition(bool* error) {
  const DeepCase& kPrecondition = ProbeCase();
  const int64_t first = settings_.first_version;
  CaseRun run(settings_, files_, kPrecondition, {first});
  *error = false;
  auto connection = run.Connect();
  if (!connection) {
    *error = true;
    return "no connection to the server for the deep cases: " + run.Take().actual;
  }
  // From here on a refused connection means the server stopped accepting, not that it was never
  // there.
  accepted_ = true;
  connection->Write("#@#COMPUTE pi " + std::to_string(first) + " 1000 #@#ENDCOMPUTE",
                    settings_.reply_timeout);
  Reply reply = connection->Read(settings_.reply_timeout, false);
  auto fields = ReadResultFields(reply.bytes);
  // The opening tag alone decides: a server that gives a result without asking for the definition
  // must already hold the version.
  if (fields && fields->open == "#@#RESULT") {
    return "the server holds version " + std::to_string(first) +
           " already (it answered a compute request with a result): it has met these cases "
           "before; restart it, or pass --first-version above every version it holds";
  }
  // An odd version gets pi1 and an even one pi0, so 7 uploads pi1. Silence or any other reply
  // uploads nothing and still lets the run go on, leaving the cases to judge it.
  if (reply.bytes == DefinitionRequestText(first)) {
    // Uploaded, so that a second run against this server finds it held.
    connection->Write("#@#FUNCTIONDEFINITION " + (first % 2 != 0 ? files_.pi1 : files_.pi0) +
                          " #@#ENDFUNCTIONDEFINITION",
                      settings_.reply_timeout);
    connection->Read(settings_.reply_timeout, false);
  }
  return "";
}

// The callback gets a reference into the result vector, which the next push may move, so it must
// copy what it wants to keep.
void DeepRunner::Finish(CaseResult r) {
  result_->cases.push_back(std::move(r));
  if (done_) {
    done_(result_->cases.back());
  }
}

// Asks for the held version on a fresh connection and books the outcome in the shared counters. It
// builds its own steps and takes only the remaining properties from the live case.
bool DeepRunner::LiveCheck(const DeepCase& after) {
  // Index 1 is the version that {v1} names in the message below; at() throws if the live case has
  // fewer than two versions.
  std::string version = std::to_string(live_versions_.at(1));
  DeepCase check = *live_;
  // Set whatever the live case's own class is, so that the short reply bound of INFO cases doesn't
  // apply.
  check.case_class = CaseClass::kShould;
  check.steps.clear();
  Step connect;
  Step send;
  send.kind = Step::Kind::kSend;
  send.send.message = "#@#COMPUTE pi {v1} 1000 #@#ENDCOMPUTE";
  Step reply;
  reply.kind = Step::Kind::kReply;
  reply.what = "the result of the held version " + version;
  reply.expect = {ExpectEntry{ExpectKind::kResult, 1, ExpectEntry::Value::kParity, ""}};
  check.steps = {connect, send, reply};
  CaseRun run(settings_, files_, check, live_versions_);
  RunSteps(run, check.steps);
  CaseRun::Findings f = run.Take();
  ++live_checks_;
  // With a limit of 3, a silent server is caught within two cases: the first case counts 1, this
  // check 2, the second case 3. If the check is answered instead, the count returns to 0.
  if (f.timed_out) {
    ++timeouts_in_row_;
  } else if (f.connected) {
    timeouts_in_row_ = 0;  // it answers: a time-out before was the case's own
  }
  // Keeps the first stop reason, which the skipped cases then repeat.
  if (f.refused && accepted_ && stopped_.empty()) {
    stopped_ = "the server stopped accepting connections";
  }
  if (f.missed) {
    (GroupOfId(after.id) == "limits" ? live_misses_after_limits_ : live_misses_)
        .push_back(after.id + " (" + f.message + ")");
  }
  return !f.missed;
}

void DeepRunner::Probe() {
  CaseRun run(settings_, files_, *probe_, {settings_.first_version});
  auto connection = run.Connect();
  CaseRun::Findings f = run.Take();
  // A refusal stops the run at once; another failure to connect only counts as one more time-out.
  if (!connection) {
    if (f.refused) {
      stopped_ = "the server stopped accepting connections";
    } else {
      ++timeouts_in_row_;
    }
    return;
  }
  connection->Write(
      "#@#COMPUTE pi " + std::to_string(settings_.first_version) + " 1000 #@#ENDCOMPUTE",
      settings_.reply_timeout);
  Reply reply = connection->Read(settings_.reply_timeout, false);
  // A close or a reset counts as a sign of life as much as a full reply does; only silence adds to
  // the count.
  if (reply.end == ReplyEnd::kTimeout) {
    ++timeouts_in_row_;
  } else {
    timeouts_in_row_ = 0;
  }
}

// Runs the case once and, if that fails or warns, again up to repeat_failures times. The first try
// supplies the status, texts and transcript; later ones only add to the tally and the times, so a
// pass on a retry doesn't turn the result into a PASS.
CaseResult DeepRunner::RunCase(const DeepCase& c) {
  CaseResult r = NewResult(c);
  const int tries = 1 + (c.live ? 0 : settings_.repeat_failures);
  for (int attempt = 0; attempt < tries; ++attempt) {
    // The attempt number goes into the choice of versions, as an earlier try may have left its own
    // held by the server.
    std::vector<int64_t> versions = CaseVersions(c, settings_.first_version, attempt);
    CaseRun run(settings_, files_, c, versions);
    auto start = WireClock::now();
    RunTry(run);
    double seconds = std::chrono::duration<double>(WireClock::now() - start).count();
    CaseRun::Findings f = run.Take();
    Transcript transcript = run.recorder.Take();
    Status status = Status::kPass;
    // The order matters: a refusal after an accepted connection fails even an INFO case, and a
    // miss without a connection is an ERROR, since it says nothing about the behaviour under test.
    // Only then does the class decide.
    if (f.refused && accepted_) {
      status = Status::kFail;
      f.message = "the server refused a connection after accepting earlier ones";
      stopped_ = "the server stopped accepting connections";
    } else if (f.refused || (f.missed && !f.connected)) {
      status = Status::kError;
    } else if (c.case_class == CaseClass::kInfo) {
      status = Status::kInfo;
      // An INFO case can't fail, so its miss is kept as a note and reaches the report through
      // detail.
      if (f.missed) {
        f.notes.push_back(f.message + ": " + pi::Escaped(f.actual));
      }
    } else if (f.missed) {
      status = c.case_class == CaseClass::kMust || settings_.strict ? Status::kFail : Status::kWarn;
    }
    accepted_ = accepted_ || f.connected;
    // Only the first try touches the count of time-outs, so the retries of one slow case can't end
    // the run by themselves.
    if (attempt == 0) {
      if (f.timed_out) {
        ++timeouts_in_row_;
      } else if (f.connected) {
        timeouts_in_row_ = 0;
      }
      r.status = status;
      r.versions = versions;
      r.seconds = seconds;
      r.expected = f.missed ? f.expected : "";
      r.actual = f.missed ? f.actual : "";
      r.cause = f.missed ? f.cause : "";
      r.message = f.missed || status == Status::kFail ? f.message : "";
      r.detail = Join(f.notes);
      r.paused = f.paused;
      r.figures = std::move(f.figures);
      r.transcript = std::move(transcript);
      r.tries = 1;
      r.failed_tries = status == Status::kFail || status == Status::kWarn ? 1 : 0;
      // PASS, INFO and ERROR leave failed_tries at 0 and are not retried; nor is anything once the
      // server has stopped accepting.
      if (r.failed_tries == 0 || !stopped_.empty()) {
        break;
      }
    } else {
      ++r.tries;
      r.seconds += seconds;
      r.paused += f.paused;
      if (status == Status::kFail || status == Status::kWarn) {
        ++r.failed_tries;
      }
    }
  }
  // With repeat_failures at 2, a fail, a pass and a fail give "failed 2 of 3: flaky; " before the
  // first try's message; three fails give "failed 3 of 3; ".
  if (r.tries > 1) {
    std::string tally =
        "failed " + std::to_string(r.failed_tries) + " of " + std::to_string(r.tries);
    r.message = tally + (r.failed_tries < r.tries ? ": flaky" : "") + "; " + r.message;
  }
  if (settings_.strict && c.case_class == CaseClass::kShould && r.status == Status::kFail) {
    r.message += " (a SHOULD case, failed under --strict)";
  }
  return r;
}

void DeepRunner::Run(const std::vector<const DeepCase*>& plan) {
  std::vector<const DeepCase*> cases;
  for (const DeepCase* c : plan) {
    // The live case is taken out of the sequence because it spans the whole run; if several are
    // planned, the last one is used.
    if (c->live) {
      live_ = c;
    } else {
      cases.push_back(c);
    }
  }
  if (plan.empty()) {
    return;
  }
  bool error = false;
  std::string why = Precondition(&error);
  if (!why.empty()) {
    // Each planned case, the live one included, still gets a result with the shared reason, so the
    // report accounts for the full plan.
    for (const DeepCase* c : plan) {
      CaseResult r = NewResult(*c);
      r.status = error ? Status::kError : Status::kSkip;
      r.message = why;
      r.recorded = false;
      Finish(std::move(r));
    }
    return;
  }
  CaseResult live_result;
  if (live_) {
    live_result = NewResult(*live_);
    live_versions_ = CaseVersions(*live_, settings_.first_version, 0);
    live_result.versions = live_versions_;
    // The held version the checks read: the odd one, uploaded now.
    DeepCase setup = *live_;
    setup.case_class = CaseClass::kShould;
    CaseRun run(settings_, files_, setup, live_versions_);
    Step connect;
    Step compute;
    compute.kind = Step::Kind::kSend;
    compute.send.message = "#@#COMPUTE pi {v1} 1000 #@#ENDCOMPUTE";
    Step request;
    request.kind = Step::Kind::kReply;
    request.what = "the definition request";
    request.expect = {ExpectEntry{ExpectKind::kExact, 1, ExpectEntry::Value::kParity, ""}};
    Step upload;
    upload.kind = Step::Kind::kSend;
    upload.send.message = "#@#FUNCTIONDEFINITION {f1} #@#ENDFUNCTIONDEFINITION";
    Step result;
    result.kind = Step::Kind::kReply;
    result.what = "the result of the upload";
    result.expect = {ExpectEntry{ExpectKind::kResult, 1, ExpectEntry::Value::kParity, ""}};
    auto start = WireClock::now();
    // The full exchange for a new version: compute, definition request, upload, result. A miss at
    // one of these steps leaves no held version to rely on, and the loop below then makes no live
    // checks.
    RunSteps(run, {connect, compute, request, upload, result});
    live_setup_ = run.Take();
    live_result.transcript = run.recorder.Take();
    live_result.seconds = std::chrono::duration<double>(WireClock::now() - start).count();
  }
  for (const DeepCase* c : cases) {
    // Skips rather than breaks, so that each remaining case is reported with the reason for the
    // stop.
    if (!stopped_.empty() || timeouts_in_row_ >= kTimeoutsToStop) {
      if (stopped_.empty()) {
        stopped_ = "the server stopped answering";
      }
      CaseResult r = NewResult(*c);
      r.status = Status::kSkip;
      r.message = stopped_;
      r.recorded = false;
      Finish(std::move(r));
      continue;
    }
    if (settings_.started) {
      settings_.started(c->id);
    }
    // Lets the code below tell a time-out of this case from those counted before it.
    const int timeouts_before = timeouts_in_row_;
    Finish(RunCase(*c));
    if (!stopped_.empty() || timeouts_in_row_ >= kTimeoutsToStop) {
      continue;
    }
    // The live check also shows whether the server answers, so a probe is needed only where there
    // is no held version to ask for.
    if (live_ && !live_setup_.missed) {
      auto start = WireClock::now();
      LiveCheck(*c);
      // The live case's time is its setup plus all the checks, while its transcript covers the
      // setup alone.
      live_result.seconds += std::chrono::duration<double>(WireClock::now() - start).count();
    } else if (timeouts_in_row_ > timeouts_before) {
      // A case that timed out: does the server answer at all? A server that
      // misses split messages but answers whole ones must not stop the run.
      Probe();
    }
  }
  if (!live_) {
    return;
  }
  CaseResult& r = live_result;
  r.tries = 1;
  // A failed setup outranks missed checks, and ordinary misses outrank those after limits cases. A
  // plan of the live case alone passes on its setup, with "checked after 0 cases".
  if (live_setup_.missed) {
    r.status = settings_.strict ? Status::kFail : Status::kWarn;
    r.expected = live_setup_.expected;
    r.actual = live_setup_.actual;
    r.cause = live_setup_.cause;
    r.message = "the held version for the checks could not be set up: " + live_setup_.message;
  } else if (!live_misses_.empty()) {
    r.status = settings_.strict ? Status::kFail : Status::kWarn;
    r.expected = "a result";
    r.message = "no result after " + std::to_string(live_misses_.size()) + " of " +
                std::to_string(live_checks_) + " cases: " + Join(live_misses_);
  } else if (!live_misses_after_limits_.empty()) {
    r.status = Status::kInfo;
  } else {
    r.status = Status::kPass;
  }
  r.failed_tries = r.status == Status::kFail || r.status == Status::kWarn ? 1 : 0;
  r.detail = "checked after " + std::to_string(live_checks_) + " cases";
  if (!live_misses_after_limits_.empty()) {
    r.detail += "; no result after " + Join(live_misses_after_limits_);
  }
  Finish(std::move(r));
}

}  // namespace

// Fills *files one text at a time, so a failure on pi1.c leaves pi0 already set. An empty file is
// accepted.
bool ReadDefinitionFiles(const std::string& folder, DefinitionFiles* files, std::string* error) {
  for (auto [name, text] : {std::pair{"pi0.c", &files->pi0}, std::pair{"pi1.c", &files->pi1}}) {
    std::string path = folder + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "can't read " + path;
      return false;
    }
    std::ostringstream body;
    std::vector<char> chunk(1 << 16);
    std::streamsize total = 0;
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test:
    // 70000 bytes arrive as 65536 and then 4464, and the next read, with 0, ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      total += in.gcount();
      // Tested before the chunk is stored, so an oversized file is given up early; exactly 1048576
      // bytes still pass.
      if (total > kLargestDefinitionFile) {
        *error = path + " is larger than 1 MiB";
        return false;
      }
      body.write(chunk.data(), in.gcount());
    }
    // End of file also fails the stream; bad() singles out a real read error, which would
    // otherwise pass as a shorter file.
    if (in.bad()) {
      *error = "can't read " + path;
      return false;
    }
    *text = body.str();
  }
  return true;
}

std::vector<const DeepCase*> PlanDeepCases(const std::vector<std::string>& patterns, bool slow) {
  std::vector<const DeepCase*> plan;
  for (const DeepCase& c : AllDeepCases()) {
    // Comes before the patterns, so naming a slow case is not enough to select it without slow.
    if (c.slow && !slow) {
      continue;
    }
    bool selected = patterns.empty();
    for (const std::string& pattern : patterns) {
      selected = selected || Matches(pattern, c.id);
    }
    if (selected) {
      // The plan points into the case table instead of copying it, so the table must outlive the
      // plan.
      plan.push_back(&c);
    }
  }
  return plan;
}

void RunDeepCases(const DeepSettings& settings, const std::vector<const DeepCase*>& plan,
                  const std::function<void(const CaseResult&)>& done, SuiteResult* result) {
  DefinitionFiles files;
  std::string error;
  // Without both files no connection is tried: each planned case ends as an ERROR with the same
  // reason.
  if (!ReadDefinitionFiles(settings.definitions, &files, &error)) {
    for (const DeepCase* c : plan) {
      CaseResult r = NewResult(*c);
      r.status = Status::kError;
      r.message = error;
      r.recorded = false;
      result->cases.push_back(std::move(r));
      if (done) {
        done(result->cases.back());
      }
    }
    return;
  }
  DeepRunner(settings, files, done, result).Run(plan);
}

}  // namespace pisuite
