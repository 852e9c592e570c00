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
  EXPECT_EQ(options.message_timeout_seconds, 30);
  EXPECT_EQ(options.max_per_peer, 0);
  EXPECT_EQ(options.max_store_bytes, std::size_t{256} << 20);
  EXPECT_EQ(options.max_pending_bytes, std::size_t{64} << 20);
  EXPECT_FALSE(options.quiet);
}

TEST(OptionsTest, BudgetsAndTimeouts) {
  Options options;
  std::string error;
  ASSERT_EQ(Parse({"--message-timeout", "5", "--max-per-peer", "3", "--max-store-bytes", "1000",
                   "--max-pending-bytes", "2000", "--max-message", "2000"},
                  &options, &error),
            Command::kRun)
      << error;
  EXPECT_EQ(options.message_timeout_seconds, 5);
  EXPECT_EQ(options.max_per_peer, 3);
  EXPECT_EQ(options.max_store_bytes, 1000u);
  EXPECT_EQ(options.max_pending_bytes, 2000u);
  // Left at its default, the pending budget has room for the longest message.
  ASSERT_EQ(Parse({"--max-message", "100000000"}, &options, &error), Command::kRun) << error;
  EXPECT_EQ(options.max_pending_bytes, 100'000'000u);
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
      {{"--message-timeout", "0"}, "--message-timeout: 0 is out of range (1 to 86400)"},
      {{"--max-per-peer", "10001"}, "--max-per-peer: 10001 is out of range (0 to 10000)"},
      {{"--max-store-bytes", "0"}, "--max-store-bytes: 0 is out of range (1 to 1099511627776)"},
      {{"--max-pending-bytes", "63"},
       "--max-pending-bytes: 63 is out of range (64 to 1099511627776)"},
      {{"--max-pending-bytes", "1000", "--max-message", "2000"},
       "--max-pending-bytes: 1000 is below --max-message (2000)"},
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
