#include "log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace piserver {
namespace {

TEST(LogTest, TimeIsUtcToTheMillisecond) {
  struct Row {
    time_t seconds;
    long nanoseconds;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {951782400, 999'999'999, "2000-02-29T00:00:00.999Z"},  // cut, not rounded up
      {1735689599, 1'000'000, "2024-12-31T23:59:59.001Z"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LogTime({row.seconds, row.nanoseconds}), row.text) << row.text;
  }
}

// Reads what a log wrote into a pipe.
std::string Written(bool time_stamps) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return "";
  }
  {
    Log log(true, fds[1], time_stamps);
    log.Line("127.0.0.1:4000 connected");
    log.Line("stopped");
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  return text;
}

TEST(LogTest, TimeStampsHeadEveryLineOnlyWhenAsked) {
  EXPECT_EQ(Written(false), "127.0.0.1:4000 connected\nstopped\n");
  const std::string stamped = Written(true);
  const std::regex expected(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z 127\\.0\\.0\\.1:4000 connected\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z stopped\n");
  EXPECT_TRUE(std::regex_match(stamped, expected)) << stamped;
}

}  // namespace
}  // namespace piserver
