// pisuite's command line.
#pragma once

#include <netinet/in.h>

#include <string>

namespace pisuite {

// Bound of one case unless --case-timeout says otherwise, in seconds: above
// piclient's own 10-second bounds, so that those come first.
inline constexpr double kDefaultCaseTimeout = 60;
// Largest --case-timeout accepted, in seconds (a day).
inline constexpr double kMaxCaseTimeout = 86400;

struct Options {
  std::string host;  // dotted IPv4
  uint16_t port = 0;
  std::string client;                         // empty: beside pisuite, else on PATH
  std::string definitions;                    // empty: the default folder
  double case_timeout = kDefaultCaseTimeout;  // seconds
  bool direct = false;
  bool verbose = false;
  bool reference = false;
  std::string only;   // comma-separated patterns; empty: every case
  std::string junit;  // report files; empty: none
  std::string json;
};

enum class Command { kRun, kList, kHelp, kVersion, kError };

// Parses the command line, and the file of --config when one is named.
// kError comes with a one-line message (without line end) in *error.
Command ParseOptions(int argc, char* argv[], Options* options, std::string* error);

// The usage text (for --help), several lines ending with a line end.
std::string UsageText();

// The line that follows the one line of a refused command line.
std::string TryHelpText();

// "pisuite VERSION", for --version.
std::string VersionText();

}  // namespace pisuite
