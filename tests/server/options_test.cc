/*
 * Runs ParseOptions on argument lists and checks the command it returns, the Options it fills and
 * the exact text of its errors. The tests reach it through Parse, which builds the argument array
 * a main function would get. UsageEntries turns the usage text back into one string per option,
 * and two tests make their arguments from those strings, so a default or range changed only in the
 * text or only in the parser is noticed. The other tests use fixed argument lists or check the
 * layout of the usage text. Several reuse one Options for a second call, which works because
 * parsing starts from the defaults again.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace piserver {
namespace {

// Takes the arguments by value because argv needs writable characters. The copy ends with this
// call, so nothing the tests later read from options may point into it.
Command Parse(std::vector<std::string> args, Options* options, std::string* error) {
  args.insert(args.begin(), "piserver");
  // The pointers are collected only after the program name is inserted, since the insertion moves
  // the strings and would leave earlier pointers dangling.
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  // A main function's argv ends with a null pointer that argc does not count: {"--port", "1"}
  // gives a count of 3 and four pointers.
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

// The entries of the usage text's options column, each with its wrapped
// lines joined: "--port N TCP port, ... (0–65535, default 5000)".
std::vector<std::string> UsageEntries() {
  std::vector<std::string> entries;
  std::istringstream usage(UsageText());
  bool in_options = false;
  for (std::string line; std::getline(usage, line);) {
    // Stays true from the heading on. The heading itself passes the tests below and becomes the
    // first entry, which does no harm: it shows neither a default nor a range, so both users of
    // the entries pass over it.
    in_options = in_options || line == "Options:";
    std::istringstream words(line);
    std::string word;
    std::string joined;
    while (words >> word) {
      // Words are joined by single blanks whatever the column padding was, so callers can cut an
      // entry at its first blank to get the option's name.
      joined += (joined.empty() ? "" : " ") + word;
    }
    if (!in_options || joined.empty()) {
      continue;
    }
    // An entry starts at the spelling's column; its wrapped text further in.
    if (line.find_first_not_of(' ') <= 6) {
      entries.push_back(joined);
    } else if (!entries.empty()) {
      // Joining lets a range or default be found even where the text wraps in the middle of it.
      entries.back() += " " + joined;
    }
  }
  return entries;
}

// Every default the usage text shows, given as the option's value, leaves
// the options as they are without it: the text and the defaults agree. Every
// option that takes a value shows its default, but --check, whose file has
// none.
TEST(OptionsTest, UsageTextShowsTheDefaults) {
  Options defaults;
  std::string error;
  ASSERT_EQ(Parse({}, &defaults, &error), Command::kRun);
  EXPECT_EQ(defaults, Options{});
  int shown = 0;
  for (const std::string& entry : UsageEntries()) {
    std::istringstream words(entry);
    std::string name;
    std::string value_name;
    words >> name >> value_name;
    // Tells an option with a value from a flag by the capital in its value's name, as in "--port
    // N". For a flag the second word is already help text or another spelling, so this relies on a
    // flag's help not starting with a capital.
    const bool takes_value = !value_name.empty() && std::isupper(value_name[0]);
    const std::string mark = "default ";
    // Takes the last "default " of the entry. From "(0–65535, default 5000)" the rest is "5000)";
    // the bracket must be the very end and is cut off, which leaves "5000".
    std::size_t at = entry.rfind(mark);
    if (at == std::string::npos) {
      EXPECT_TRUE(!takes_value || name == "--check") << entry;
      continue;
    }
    std::string value = entry.substr(at + mark.size());
    ASSERT_TRUE(value.ends_with(")")) << entry;
    value.pop_back();
    Options options;
    options.quiet = true;  // anything but the default, to see it overwritten
    options.port = 1;
    // --arg belongs to --check, so it is read with one.
    Options expected = defaults;
    std::vector<std::string> args = {name, value};
    Command command = Command::kRun;
    if (name == "--arg") {
      args = {"--check", "pi.c", name, value};
      expected.check_file = "pi.c";
      command = Command::kCheck;
    }
    ASSERT_EQ(Parse(args, &options, &error), command) << entry << ": " << error;
    EXPECT_EQ(options, expected) << entry;
    ++shown;
  }
  // If the layout changed so that no default was recognised, the loop would check nothing and
  // still pass; this count prevents that.
  EXPECT_GT(shown, 0) << UsageText();
}

// The range an option's text shows is the one its check holds: its ends are
// accepted, one beyond either is refused.
TEST(OptionsTest, UsageTextShowsTheRanges) {
  int shown = 0;
  for (const std::string& entry : UsageEntries()) {
    // The dash takes several bytes in UTF-8, so it is searched for as a string, and its size, not
    // 1, is added to get past it.
    const std::string dash = "\u2013";
    std::size_t at = entry.find(dash);
    if (at == std::string::npos || entry.starts_with("--arg")) {
      continue;  // --arg, read with --check, has its own rows below
    }
    const std::string name = entry.substr(0, entry.find(' '));
    // The low end lies between the nearest bracket before the dash and the dash; the high end runs
    // to the next comma or closing bracket. "(0–65535, default 5000)" gives "0" and "65535".
    const std::size_t open = entry.rfind('(', at);
    const std::string low = entry.substr(open + 1, at - open - 1);
    const std::string high =
        entry.substr(at + dash.size(), entry.find_first_of(",)", at) - at - dash.size());
    for (const std::string& end : {low, high}) {
      Options options;
      std::string error;
      // The pending budget must hold one message at least.
      std::vector<std::string> args = {name, end};
      // The other option is set to the far end of its own range, 2^40 bytes for the budget or 64
      // for the message, so only the range of the option under test can cause a refusal.
      if (name == "--max-message") {
        args.insert(args.end(), {"--max-pending-bytes", std::to_string(uint64_t{1} << 40)});
      } else if (name == "--max-pending-bytes") {
        args.insert(args.end(), {"--max-message", "64"});
      }
      EXPECT_EQ(Parse(args, &options, &error), Command::kRun) << entry << ": " << error;
    }
    Options options;
    std::string error;
    // A low end of 0 is left out because the subtraction is unsigned and would wrap round to the
    // largest 64-bit number.
    if (low != "0") {
      const std::string below = std::to_string(std::stoull(low) - 1);
      EXPECT_EQ(Parse({name, below}, &options, &error), Command::kError) << entry;
      // The message repeats both ends, so this also compares the high end in the usage text with
      // the one the parser holds. For --max-clients, '0' must be outside 1–10000.
      EXPECT_EQ(error, name + ": '" + below + "' is outside " + low + dash + high);
    }
    ++shown;
  }
  EXPECT_GT(shown, 0) << UsageText();
}

TEST(OptionsTest, BudgetsAndTimeouts) {
  Options options;
  std::string error;
  // The budget equals the message limit here, which is the smallest budget allowed beside it; a
  // lower one is among the rows of Refused.
  ASSERT_EQ(
      Parse({"--message-timeout", "5", "--max-per-peer", "3", "--max-messages", "0",
             "--max-store-bytes", "1000", "--max-pending-bytes", "2000", "--max-message", "2000"},
            &options, &error),
      Command::kRun)
      << error;
  EXPECT_EQ(options.message_timeout_seconds, 5);
  EXPECT_EQ(options.max_per_peer, 3);
  EXPECT_EQ(options.max_messages, 0);
  EXPECT_EQ(options.max_store_bytes, 1000u);
  EXPECT_EQ(options.max_pending_bytes, 2000u);
  // Left at its default, the pending budget has room for the longest message.
  ASSERT_EQ(Parse({"--max-message", "100000000"}, &options, &error), Command::kRun) << error;
  // The earlier call left 2000 in this same object. The new value shows that the budget was set
  // afresh and raised to the message limit.
  EXPECT_EQ(options.max_pending_bytes, 100'000'000u);
}

TEST(OptionsTest, EveryOption) {
  Options options;
  std::string error;
  // Mixes the two ways to give a value, "--port=0" and "--port" with a separate argument, and uses
  // values at the edge of their ranges. The step limit is the largest unsigned 64-bit number,
  // which a signed type could not hold.
  ASSERT_EQ(Parse({"--host", "0.0.0.0", "--port=0", "--max-clients", "1", "--idle-timeout", "2",
                   "--thread-idle-timeout", "0", "--step-limit", "18446744073709551615",
                   "--max-message", "64", "--quiet", "--log-time"},
                  &options, &error),
            Command::kRun)
      << error;
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.max_clients, 1);
  EXPECT_EQ(options.idle_timeout_seconds, 2);
  EXPECT_EQ(options.thread_idle_seconds, 0);
  EXPECT_EQ(options.step_limit, UINT64_MAX);
  EXPECT_EQ(options.max_message, 64u);
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.log_time);
  // Given twice, an option takes its last value; a flag stays set.
  ASSERT_EQ(Parse({"--port", "1", "--quiet", "--port=2", "--quiet"}, &options, &error),
            Command::kRun)
      << error;
  EXPECT_EQ(options.port, 2);
  EXPECT_TRUE(options.quiet);
}

TEST(OptionsTest, Check) {
  Options options;
  std::string error;
  ASSERT_EQ(Parse({"--check", "pi1.c", "--step-limit", "5"}, &options, &error), Command::kCheck)
      << error;
  EXPECT_EQ(options.check_file, "pi1.c");
  EXPECT_EQ(options.check_argument, 1000);
  EXPECT_EQ(options.step_limit, 5u);
  // --arg may come before the --check it belongs to, so that rule can only be applied once all
  // arguments are read. The value also starts with a dash and must not be taken for an option.
  ASSERT_EQ(Parse({"--arg", "-2147483648", "--check", "x"}, &options, &error), Command::kCheck)
      << error;
  // Written as a subtraction because 2147483648 does not fit an int, so putting a minus before it
  // would not give an int constant.
  EXPECT_EQ(options.check_argument, -2147483647 - 1);
}

TEST(OptionsTest, HelpAndVersion) {
  Options options;
  std::string error;
  EXPECT_EQ(Parse({"--help"}, &options, &error), Command::kHelp);
  EXPECT_EQ(Parse({"--version"}, &options, &error), Command::kVersion);
  EXPECT_EQ(Parse({"-h"}, &options, &error), Command::kHelp);
  EXPECT_EQ(Parse({"-V"}, &options, &error), Command::kVersion);
  // Help wins over options given before it, but it does not end the parsing: an unknown option
  // after -h is still an error, as a row of Refused shows.
  EXPECT_EQ(Parse({"--port", "1", "-h"}, &options, &error), Command::kHelp);
}

// The usage text names every option once, in lines that fit a terminal, with
// the help of each in one column.
TEST(OptionsTest, UsageText) {
  const std::string usage = UsageText();
  EXPECT_TRUE(usage.starts_with("usage: piserver [OPTIONS]\n")) << usage;
  EXPECT_NE(usage.find("\n       piserver -h | --help | -V | --version\n"), std::string::npos);
  std::size_t help_column = std::string::npos;
  std::size_t start = 0;
  bool in_options = false;
  while (start < usage.size()) {
    // This has to be an ASSERT: without a line end, end + 1 would wrap round to 0 and the loop
    // would start again at the top for ever.
    std::size_t end = usage.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "usage must end with a line end";
    const std::string line = usage.substr(start, end - start);
    // size() counts bytes, so a line with a range dash is counted as longer than it looks on the
    // terminal.
    EXPECT_LE(line.size(), 80u) << line;
    in_options = in_options || line == "Options:";
    // The column of an option's text, on its own line or after the spelling.
    std::size_t column = std::string::npos;
    if (in_options && line.starts_with("      ") &&
        line.find_first_not_of(' ') > line.find_first_of('-')) {
      column = line.find_first_not_of(' ');
    } else if (in_options && line.starts_with("  ")) {
      // The search starts at the spelling, so the indentation is not taken for the gap. The first
      // two blanks in a row after it separate the spelling from its text; a line without them
      // gives no column to compare.
      const std::size_t gap = line.find("  ", line.find_first_not_of(' '));
      if (gap != std::string::npos) {
        column = line.find_first_not_of(' ', gap);
      }
    }
    if (column != std::string::npos) {
      // The first column found sets the measure for all later ones.
      if (help_column == std::string::npos) {
        help_column = column;
      }
      EXPECT_EQ(column, help_column) << line;
    }
    start = end + 1;
  }
  EXPECT_NE(help_column, std::string::npos) << usage;
  for (const char* option : {"--host ADDR", "--port N", "--max-clients N", "--idle-timeout SECONDS",
                             "--step-limit N", "--max-message BYTES", "--quiet", "--log-time",
                             "--disassemble", "-h, --help", "-V, --version"}) {
    // Two blanks are required on both sides, so a mention inside running text or a longer name
    // does not count, and the help must start on the spelling's own line.
    EXPECT_NE(usage.find(std::string("  ") + option + "  "), std::string::npos) << option;
  }
}

TEST(OptionsTest, Disassemble) {
  Options options;
  std::string error;
  ASSERT_EQ(Parse({"--check", "pi1.c", "--disassemble"}, &options, &error), Command::kCheck)
      << error;
  EXPECT_TRUE(options.disassemble);
  // The same object still has disassemble set from the call before, so this shows that a flag not
  // given is cleared.
  ASSERT_EQ(Parse({"--check", "pi1.c"}, &options, &error), Command::kCheck) << error;
  EXPECT_FALSE(options.disassemble);
}

TEST(OptionsTest, Refused) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  // Digits with an optional minus count as a number, so "-1" and even a value of 23 digits, too
  // large for 64 bits, are reported as outside the range, while "+1", "1.5" and an empty value are
  // not whole numbers. In "-hx" the letters are read one by one: h is known, so the error names
  // -x. The last row fixes which complaint comes first when two apply.
  const std::vector<Row> rows = {
      {{"--port", "abc"}, "--port: 'abc' is not a whole number"},
      {{"--port", "-1"}, "--port: '-1' is outside 0\u201365535"},
      {{"--port", "+1"}, "--port: '+1' is not a whole number"},
      {{"--port", "1.5"}, "--port: '1.5' is not a whole number"},
      {{"--port", ""}, "--port: '' is not a whole number"},
      {{"--port", "70000"}, "--port: '70000' is outside 0\u201365535"},
      {{"--port=65536"}, "--port: '65536' is outside 0\u201365535"},
      {{"--port", "99999999999999999999999"},
       "--port: '99999999999999999999999' is outside 0\u201365535"},
      {{"--max-clients", "0"}, "--max-clients: '0' is outside 1\u201310000"},
      {{"--idle-timeout", "0"}, "--idle-timeout: '0' is outside 1\u201386400"},
      {{"--thread-idle-timeout", "86401"},
       "--thread-idle-timeout: '86401' is outside 0\u201386400"},
      {{"--thread-idle-timeout", "-1"}, "--thread-idle-timeout: '-1' is outside 0\u201386400"},
      {{"--thread-idle-timeout"}, "--thread-idle-timeout: needs a value"},
      {{"--step-limit", "0"}, "--step-limit: '0' is outside 1\u201318446744073709551615"},
      {{"--step-limit", "18446744073709551616"},
       "--step-limit: '18446744073709551616' is outside 1\u201318446744073709551615"},
      {{"--max-message", "0"}, "--max-message: '0' is outside 64\u20131073741824"},
      {{"--max-message", "1k"}, "--max-message: '1k' is not a whole number of bytes"},
      {{"--message-timeout", "0"}, "--message-timeout: '0' is outside 1\u201386400"},
      {{"--message-timeout", "1.5"}, "--message-timeout: '1.5' is not a whole number of seconds"},
      {{"--max-per-peer", "10001"}, "--max-per-peer: '10001' is outside 0\u201310000"},
      {{"--max-store-bytes", "0"}, "--max-store-bytes: '0' is outside 1\u20131099511627776"},
      {{"--max-pending-bytes", "63"}, "--max-pending-bytes: '63' is outside 64\u20131099511627776"},
      {{"--max-pending-bytes", "1000", "--max-message", "2000"},
       "--max-pending-bytes: 1000 is below --max-message (2000)"},
      {{"--host", "localhost"}, "--host: 'localhost' is not an IPv4 address (like 127.0.0.1)"},
      {{"--host", "1.2.3"}, "--host: '1.2.3' is not an IPv4 address (like 127.0.0.1)"},
      {{"--port"}, "--port: needs a value"},
      {{"--quiet=1"}, "--quiet: takes no value"},
      {{"--x"}, "unknown option '--x'"},
      {{"--bogus=3"}, "unknown option '--bogus'"},
      // No abbreviations: a shortened name is unknown, whether it fits one
      // option or many.
      {{"--max", "3"}, "unknown option '--max'"},
      {{"--quie"}, "unknown option '--quie'"},
      {{"-p", "1"}, "unknown option '-p'"},
      {{"-hx"}, "unknown option '-x'"},
      {{"--port", "1", "-h", "--bogus"}, "unknown option '--bogus'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--check", ""}, "--check: the file name is empty"},
      {{"--check", "f", "--arg", "abc"}, "--arg: 'abc' is not a whole number"},
      {{"--check", "f", "--arg", "2147483648"},
       "--arg: '2147483648' is outside -2147483648\u20132147483647"},
      {{"--check", "f", "--arg", "-2147483649"},
       "--arg: '-2147483649' is outside -2147483648\u20132147483647"},
      {{"--arg", "5"}, "--arg is for --check only"},
      {{"--disassemble"}, "--disassemble is for --check only"},
      {{"--disassemble", "--arg", "5"}, "--arg is for --check only"},
  };
  for (const Row& row : rows) {
    Options options;
    std::string error;
    EXPECT_EQ(Parse(row.args, &options, &error), Command::kError) << row.error;
    // The text is compared in full, so a list with several errors must still report exactly one.
    EXPECT_EQ(error, row.error);
  }
}

}  // namespace
}  // namespace piserver
