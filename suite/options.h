// pisuite's command line.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pisuite {

// Bound of one case unless --case-timeout says otherwise, in seconds: above
// piclient's own 10-second bounds, so that those come first.
inline constexpr double kDefaultCaseTimeout = 60;
// Largest --case-timeout accepted, in seconds (a day).
inline constexpr double kMaxCaseTimeout = 86400;

// The deep cases' versions start here unless --first-version says otherwise:
// above piclient's 1, 2, ... of any ordinary run.
inline constexpr int64_t kDefaultFirstVersion = 1000000;
// The largest --first-version: the deep cases take about 20 million versions
// above it (their ranges and those of retries), all within the int range.
inline constexpr int64_t kMaxFirstVersion = 2100000000;
// Bound of one reply of a deep case unless --reply-timeout says otherwise,
// in seconds, as piclient's own; and the largest accepted (an hour).
inline constexpr double kDefaultReplyTimeout = 10;
inline constexpr double kMaxReplyTimeout = 3600;
// The most --repeat-failures takes: each retry has a range of versions of
// its own.
inline constexpr int kMostRepeatFailures = 9;

// When the status words of the text output are in colour: auto on a
// terminal unless NO_COLOR is set, always, or never.
enum class ColorMode { kAuto, kAlways, kNever };

// The report path that means standard output.
inline constexpr const char* kStandardOutput = "-";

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
  std::string junit;  // report files; empty: none; kStandardOutput: standard output
  std::string json;
  std::string html;
  std::string baseline;  // ids expected to fail; empty: none
  // pisuite compare: the JSON reports, and only the rows that differ.
  std::vector<std::string> reports;
  bool only_differing = false;
  ColorMode color = ColorMode::kAuto;
  int64_t first_version = kDefaultFirstVersion;
  double reply_timeout = kDefaultReplyTimeout;  // seconds
  bool slow = false;
  bool strict = false;
  int repeat_failures = 0;
};

enum class Command { kRun, kList, kCompare, kHelp, kCompareHelp, kVersion, kError };

// Parses the command line, and the file of --config when one is named.
// kError comes with a one-line message (without line end) in *error.
Command ParseOptions(int argc, char* argv[], Options* options, std::string* error);

// The usage text (for --help), several lines ending with a line end.
std::string UsageText();

// The usage text of pisuite compare (for compare --help).
std::string CompareUsageText();

// The line that follows the one line of a refused command line.
std::string TryHelpText();

// "pisuite VERSION", for --version.
std::string VersionText();

}  // namespace pisuite
