// pisuite: runs every piclient test against a server as a suite of named
// cases, with a pass/fail exit status, JUnit and JSON reports and a wire
// transcript of every case.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "baseline.h"
#include "cases.h"
#include "compare.h"
#include "deep_run.h"
#include "options.h"
#include "paths.h"
#include "probe.h"
#include "progress.h"
#include "reference.h"
#include "report.h"
#include "report_html.h"
#include "runner.h"
#include "session.h"
#include "stop_signals.h"

namespace {

constexpr int kStatusCantRun = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "pisuite: %s\n", message.c_str());
  return kStatusCantRun;
}

std::vector<std::string> SplitPatterns(const std::string& patterns) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= patterns.size()) {
    size_t comma = patterns.find(',', from);
    std::string one = patterns.substr(from, comma == std::string::npos ? comma : comma - from);
    if (!one.empty()) {
      out.push_back(one);
    }
    if (comma == std::string::npos) {
      break;
    }
    from = comma + 1;
  }
  return out;
}

// The selection of --only over both kinds of case: the patterns that match
// a piclient case (joined again for PlanCases) and the deep cases. Empty
// patterns select everything. False, with the message, for a pattern that
// matches no case at all, or only slow ones without --slow.
bool Select(const std::string& only, bool slow, std::string* piclient_patterns, bool* piclient,
            std::vector<const pisuite::DeepCase*>* deep, std::string* error) {
  std::vector<std::string> patterns = SplitPatterns(only);
  *deep = pisuite::PlanDeepCases(patterns, slow);
  *piclient = patterns.empty();
  piclient_patterns->clear();
  for (const std::string& pattern : patterns) {
    std::vector<pisuite::PlannedCase> plan;
    std::string ignored;
    bool client = pisuite::PlanCases(pattern, &plan, &ignored);
    if (client) {
      *piclient = true;
      *piclient_patterns += (piclient_patterns->empty() ? "" : ",") + pattern;
    }
    if (!client && pisuite::PlanDeepCases({pattern}, slow).empty()) {
      *error = pisuite::PlanDeepCases({pattern}, true).empty()
                   ? "no case matches '" + pattern + "' (pisuite --list shows the cases)"
                   : "'" + pattern + "' matches only slow cases (--slow runs them)";
      return false;
    }
  }
  return true;
}

void PrintList(const std::string& only) {
  std::string patterns;
  bool piclient = true;
  std::vector<const pisuite::DeepCase*> deep;
  std::string error;
  if (!only.empty() && !Select(only, true, &patterns, &piclient, &deep, &error)) {
    piclient = false;
  } else if (only.empty()) {
    deep = pisuite::PlanDeepCases({}, true);
  }
  if (piclient) {
    std::vector<pisuite::PlannedCase> plan;
    pisuite::PlanCases(patterns, &plan, &error);
    for (const pisuite::PlannedCase& p : plan) {
      if (!p.setup) {
        std::printf("%-34s %s\n", std::string(p.test_case->id).c_str(),
                    std::string(p.test_case->description).c_str());
      }
    }
  }
  for (const pisuite::DeepCase* c : deep) {
    std::printf("%-34s [%s] %s%s\n", c->id.c_str(), pisuite::ClassWord(c->case_class),
                c->title.c_str(), c->slow ? " (slow: with --slow)" : "");
  }
}

std::string Address(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// The status of a run whose standard output could not be written: 2, with
// the reason, else status.
int CheckStandardOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pisuite: can't write standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return kStatusCantRun;
  }
  return status;
}

// Whether the status words go out in colour on the stream.
bool UseColor(pisuite::ColorMode mode, std::FILE* stream) {
  switch (mode) {
    case pisuite::ColorMode::kAlways:
      return true;
    case pisuite::ColorMode::kNever:
      return false;
    case pisuite::ColorMode::kAuto:
      break;
  }
  const char* no_color = std::getenv("NO_COLOR");
  return isatty(fileno(stream)) == 1 && (no_color == nullptr || *no_color == '\0');
}

