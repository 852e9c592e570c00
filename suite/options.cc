/*
 * Turns the command line, and the --config file if there is one, into an Options and a Command
 * that tells the caller what to do. Declare binds options to the fields of the Options it is
 * given, so the parse fills them directly and the checks on single values refuse bad ones on the
 * way. ParseOptions then applies the rules that span several options. The help texts come from the
 * same declarations, made over a default Options.
 */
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
    "       pisuite compare [--html FILE] [--differing] REPORT.json...\n"
    "       pisuite -h | --help | -V | --version\n"
    "Runs every piclient test against the server at HOST:PORT, then the deep cases of\n"
    "its own wire driver, and reports each as a case; the rules the deep cases check\n"
    "are in the protocol reference (docs/protocol.md).\n";

constexpr const char* kExitStatus =
    "Exit status: 0 nothing failed or erred, 1 a case failed, 2 the suite could not run\n"
    "(no connection, a version the server already held, cases skipped and none failed)\n"
    "or a case was an error, 128 + N stopped by signal N (130 for SIGINT).";

// The words of --color, in the order of ColorMode.
constexpr const char* kColorWords[] = {"auto", "always", "never"};

// The command line's declarations, each option one of them: name, value
// name, help, check (whose description is the range the help shows) and
// default (the field's value when declared, so that the help shows what
// Options holds). Adding an option is one declaration here and its field in
// Options; a command of its own (such as comparing reports) is a
// subcommand, app->add_subcommand("NAME", "..."), with its declarations on
// it and a Command of its own, told by its parsed() after the parse.
struct Declared {
  // Owns the options and the subcommand, so the raw pointers below hold only while it lives.
  // Moving a Declared moves just this pointer; the App itself stays where it is.
  std::unique_ptr<CLI::App> app;
  CLI::Option* list = nullptr;
  CLI::Option* host = nullptr;
  CLI::Option* port = nullptr;
  CLI::App* compare = nullptr;
  // The word of --color, where the declaration can bind it.
  std::unique_ptr<std::string> color = std::make_unique<std::string>(kColorWords[0]);
};

constexpr const char* kCompareSynopsis =
    "usage: pisuite compare [OPTIONS] REPORT.json REPORT.json...\n"
    "Shows the outcomes of several runs side by side, from their JSON reports (--json):\n"
    "a column per run, a row per case, '*' on a row that differs.\n";

constexpr const char* kCompareExitStatus =
    "Exit status: 0 whatever the outcomes, 2 when a report can't be read.";

// Makes the parser over *parsed, which must stay alive and in place until the parse is done: the
// App keeps references to its fields and writes the values there.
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
  // capture_default_str reads the field as it stands at this moment, so a fresh Options shows 60
  // in the help and a changed one would show its own value.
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
            // Refuses text made of commas alone: ',,' finds no other character and gets the
            // message. 'a,,b' passes, so an empty item can still reach the code that splits the
            // list.
            return text.find_first_not_of(',') == std::string::npos
                       ? "'" + text + "' holds no pattern"
                       : std::string();
          },
          ""));
  // At the upper bound, the roughly 20 million versions above it end near 2,120,000,000, still
  // under the int limit of 2,147,483,647.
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
  app.add_option("--junit", parsed->junit,
                 "write a JUnit XML report ('-': to standard output, the text to standard error)")
      ->type_name("FILE")
      ->check(pi::cli::NotEmpty("file name"));
  app.add_option("--json", parsed->json,
                 "write a JSON report ('-': to standard output, the text to standard error)")
      ->type_name("FILE")
      ->check(pi::cli::NotEmpty("file name"));
  app.add_option("--html", parsed->html,
                 "write an HTML report, one self-contained page ('-': to standard output)")
      ->type_name("FILE")
      ->check(pi::cli::NotEmpty("file name"));
  app.add_option("--baseline", parsed->baseline,
                 "ids of the cases expected to fail, one a line: exit 0 when exactly those fail")
      ->type_name("FILE")
      ->check(pi::cli::NotEmpty("file name"));
  // Binds to the string in Declared because the field in Options is an enum; ParseOptions turns
  // the word into a ColorMode after the parse.
  app.add_option("--color", *d.color,
                 "status words in colour: auto on a terminal unless NO_COLOR is set")
      ->type_name("auto|always|never")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            for (const char* word : kColorWords) {
              if (text == word) {
                return "";
              }
            }
            return "'" + text + "' is not auto, always or never";
          },
          ""))
      ->capture_default_str();
  app.add_flag("--reference", parsed->reference,
               "run against the bundled piserver on a free loopback port");
  // Neither positional is marked as required, because --list, --reference and compare do without
  // them; ParseOptions asks for them once it knows the command.
  d.host = app.add_option("HOST", parsed->host, "dotted IPv4 address of the server")
               ->type_name("")
               ->check(CLI::Validator(
                   [](std::string& text) -> std::string {
                     in_addr address{};
                     // inet_pton gives 1 only for a complete dotted address, so a host name such
                     // as 'localhost' is refused here and no lookup is made.
                     return inet_pton(AF_INET, text.c_str(), &address) == 1
                                ? std::string()
                                : "'" + text + "' is not a dotted IPv4 address";
                   },
                   ""));
  d.port = app.add_option("PORT", parsed->port, "its TCP port")
               ->type_name("")
               ->check(pi::cli::WholeNumber(1, pi::kLargestPort));
  d.compare = app.add_subcommand("compare", "the outcomes of several runs side by side");
  d.compare->formatter(std::make_shared<pi::cli::HelpFormatter>(kCompareSynopsis));
  d.compare->set_help_flag("-h,--help", "show this text");
  d.compare->footer(kCompareExitStatus);
  d.compare->add_option("--html", parsed->html, "also write the matrix as an HTML page")
      ->type_name("FILE")
      ->check(pi::cli::NotEmpty("file name"));
  d.compare->add_flag("--differing", parsed->only_differing, "print only the rows that differ");
  // A vector field takes as many values as are given. The minimum of two is left to ParseOptions,
  // which has a message of its own for it.
  d.compare->add_option("REPORT", parsed->reports, "JSON reports of pisuite, two or more")
      ->type_name("")
      ->check(pi::cli::NotEmpty("file name"));
  return d;
}

}  // namespace

