#include "options.h"

#include <arpa/inet.h>

#include <memory>
#include <string>

#include "common/command_line.h"
#include "common/ports.h"
#include "common/version.h"

namespace pisuite {
namespace {

constexpr const char* kSynopsis =
    "usage: pisuite [OPTIONS] HOST PORT\n"
    "       pisuite [OPTIONS] --reference\n"
    "       pisuite --list\n"
    "       pisuite -h | --help | -V | --version\n"
    "Runs every piclient test against the server at HOST:PORT, then the deep cases of\n"
    "its own wire driver, and reports each as a case; the rules the deep cases check\n"
    "are in the protocol reference (docs/protocol.md).\n";

constexpr const char* kExitStatus =
    "Exit status: 0 nothing failed or erred, 1 a case failed, 2 the suite could not run\n"
    "(cases skipped and none failed) or a case was an error.";

// The command line's declarations, each option one of them: name, value
// name, help, check (whose description is the range the help shows) and
// default (the field's value when declared, so that the help shows what
// Options holds). Adding an option is one declaration here and its field in
// Options; a command of its own (such as comparing reports) is a
// subcommand, app->add_subcommand("NAME", "..."), with its declarations on
// it and a Command of its own, told by its parsed() after the parse.
struct Declared {
  std::unique_ptr<CLI::App> app;
  CLI::Option* list = nullptr;
  CLI::Option* host = nullptr;
  CLI::Option* port = nullptr;
};

Declared Declare(Options* parsed) {
  Declared d;
  d.app = pi::cli::MakeApp("pisuite", kSynopsis, pi::kVersion);
  CLI::App& app = *d.app;
  app.footer(kExitStatus);
  app.allow_config_extras(CLI::config_extras_mode::error);
  app.set_config("--config", "", "read options from FILE, one 'name = value' a line (INI, TOML)")
      ->type_name("FILE");
  app.add_option("--client", parsed->client,
                 "the piclient to run (default: beside pisuite, else on PATH)")
      ->type_name("PATH")
      ->check(pi::cli::NotEmpty("path"));
  app.add_option("--definitions", parsed->definitions,
                 "folder of pi0.c and pi1.c (default: the installed folder)")
      ->type_name("DIR")
      ->check(pi::cli::NotEmpty("folder name"));
  app.add_option("--case-timeout", parsed->case_timeout, "bound of one of piclient's cases")
      ->type_name("SECONDS")
      ->check(pi::cli::Seconds(kMaxCaseTimeout))
      ->capture_default_str();
  app.add_flag("--direct", parsed->direct, "no relay: piclient talks to the server, no transcript");
  app.add_flag("-v,--verbose", parsed->verbose,
               "also the transcript and piclient's lines of every case");
  d.list = app.add_flag("--list")->description("the case ids with a description each");
  app.add_option("--only", parsed->only, "only the cases whose id matches a shell pattern")
      ->type_name("PATTERN[,...]")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text.find_first_not_of(',') == std::string::npos
                       ? "'" + text + "' holds no pattern"
                       : std::string();
          },
          ""));
  app.add_option("--first-version", parsed->first_version,
                 "the deep cases' versions start here, above any the server holds")
      ->type_name("N")
      ->check(pi::cli::WholeNumber(0, kMaxFirstVersion))
      ->capture_default_str();
  app.add_option("--reply-timeout", parsed->reply_timeout, "bound of one reply in a deep case")
      ->type_name("SECONDS")
      ->check(pi::cli::Seconds(kMaxReplyTimeout))
      ->capture_default_str();
  app.add_flag("--slow", parsed->slow, "also the slow deep cases (limits, long pauses, pacing)");
  app.add_flag("--strict", parsed->strict, "a SHOULD case not met fails instead of warning");
  app.add_option("--repeat-failures", parsed->repeat_failures,
                 "run a failed deep case N more times, to tell a flaky failure")
      ->type_name("N")
      ->check(pi::cli::WholeNumber(0, kMostRepeatFailures))
      ->capture_default_str();
  app.add_option("--junit", parsed->junit, "write a JUnit XML report")
      ->type_name("FILE")
      ->check(pi::cli::NotEmpty("file name"));
  app.add_option("--json", parsed->json, "write a JSON report")
      ->type_name("FILE")
      ->check(pi::cli::NotEmpty("file name"));
  app.add_flag("--reference", parsed->reference,
               "run against the bundled piserver on a free loopback port");
  d.host = app.add_option("HOST", parsed->host, "dotted IPv4 address of the server")
               ->type_name("")
               ->check(CLI::Validator(
                   [](std::string& text) -> std::string {
                     in_addr address{};
                     return inet_pton(AF_INET, text.c_str(), &address) == 1
                                ? std::string()
                                : "'" + text + "' is not a dotted IPv4 address";
                   },
                   ""));
  d.port = app.add_option("PORT", parsed->port, "its TCP port")
               ->type_name("")
               ->check(pi::cli::WholeNumber(1, pi::kLargestPort));
  return d;
}

}  // namespace

std::string UsageText() {
  Options defaults;
  return Declare(&defaults).app->help();
}

std::string TryHelpText() {
  return pi::cli::TryHelp("pisuite");
}

std::string VersionText() {
  return std::string("pisuite ") + pi::kVersion;
}

Command ParseOptions(int argc, char* argv[], Options* options, std::string* error) {
  Options parsed;
  Declared d = Declare(&parsed);
  switch (pi::cli::Parse(*d.app, argc, argv, error)) {
    case pi::cli::Outcome::kError:
      return Command::kError;
    case pi::cli::Outcome::kHelp:
      return Command::kHelp;
    case pi::cli::Outcome::kVersion:
      return Command::kVersion;
    case pi::cli::Outcome::kParsed:
      break;
  }
  const bool positional = d.host->count() > 0;
  if (d.list->count() > 0) {
    if (positional) {
      *error = "--list takes no HOST or PORT";
      return Command::kError;
    }
    *options = parsed;  // --list honours --only
    return Command::kList;
  }
  if (parsed.reference) {
    if (positional) {
      *error = "--reference takes no HOST or PORT";
      return Command::kError;
    }
  } else if (d.port->count() == 0) {
    *error = "HOST and PORT are needed";
    return Command::kError;
  }
  *options = parsed;
  return Command::kRun;
}

}  // namespace pisuite
