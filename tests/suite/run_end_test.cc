// How a pisuite run ends and what a person sees of it: stopped by a signal
// (no child left, the reports written with what ran), on a terminal (the
// progress line, colour), with a report on standard output, and with a
// standard output that can't be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_child.h"
#include "reference.h"
#include "suite_test_support.h"
#include "support/files.h"
#include "support/net.h"
#include "support/server_process.h"

namespace pisuite::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> PisuiteArgs(std::vector<std::string> args) {
  std::vector<std::string> argv = {PisuitePath(), "--client", PiclientPath(), "--definitions",
                                   FunctionsDir()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The children of pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the fields after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) {
      children.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return children;
}

bool Gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

struct SignalRow {
  int signal;
  int status;
  const char* name;
};

// pisuite --reference stopped mid-run by each stop signal: the reference
// server is gone with it, the summary counts the rest as not run, both
// reports are written with what ran and say so, status 128 + the signal.
TEST(PisuiteStopped, StopsItsChildrenAndWritesWhatRan) {
  for (const SignalRow& row : {SignalRow{SIGTERM, 143, "SIGTERM"}, SignalRow{SIGINT, 130, "SIGINT"},
                               SignalRow{SIGHUP, 129, "SIGHUP"}}) {
    pitest::TempDir dir("pisuite-test");
    const std::string json_path = dir.path() + "/report.json";
    const std::string xml = dir.path() + "/report.xml";
    pitest::Child child;
    std::string error;
    ASSERT_TRUE(
        child.Start(PisuiteArgs({"--reference", "--json", json_path, "--junit", xml}), {}, &error))
        << error;
    const auto deadline = pitest::Clock::now() + kWait;
    std::string seen = pitest::ReadUntil(child.out_fd(), "PASS pi/new-version-odd\n", deadline);
    ASSERT_THAT(seen, HasSubstr("PASS pi/new-version-odd")) << row.name;
    std::vector<pid_t> children = ChildrenOf(child.pid());
    ASSERT_FALSE(children.empty()) << "no reference server under pisuite";
    child.Signal(row.signal);
    pitest::ChildResult run = child.Finish(pitest::Clock::now() + kWait);
    ASSERT_EQ(run.status, row.status) << row.name << "\n" << run.out << run.err;
    for (pid_t c : children) {
      EXPECT_TRUE(Gone(c)) << row.name << ": child " << c << " left running";
    }
    EXPECT_THAT(run.err, HasSubstr(std::string("pisuite: stopped by ") + row.name + "\n"));
    EXPECT_THAT(run.out, HasSubstr(" not run\n")) << row.name;
    nlohmann::json report = nlohmann::json::parse(pitest::ReadFile(json_path));
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["interrupted_by"], row.name);
    EXPECT_EQ(report["status"], row.status);
    EXPECT_GT(report["not_run"].get<int>(), 0);
    EXPECT_EQ(report["cases"][0]["id"], "pi/new-version-odd");
    EXPECT_EQ(report["cases"][0]["status"], "passed");
    EXPECT_THAT(pitest::ReadFile(xml),
                HasSubstr(std::string("<property name=\"interrupted\" value=\"") + row.name));
  }
}

// pisuite under a terminal, against a fake that never answers one case:
// what the terminal shows.
struct TerminalRun {
  std::string screen;  // standard output and error, as the terminal got them
  std::optional<int> status;
};

