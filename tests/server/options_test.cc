#include "options.h"

#include <gtest/gtest.h>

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

TEST(OptionsTest, Defaults) {
  Options options;
  std::string error;
  ASSERT_EQ(Parse({}, &options, &error), Command::kRun);
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 5000);
  EXPECT_EQ(options.max_clients, 256);
  EXPECT_EQ(options.idle_timeout_seconds, 30);
  EXPECT_EQ(options.step_limit, 100'000'000u);
  EXPECT_EQ(options.max_message, 1u << 20);
  EXPECT_FALSE(options.quiet);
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

TEST(OptionsTest, Check) {
  Options options;
  std::string error;
  ASSERT_EQ(Parse({"--check", "pi1.c", "--step-limit", "5"}, &options, &error), Command::kCheck)
      << error;
  EXPECT_EQ(options.check_file, "pi1.c");
  EXPECT_EQ(options.check_argument, 1000);
  EXPECT_EQ(options.step_limit, 5u);
  ASSERT_EQ(Parse({"--arg", "-2147483648", "--check", "x"}, &options, &error), Command::kCheck)
      << error;
  EXPECT_EQ(options.check_argument, -2147483647 - 1);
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
      {{"--check", ""}, "--check: the file name is empty"},
      {{"--check", "f", "--arg", "abc"},
       "--arg: 'abc' is not a number from -2147483648 to 2147483647"},
      {{"--check", "f", "--arg", "2147483648"},
       "--arg: '2147483648' is not a number from -2147483648 to 2147483647"},
      {{"--arg", "5"}, "--arg is for --check only"},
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
