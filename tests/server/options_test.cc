#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace piserver {
namespace {

Command Parse(std::vector<std::string> args, Options* options, std::string* error) {
  args.insert(args.begin(), "piserver");
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

// Every default the usage text shows, given as the option's value, leaves
// the options as they are without it: the text and the defaults agree.
TEST(OptionsTest, UsageTextShowsTheDefaults) {
  Options defaults;
  std::string error;
  ASSERT_EQ(Parse({}, &defaults, &error), Command::kRun);
  EXPECT_EQ(defaults, Options{});
  std::istringstream usage(UsageText());
  int shown = 0;
  for (std::string line; std::getline(usage, line);) {
    const std::string mark = "(default ";
    std::size_t at = line.find(mark);
    if (at == std::string::npos) {
      continue;
    }
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::string value = line.substr(at + mark.size());
    ASSERT_TRUE(value.ends_with(")")) << line;
    value.pop_back();
    Options options;
    options.quiet = true;  // anything but the default, to see it overwritten
    options.port = 1;
    ASSERT_EQ(Parse({name, value}, &options, &error), Command::kRun) << line << ": " << error;
    EXPECT_EQ(options, defaults) << line;
    ++shown;
  }
  EXPECT_EQ(shown, 6) << "every option with a value shows its default";
}

TEST(OptionsTest, EveryOption) {
  Options options;
  std::string error;
  ASSERT_EQ(Parse({"--host", "0.0.0.0", "--port=0", "--max-clients", "1", "--idle-timeout", "2",
                   "--step-limit", "18446744073709551615", "--max-message", "64", "--quiet"},
                  &options, &error),
            Command::kRun)
      << error;
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.max_clients, 1);
  EXPECT_EQ(options.idle_timeout_seconds, 2);
  EXPECT_EQ(options.step_limit, UINT64_MAX);
  EXPECT_EQ(options.max_message, 64u);
  EXPECT_TRUE(options.quiet);
}

TEST(OptionsTest, HelpAndVersion) {
  Options options;
  std::string error;
  EXPECT_EQ(Parse({"--help"}, &options, &error), Command::kHelp);
  EXPECT_EQ(Parse({"--version"}, &options, &error), Command::kVersion);
}

TEST(OptionsTest, Refused) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{"--port", "abc"}, "--port: 'abc' is not a number"},
      {{"--port", "-1"}, "--port: '-1' is not a number"},
      {{"--port", "+1"}, "--port: '+1' is not a number"},
      {{"--port", ""}, "--port: '' is not a number"},
      {{"--port", "65536"}, "--port: 65536 is out of range (0 to 65535)"},
      {{"--port", "99999999999999999999999"},
       "--port: 99999999999999999999999 is out of range (0 to 65535)"},
      {{"--max-clients", "0"}, "--max-clients: 0 is out of range (1 to 10000)"},
      {{"--idle-timeout", "0"}, "--idle-timeout: 0 is out of range (1 to 86400)"},
      {{"--step-limit", "0"}, "--step-limit: 0 is out of range (1 to 18446744073709551615)"},
      {{"--max-message", "0"}, "--max-message: 0 is out of range (64 to 1073741824)"},
      {{"--host", "localhost"}, "--host: 'localhost' is not an IPv4 address (like 127.0.0.1)"},
      {{"--host", "1.2.3"}, "--host: '1.2.3' is not an IPv4 address (like 127.0.0.1)"},
      {{"--port"}, "option '--port' needs a value"},
      {{"--bogus"}, "unknown or ambiguous option '--bogus'"},
      {{"-p", "1"}, "unknown or ambiguous option '-p'"},
      {{"extra"}, "unexpected argument 'extra'"},
  };
  for (const Row& row : rows) {
    Options options;
    std::string error;
    EXPECT_EQ(Parse(row.args, &options, &error), Command::kError) << row.error;
    EXPECT_EQ(error, row.error);
  }
}

}  // namespace
}  // namespace piserver