TerminalRun OnTerminal(const std::vector<std::string>& args) {
  std::string error;
  auto child = PtyChild::Start(PisuitePath(), PisuiteArgs(args), FunctionsDir(), &error);
  EXPECT_NE(child, nullptr) << error;
  TerminalRun run;
  if (!child) {
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunWait;
  while (child->Read(&run.screen, deadline) == PtyChild::ReadOutcome::kData) {
  }
  run.status = child->process().Wait(kWait);
  return run;
}

TEST(PisuiteOnTerminal, ShowsTheWaitingCaseAndColoursTheWords) {
  pitest::FakeServer fake(PiServerScript(Fault::kStall));
  const std::vector<std::string> args = {
      "--case-timeout", "2.5",
      "--only",         "error/definition-tags-as-request,error/missing-argument",
      "127.0.0.1",      std::to_string(fake.port())};
  TerminalRun run = OnTerminal(args);
  EXPECT_EQ(run.status, 2) << run.screen;
  // The line of the waiting case, rewritten each second (how many times
  // depends on the machine's speed), then cleared before the case's own
  // line.
  EXPECT_THAT(run.screen, HasSubstr("\r\x1b[Krunning error/definition-tags-as-request\u2026 "));
  EXPECT_THAT(run.screen,
              HasSubstr(" s\r\x1b[K\x1b[1;31mERROR\x1b[0m error/definition-tags-as-request"));
  // The status words in colour.
  EXPECT_THAT(run.screen, HasSubstr("\x1b[35mSKIP\x1b[0m error/missing-argument"));

  // No colour with --color=never, nor with NO_COLOR set.
  std::vector<std::string> never = args;
  never.insert(never.begin(), "--color=never");
  run = OnTerminal(never);
  EXPECT_THAT(run.screen, HasSubstr("\r\x1b[KERROR error/definition-tags-as-request"));
  EXPECT_THAT(run.screen, Not(HasSubstr("\x1b[1;31m")));
  setenv("NO_COLOR", "1", 1);
  run = OnTerminal(args);
  unsetenv("NO_COLOR");
  EXPECT_THAT(run.screen, HasSubstr("\r\x1b[KERROR error/definition-tags-as-request"));
  EXPECT_THAT(run.screen, Not(HasSubstr("\x1b[1;31m")));
}

// Not on a terminal: no progress line and no colour, unless asked for.
TEST(PisuiteOnTerminal, NothingOfItThroughPipes) {
  pitest::FakeServer fake(PiServerScript(Fault::kStall));
  ProgramResult run =
      RunProgram(PisuiteArgs({"--case-timeout", "1.5", "--only", "error/definition-tags-as-request",
                              "127.0.0.1", std::to_string(fake.port())}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("ERROR error/definition-tags-as-request\n")) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  auto server = ReferenceServer::Start(pitest::PiserverPath(), &run.error);
  ASSERT_NE(server, nullptr);
  run = RunProgram(PisuiteArgs({"--color=always", "--only", "error/missing-argument", "127.0.0.1",
                                std::to_string(server->port())}));
  EXPECT_TRUE(run.out.starts_with("\x1b[32mPASS\x1b[0m error/missing-argument\n")) << run.out;
}

// A report to standard output: the document alone there, the text on
// standard error.
TEST(PisuiteReportOut, TheReportAloneOnStandardOutput) {
  std::string error;
  auto server = ReferenceServer::Start(pitest::PiserverPath(), &error);
  ASSERT_NE(server, nullptr);
  ProgramResult run = RunProgram(PisuiteArgs({"--only", "error/missing-argument", "--json", "-",
                                              "127.0.0.1", std::to_string(server->port())}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "PASS error/missing-argument\n1 passed, 0 failed\n");
  nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["summary"], "1 passed, 0 failed");
  run = RunProgram(PisuiteArgs({"--only", "error/missing-argument", "--junit", "-", "127.0.0.1",
                                std::to_string(server->port())}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("<?xml")) << run.out;
  EXPECT_THAT(run.out, HasSubstr("<property name=\"server\" value=\"127.0.0.1:" +
                                 std::to_string(server->port()) + "\"/>"));
}

// A standard output that takes nothing: status 2 and the reason, whatever
// pisuite was writing.
TEST(PisuiteReportOut, AStandardOutputThatCantBeWrittenIsStatusTwo) {
  std::string error;
  auto server = ReferenceServer::Start(pitest::PiserverPath(), &error);
  ASSERT_NE(server, nullptr);
  const std::vector<std::vector<std::string>> rows = {
      {"--list"},
      {"--help"},
      {"--only", "error/missing-argument", "127.0.0.1", std::to_string(server->port())},
      {"--only", "error/missing-argument", "--json", "-", "127.0.0.1",
       std::to_string(server->port())},
  };
  for (const std::vector<std::string>& row : rows) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    std::vector<std::string> suite = PisuiteArgs(row);
    argv.insert(argv.end(), suite.begin(), suite.end());
    ProgramResult run = RunProgram(argv);
    EXPECT_EQ(run.status, 2) << row[0];
    EXPECT_THAT(run.err, HasSubstr("pisuite: can't write standard output: No space left on device"))
        << row[0];
  }
}

}  // namespace
}  // namespace pisuite::testing
