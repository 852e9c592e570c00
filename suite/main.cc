// pisuite: runs every piclient test against a server as a suite of named
// cases, with a pass/fail exit status, JUnit and JSON reports and a wire
// transcript of every case.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cases.h"
#include "options.h"
#include "paths.h"
#include "reference.h"
#include "report.h"
#include "runner.h"

namespace {

constexpr int kStatusCantRun = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "pisuite: %s\n", message.c_str());
  return kStatusCantRun;
}

void PrintList() {
  for (const pisuite::Case& c : pisuite::AllCases()) {
    std::printf("%-34s %s\n", std::string(c.id).c_str(), std::string(c.description).c_str());
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  pisuite::Options options;
  std::string error;
  switch (pisuite::ParseOptions(argc, argv, &options, &error)) {
    case pisuite::Command::kHelp:
      std::fputs(pisuite::UsageText().c_str(), stdout);
      return 0;
    case pisuite::Command::kVersion:
      std::puts(pisuite::VersionText().c_str());
      return 0;
    case pisuite::Command::kList:
      PrintList();
      return 0;
    case pisuite::Command::kError:
      std::fprintf(stderr, "pisuite: %s\n%s", error.c_str(), pisuite::TryHelpText().c_str());
      return kStatusCantRun;
    case pisuite::Command::kRun:
      break;
  }
  // A peer that goes away while the relay writes must not end pisuite.
  signal(SIGPIPE, SIG_IGN);

  std::vector<pisuite::PlannedCase> plan;
  if (!pisuite::PlanCases(options.only, &plan, &error)) {
    return Fail(error);
  }
  pisuite::RunSettings settings;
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
  settings.definitions =
      options.definitions.empty() ? pisuite::DefaultDefinitions() : options.definitions;
  if (std::string why = pisuite::CheckDefinitions(settings.definitions); !why.empty()) {
    return Fail(why);
  }
  settings.direct = options.direct;
  settings.case_timeout = options.case_timeout;
  settings.server.sin_family = AF_INET;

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

  pisuite::SuiteResult result;
  const bool verbose = options.verbose;
  auto print = [verbose](const pisuite::CaseResult& c) { PrintCase(stdout, c, verbose); };
  if (!pisuite::RunSuite(settings, plan, print, &result, &error)) {
    return Fail(error);
  }
  reference.reset();

  pisuite::Counts counts = pisuite::CountCases(result);
  std::printf("%s\n", pisuite::SummaryLine(counts).c_str());
  std::fflush(stdout);
  int status = pisuite::ExitStatus(counts);
  if (!options.junit.empty() && !pisuite::WriteJunit(options.junit, result, &error)) {
    status = Fail(error);
  }
  if (!options.json.empty() && !pisuite::WriteJson(options.json, result, &error)) {
    status = Fail(error);
  }
  return status;
}
