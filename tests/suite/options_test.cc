// pisuite's command line without a process: what each accepted command line
// sets, the one line of each refused one, and options read from a file.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace pisuite {
namespace {

// Each test passes a list of words through Parse to ParseOptions and checks the Command that comes
// back, then the Options fields or the error text. Parse takes its words by value, so it can put
// the program name in front and lend ParseOptions writable, null-terminated buffers. Those buffers
// last only until Parse returns, while the Options and the error string belong to the test. The
// tables of accepted and refused lines sit on both sides of the same limits, so a changed limit
// needs both tables changed.
Command Parse(std::vector<std::string> args, Options* options, std::string* error) {
  // The name goes in before any pointer is taken. An insert moves the strings, and a short string
  // keeps its characters inside the object, so pointers taken earlier would be left dangling.
  args.insert(args.begin(), "pisuite");
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  // The array ends in a null pointer as main's does, but the count leaves it out: for {"--list"}
  // the count is 2 and argv has three entries.
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

TEST(SuiteOptionsTest, Accepted) {
  Options options;
  std::string error;
  // This one line mixes both spellings of a value, the next word (--junit r.xml) and the joined
  // form (--json=r.json), with options that take none.
  ASSERT_EQ(
      Parse({"--client", "c", "--definitions", "d", "--case-timeout", "0.5", "--direct", "-v",
             "--only", "pi/*,error/*", "--junit", "r.xml", "--json=r.json", "192.0.2.7", "5000"},
            &options, &error),
      Command::kRun)
      << error;
  EXPECT_EQ(options.client, "c");
  EXPECT_EQ(options.definitions, "d");
  // 0.5 has an exact binary form, so the value can be compared with plain equality.
  EXPECT_EQ(options.case_timeout, 0.5);
  EXPECT_TRUE(options.direct);
  EXPECT_TRUE(options.verbose);
  EXPECT_EQ(options.only, "pi/*,error/*");
  EXPECT_EQ(options.junit, "r.xml");
  EXPECT_EQ(options.json, "r.json");
  EXPECT_EQ(options.host, "192.0.2.7");
  EXPECT_EQ(options.port, 5000);
  // Given twice, an option takes its last value.
  ASSERT_EQ(
      Parse({"--only", "pi/*", "--only", "error/*", "-v", "-v", "--reference"}, &options, &error),
      Command::kRun)
      << error;
  // The second --only replaces the first; had the two been joined, both patterns would show here.
  EXPECT_EQ(options.only, "error/*");
  // Neither call so far has given --color, so this is the default.
  EXPECT_EQ(options.color, ColorMode::kAuto);
  // --color, and one report on standard output.
  for (auto [word, mode] :
       {std::pair{"always", ColorMode::kAlways}, std::pair{"never", ColorMode::kNever},
        std::pair{"auto", ColorMode::kAuto}}) {
    // A lone "-" must be taken as the value of --json and not as an option. The JUnit report goes
    // to a file here, because two reports on standard output are refused.
    ASSERT_EQ(
        Parse({std::string("--color=") + word, "--json", "-", "--junit", "r.xml", "--reference"},
              &options, &error),
        Command::kRun)
        << word << ": " << error;
    EXPECT_EQ(options.color, mode) << word;
    EXPECT_EQ(options.json, "-");
  }

  struct Row {
    std::vector<std::string> args;
    Command command;
  };
  // 65535 and 86400 are the highest values allowed, and port 1 is the lowest. --reference, --list
  // and --help need no HOST or PORT, and --help puts up with a stray one. A leading "compare"
  // selects another set of commands, where options may also follow the file names.
  const std::vector<Row> rows = {
      {{"127.0.0.1", "65535"}, Command::kRun},
      {{"--case-timeout", "86400", "127.0.0.1", "1"}, Command::kRun},
      {{"--reference"}, Command::kRun},
      {{"--list"}, Command::kList},
      {{"--list", "--only", "pi/*"}, Command::kList},
      {{"-h"}, Command::kHelp},
      {{"--help", "127.0.0.1"}, Command::kHelp},
      {{"-V"}, Command::kVersion},
      {{"--version"}, Command::kVersion},
      {{"--html", "r.html", "--baseline", "known.txt", "--reference"}, Command::kRun},
      {{"compare", "a.json", "b.json"}, Command::kCompare},
      {{"compare", "--differing", "a.json", "b.json", "c.json", "--html", "m.html"},
       Command::kCompare},
      {{"compare", "--help"}, Command::kCompareHelp},
  };
  for (const Row& row : rows) {
    // Options is new for each row, so nothing set by one row can help the next. The failure
    // message reads args[0], so a row needs at least one word.
    Options parsed;
    EXPECT_EQ(Parse(row.args, &parsed, &error), row.command) << row.args[0] << ": " << error;
  }
}

// The default the help shows is the one Options holds.
TEST(SuiteOptionsTest, UsageTextShowsTheDefault) {
  Options options;
  std::string error;
  // --reference alone makes a complete command line, which leaves case_timeout untouched.
  ASSERT_EQ(Parse({"--reference"}, &options, &error), Command::kRun) << error;
  EXPECT_EQ(options.case_timeout, kDefaultCaseTimeout);
  const std::string usage = UsageText();
  char shown[64];
  // %g drops trailing zeros, so a default of 20 would be looked for as "default 20)". The closing
  // parenthesis keeps it from matching the start of a longer number.
  std::snprintf(shown, sizeof shown, "default %g)", kDefaultCaseTimeout);
  EXPECT_NE(usage.find(shown), std::string::npos) << usage;
  EXPECT_TRUE(usage.starts_with("usage: pisuite [OPTIONS] HOST PORT\n")) << usage;
}

TEST(SuiteOptionsTest, Refused) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  // Several rows are near neighbours of accepted ones: port 0 beside 1, and 86400.5 beside 86400.
  // "-1" is read as a port out of range and not as an option, "inf" is refused as no number before
  // any range is applied, and --help does not hide an unknown option after it.
  const std::vector<Row> rows = {
      {{}, "HOST and PORT are needed"},
      {{"127.0.0.1"}, "HOST and PORT are needed"},
      {{"127.0.0.1", "1", "2"}, "unexpected argument '2'"},
      {{"localhost", "1"}, "HOST: 'localhost' is not a dotted IPv4 address"},
      {{"127.0.0.1", "0"}, "PORT: '0' is outside 1\u201365535"},
      {{"127.0.0.1", "-1"}, "PORT: '-1' is outside 1\u201365535"},
      {{"127.0.0.1", "http"}, "PORT: 'http' is not a whole number"},
      {{"--case-timeout", "soon", "127.0.0.1", "1"},
       "--case-timeout: 'soon' is not a number of seconds"},
      {{"--case-timeout", "0", "127.0.0.1", "1"},
       "--case-timeout: '0' is not above 0 and at most 86400"},
      {{"--case-timeout", "86400.5", "127.0.0.1", "1"},
       "--case-timeout: '86400.5' is not above 0 and at most 86400"},
      {{"--case-timeout", "inf", "127.0.0.1", "1"},
       "--case-timeout: 'inf' is not a number of seconds"},
      {{"--only", ",", "127.0.0.1", "1"}, "--only: ',' holds no pattern"},
      {{"--junit", "", "127.0.0.1", "1"}, "--junit: the file name is empty"},
      {{"127.0.0.1", "1", "--json"}, "--json: needs a value"},
      {{"--direct=yes", "127.0.0.1", "1"}, "--direct: takes no value"},
      {{"--fast", "127.0.0.1", "1"}, "unknown option '--fast'"},
      {{"-x", "127.0.0.1", "1"}, "unknown option '-x'"},
      {{"--list", "127.0.0.1"}, "--list takes no HOST or PORT"},
      {{"--reference", "127.0.0.1", "1"}, "--reference takes no HOST or PORT"},
      {{"--help", "--fast"}, "unknown option '--fast'"},
      {{"--color", "yes", "--reference"}, "--color: 'yes' is not auto, always or never"},
      {{"--junit", "-", "--json", "-", "--reference"},
       "--junit and --json can't both write to standard output ('-')"},
      {{"--json", "-", "--html", "-", "--reference"},
       "--json and --html can't both write to standard output ('-')"},
      {{"--html", "", "--reference"}, "--html: the file name is empty"},
      {{"compare", "a.json"}, "compare needs two or more JSON reports"},
      {{"compare", "a.json", "b.json", "--strict"}, "unknown option '--strict'"},
  };
  for (const Row& row : rows) {
    Options options;
    std::string error;
    EXPECT_EQ(Parse(row.args, &options, &error), Command::kError) << row.error;
    // The whole text must match. It has no "pisuite: " in front, which the program's own output
    // does have.
    EXPECT_EQ(error, row.error);
  }
}

// --config FILE holds any option as name = value, in INI or TOML form; what
// the command line gives wins, and the file's values are checked as the
// command line's are.
TEST(SuiteOptionsTest, Config) {
  pitest::TempDir dir("suite-options-test");
  const std::string toml = dir.Write("ci.toml",
                                     "# the selection and bounds of one CI job\n"
                                     "only = \"error/*\"\n"
                                     "case-timeout = 20\n"
                                     "direct = true\n"
                                     "junit = \"report.xml\"\n");
  Options options;
  std::string error;
  ASSERT_EQ(Parse({"--config", toml, "--case-timeout", "5", "127.0.0.1", "1"}, &options, &error),
            Command::kRun)
      << error;
  EXPECT_EQ(options.only, "error/*");
  EXPECT_EQ(options.case_timeout, 5);
  EXPECT_TRUE(options.direct);
  EXPECT_EQ(options.junit, "report.xml");
  const std::string ini = dir.Write("ci.ini", "reference=true\nverbose=true\n");
  // reference=true in the file counts as --reference would, so this line is complete without HOST
  // and PORT.
  ASSERT_EQ(Parse({"--config", ini}, &options, &error), Command::kRun) << error;
  EXPECT_TRUE(options.reference);
  EXPECT_TRUE(options.verbose);

  struct Row {
    std::string text;
    std::string error;
  };
  // A bad value is reported under the option's own name, with its dashes and without the file. An
  // unknown name is reported with the file's path and as it was written there.
  const std::vector<Row> rows = {
      {"case-timeout = 0\n", "--case-timeout: '0' is not above 0 and at most 86400"},
      {"only = \",\"\n", "--only: ',' holds no pattern"},
      {"fast = true\n", "--config: '" + dir.path() + "/bad.toml': unknown option 'fast'"},
  };
  for (const Row& row : rows) {
    // The name has to stay bad.toml, since the last row's expected message spells out that path.
    const std::string bad = dir.Write("bad.toml", row.text);
    EXPECT_EQ(Parse({"--config", bad, "--reference"}, &options, &error), Command::kError)
        << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
  // Nothing writes none.toml, so it is the reading itself that fails.
  EXPECT_EQ(Parse({"--config", dir.path() + "/none.toml", "--reference"}, &options, &error),
            Command::kError);
  EXPECT_EQ(error, "--config: '" + dir.path() + "/none.toml' can't be read");
}

}  // namespace
}  // namespace pisuite
