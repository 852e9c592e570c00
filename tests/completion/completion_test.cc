// The bash completion of the three programs: bash sources completions/pi.bash,
// the words of a command line are set as bash sets them when Tab is pressed
// (COMP_WORDS, COMP_CWORD), the function registered for the program is
// called, and its candidates are compared. The options come from the real
// piserver's and pisuite's help, and from a stand-in whose help has the
// layout of the option library (subcommands, value lists, flags followed by
// "Excludes:"), so that both layouts are read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"

namespace {

constexpr std::chrono::milliseconds kDeadline{10000};

// Sources the completion, sets the words, calls the function that
// `complete -p` names for the program, and prints one candidate a line.
constexpr const char* kDriver = R"(
. "$1" || exit 3
COMP_CWORD=$2
shift 2
COMP_WORDS=("$@")
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
spec=$(complete -p "${COMP_WORDS[0]##*/}") || exit 4
function=${spec#*-F }
function=${function%% *}
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for candidate in "${COMPREPLY[@]}"; do printf '%s\n' "$candidate"; done
)";

// A pisuite whose help is laid out as the option library lays it out.
constexpr const char* kLibraryLayoutProgram = R"(#!/bin/sh
if [ "$1" = compare ]; then cat <<'END'
Compares reports
Usage: pisuite compare [OPTIONS] files...

Positionals:
  files TEXT ... REQUIRED     reports

Options:
  -h,--help                   Print this help message and exit
  --html FILE                 write the matrix as HTML
END
else cat <<'END'
Runs every piclient test
Usage: pisuite [OPTIONS] [HOST PORT...] [SUBCOMMAND]

Positionals:
  HOST PORT TEXT ...

Options:
  -h,--help                   Print this help message and exit
  -V,--version                Display program version information and exit
  --port INT:INT in [0 - 65535]=5000
                              TCP port
  --color TEXT:{auto,always,never}=auto
                              colour
  --reference Excludes: --quiet
                              run against the bundled server
  -q,--quiet Excludes: --reference
                              no log
  --config                    read options from FILE

Subcommands:
  compare                     compare reports
END
fi
)";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path().empty());
    ASSERT_FALSE(programs_.path().empty());
    work_.Write("report.xml", "");
    work_.Write("results.json", "");
    ASSERT_EQ(mkdir((work_.path() + "/defs").c_str(), 0700), 0);
    library_layout_ = programs_.Write("pisuite", kLibraryLayoutProgram);
    ASSERT_EQ(chmod(library_layout_.c_str(), 0700), 0);
  }

  // The candidates for the last of words, sorted, completed in the folder
  // that holds report.xml, results.json and the folder defs.
  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {
        BASH_PATH, "--norc", "--noprofile",     "-c",
        kDriver,   "bash",   COMPLETION_SCRIPT, std::to_string(words.size() - 1)};
    argv.insert(argv.end(), words.begin(), words.end());
    pitest::ChildOptions options;
    options.dir = work_.path();
    pitest::ChildResult result = pitest::RunChild(argv, options, kDeadline);
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    return Lines(result.out);
  }

  pitest::TempDir work_{"completion-work"};
  pitest::TempDir programs_{"completion-programs"};
  std::string library_layout_;
};

using Words = std::vector<std::string>;

TEST_F(CompletionTest, Candidates) {
  struct Row {
    Words words;
    Words candidates;
  };
  const std::string server = PISERVER_PATH;
  const std::string suite = PISUITE_PATH;
  const std::string& library = library_layout_;
  const std::vector<Row> rows = {
      // piclient takes an address and a port.
      {{PICLIENT_PATH, ""}, {"127.0.0.1"}},
      {{PICLIENT_PATH, "127.0.0.1", ""}, {}},
      // Options from the program's help; a path where the option takes one,
      // nothing where it takes another value.
      {{server, "--po"}, {"--port"}},
      {{server, "--check", ""}, {"defs", "report.xml", "results.json"}},
      {{server, "--check", "re"}, {"report.xml", "results.json"}},
      {{server, "--port", ""}, {}},
      {{suite, "--j"}, {"--json", "--junit"}},
      {{suite, "--junit", "rep"}, {"report.xml"}},
      {{suite, "--json", "=", "res"}, {"results.json"}},
      {{suite, "--json=res"}, {"--json=results.json"}},
      {{suite, "--definitions", ""}, {"defs"}},
      {{suite, "--only", ""}, {}},
      {{suite, "--junit", "report.xml", "--ju"}, {"--junit"}},
      {{suite, "--", "--ju"}, {}},
      {{suite, "--color", ""}, {"always", "auto", "never"}},
      // The option library's layout: value lists, a file option whose help
      // shows no placeholder, flags, subcommands and their own options.
      {{library, "--co"}, {"--color", "--config"}},
      {{library, "--color", ""}, {"always", "auto", "never"}},
      {{library, "--color", "=", "n"}, {"never"}},
      {{library, "--config", "res"}, {"results.json"}},
      {{library, "--port", ""}, {}},
      {{library, "--reference", ""}, {"compare"}},
      {{library, "-"},
       {"--color", "--config", "--help", "--port", "--quiet", "--reference", "--version", "-V",
        "-h", "-q"}},
      {{library, "compare", "re"}, {"report.xml", "results.json"}},
      {{library, "compare", "--"}, {"--help", "--html"}},
      {{library, "compare", "--html", "rep"}, {"report.xml"}},
      {{library, "--port", "5000", "compare", "a.json", "--h"}, {"--help", "--html"}},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& word : row.words) {
      line += " '" + word + "'";
    }
    Words expected = row.candidates;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Complete(row.words), expected) << line;
  }
}

TEST_F(CompletionTest, EveryOptionOfTheRealHelp) {
  const Words server = Complete({PISERVER_PATH, "--"});
  for (const char* option : {"--host", "--port", "--max-clients", "--step-limit", "--quiet",
                             "--log-time", "--check", "--arg", "--help", "--version"}) {
    EXPECT_NE(std::find(server.begin(), server.end(), option), server.end()) << option;
  }
  const Words suite = Complete({PISUITE_PATH, "-"});
  for (const char* option :
       {"--client", "--definitions", "--case-timeout", "--direct", "-v", "--verbose", "--list",
        "--only", "--junit", "--json", "--color", "--reference", "-h", "--help", "--version"}) {
    EXPECT_NE(std::find(suite.begin(), suite.end(), option), suite.end()) << option;
  }
}

}  // namespace