std::string UsageText() {
  Options defaults;
  // The temporary Declared lives to the end of the full expression, so help() runs before the App
  // is destroyed.
  return Declare(&defaults).app->help();
}

std::string CompareUsageText() {
  Options defaults;
  Declared d = Declare(&defaults);
  d.compare->description("");  // the synopsis says it
  return d.compare->help();
}

std::string TryHelpText() {
  return pi::cli::TryHelp("pisuite");
}

std::string VersionText() {
  return std::string("pisuite ") + pi::kVersion;
}

// Parses into a local Options and copies it out last, so *options keeps what it held after an
// error, a help request or a version request.
Command ParseOptions(int argc, char* argv[], Options* options, std::string* error) {
  Options parsed;
  Declared d = Declare(&parsed);
  switch (pi::cli::Parse(*d.app, argc, argv, error)) {
    case pi::cli::Outcome::kError:
      return Command::kError;
    case pi::cli::Outcome::kHelp:
      // Help asked for after the word compare leaves the subcommand parsed, which tells 'pisuite
      // compare --help' from 'pisuite --help'.
      return d.compare->parsed() ? Command::kCompareHelp : Command::kHelp;
    case pi::cli::Outcome::kVersion:
      return Command::kVersion;
    case pi::cli::Outcome::kParsed:
      break;
  }
  // Handled before the rules of a run, which would otherwise demand HOST and PORT of a comparison.
  if (d.compare->parsed()) {
    if (std::string leftover = pi::cli::Leftover(*d.compare); !leftover.empty()) {
      *error = leftover;
      return Command::kError;
    }
    if (parsed.reports.size() < 2) {
      *error = "compare needs two or more JSON reports";
      return Command::kError;
    }
    *options = parsed;
    return Command::kCompare;
  }
  for (size_t i = 0; i < std::size(kColorWords); ++i) {
    if (*d.color == kColorWords[i]) {
      // The word's index is its enum value: 'never' is at 2 and becomes kNever. The two orders
      // must change together.
      parsed.color = static_cast<ColorMode>(i);
    }
  }
  // Two reports on one stream would run into each other. This check and the next come before
  // --list is looked at, so they hold for it too.
  if (parsed.junit == kStandardOutput && parsed.json == kStandardOutput) {
    *error = "--junit and --json can't both write to standard output ('-')";
    return Command::kError;
  }
  // At most one of junit and json is '-' by now, since both together returned above, so the
  // message can name the one that clashes with --html.
  if (parsed.html == kStandardOutput &&
      (parsed.junit == kStandardOutput || parsed.json == kStandardOutput)) {
    *error = std::string(parsed.junit == kStandardOutput ? "--junit" : "--json") +
             " and --html can't both write to standard output ('-')";
    return Command::kError;
  }
  // Positionals fill in order, so a PORT can't come without a HOST and counting HOST covers both.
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