// Every case and setup step of the run, in order, as not run: what a run
// that ends early counts.
std::vector<pisuite::CaseResult> Planned(const std::vector<pisuite::PlannedCase>& plan,
                                         const std::vector<const pisuite::DeepCase*>& deep) {
  std::vector<pisuite::CaseResult> planned;
  for (const pisuite::PlannedCase& p : plan) {
    pisuite::CaseResult c;
    c.test_case = p.test_case;
    c.setup = p.setup;
    planned.push_back(std::move(c));
  }
  for (const pisuite::DeepCase* d : deep) {
    pisuite::CaseResult c;
    c.id = d->id;
    c.title = d->title;
    c.case_class = d->case_class;
    c.cites = d->cites;
    planned.push_back(std::move(c));
  }
  return planned;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

int main(int argc, char* argv[]) {
  pisuite::Options options;
  std::string error;
  switch (pisuite::ParseOptions(argc, argv, &options, &error)) {
    case pisuite::Command::kHelp:
      std::fputs(pisuite::UsageText().c_str(), stdout);
      return CheckStandardOutput(0);
    case pisuite::Command::kVersion:
      std::puts(pisuite::VersionText().c_str());
      return CheckStandardOutput(0);
    case pisuite::Command::kCompareHelp:
      std::fputs(pisuite::CompareUsageText().c_str(), stdout);
      return CheckStandardOutput(0);
    case pisuite::Command::kList:
      PrintList(options.only);
      return CheckStandardOutput(0);
    case pisuite::Command::kCompare:
      return CheckStandardOutput(pisuite::RunCompare(options.reports, options.html,
                                                     options.only_differing, stdout, stderr));
    case pisuite::Command::kError:
      std::fprintf(stderr, "pisuite: %s\n%s", error.c_str(), pisuite::TryHelpText().c_str());
      return kStatusCantRun;
    case pisuite::Command::kRun:
      break;
  }
  // A peer that goes away while the relay writes must not end pisuite.
  signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: the stop signals are taken by one thread.
  pisuite::HoldStopSignals();

  std::string piclient_patterns;
  bool piclient = true;
  std::vector<const pisuite::DeepCase*> deep;
  if (!Select(options.only, options.slow, &piclient_patterns, &piclient, &deep, &error)) {
    return Fail(error);
  }
  std::vector<pisuite::PlannedCase> plan;
  if (piclient && !pisuite::PlanCases(piclient_patterns, &plan, &error)) {
    return Fail(error);
  }
  // Read before the run, so that a baseline that can't be read costs no run.
  std::vector<std::string> baseline;
  if (!options.baseline.empty() && !pisuite::ReadBaseline(options.baseline, &baseline, &error)) {
    return Fail(error);
  }
  pisuite::RunSettings settings;
  // Only piclient's cases need piclient.
  if (!plan.empty()) {
    settings.client = options.client.empty() ? pisuite::FindProgram("piclient") : options.client;
    if (settings.client.empty()) {
      return Fail("no piclient beside pisuite or on PATH (--client PATH names one)");
    }
    if (std::string why = pisuite::CheckExecutable(settings.client); !why.empty()) {
      return Fail("client " + why);
    }
    // piclient runs in the definitions folder: a relative path must not
    // change its meaning there.
    settings.client = std::filesystem::absolute(settings.client).string();
  }
  settings.definitions =
      options.definitions.empty() ? pisuite::DefaultDefinitions() : options.definitions;
  if (std::string why = pisuite::CheckDefinitions(settings.definitions); !why.empty()) {
    return Fail(why);
  }
  settings.direct = options.direct;
  settings.case_timeout = options.case_timeout;
  settings.server.sin_family = AF_INET;

  // A report on standard output sends the text to standard error.
  pisuite::Output output;
  const bool report_out = options.junit == pisuite::kStandardOutput ||
                          options.json == pisuite::kStandardOutput ||
                          options.html == pisuite::kStandardOutput;
  output.text = report_out ? stderr : stdout;
  output.verbose = options.verbose;
  output.color = UseColor(options.color, output.text);
  output.junit = options.junit;
  output.json = options.json;
  output.html = options.html;
  output.baselined = !options.baseline.empty();
  output.baseline = baseline;
  pisuite::SuiteResult base;
  base.started = UtcNow();
  base.relayed = !settings.direct;
  base.options = {options.first_version, options.reply_timeout,   options.slow,
                  options.strict,        options.repeat_failures, options.only};

  // A stop signal while the reference server starts waits, held, for the
  // watcher below.
  std::unique_ptr<pisuite::ReferenceServer> reference;
  if (options.reference) {
    std::string server = pisuite::FindProgram("piserver");
    if (server.empty()) {
      return Fail("no piserver beside pisuite or on PATH for --reference");
    }
    reference = pisuite::ReferenceServer::Start(server, &error);
    if (!reference) {
      return Fail(error);
    }
    settings.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    settings.server.sin_port = htons(reference->port());
  } else {
    inet_pton(AF_INET, options.host.c_str(), &settings.server.sin_addr);
    settings.server.sin_port = htons(options.port);
  }
  base.server = Address(settings.server);
  // piclient starts first and loads while the session gets ready and the
  // server is probed; a failure to start it is told only after the probe,
  // so that a server that is not there is still the one line.
  pisuite::StartedClient client;
  std::string client_error;
  const bool client_started =
      plan.empty() || pisuite::StartClient(settings, &client, &client_error);

  pisuite::ProgressLine progress(STDERR_FILENO, isatty(STDERR_FILENO) == 1);
  pisuite::Session session(output, progress, base, Planned(plan, deep));
  pisuite::StopSignals signals([&session](int signal) { session.Interrupt(signal); });
  // One connection first: a server that is not there is one line.
  if (std::string reason; !pisuite::ProbeServer(settings.server, pisuite::kProbeTimeout, &reason)) {
    const std::string why = "cannot connect to " + Address(settings.server) + ": " + reason;
    std::fprintf(stderr, "pisuite: %s\n", why.c_str());
    return session.NotRun(why);
  }

  pisuite::SuiteResult result = base;
  const auto start = std::chrono::steady_clock::now();
  auto print = [&session](const pisuite::CaseResult& c) { session.Done(c); };
  settings.started = [&session](std::string_view id) { session.Started(id); };
  if (!plan.empty()) {
    if (!client_started) {
      return Fail(client_error);
    }
    pisuite::SuiteResult cases;
    pisuite::RunSuite(settings, std::move(client), plan, print, &cases);
    result.cases = std::move(cases.cases);
  }
  pisuite::DeepSettings deep_settings;
  deep_settings.server = settings.server;
  deep_settings.definitions = settings.definitions;
  deep_settings.first_version = options.first_version;
  deep_settings.reply_timeout = std::chrono::milliseconds(
      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(options.reply_timeout * 1000))));
  deep_settings.slow = options.slow;
  deep_settings.strict = options.strict;
  deep_settings.repeat_failures = options.repeat_failures;
  deep_settings.started = [&session](const std::string& id) { session.Started(id); };
  pisuite::RunDeepCases(deep_settings, deep, print, &result);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reference.reset();
  return session.Finish(std::move(result));
}
