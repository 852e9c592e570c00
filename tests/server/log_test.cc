// The log: time stamps, and its queue: a descriptor that takes nothing never blocks a line;
// lines beyond the queue, or without memory, are dropped and counted, and a
// line saying how many and why follows once the queue has drained.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "common/unique_fd.h"
#include "test_support.h"

namespace piserver {
namespace {

using Clock = std::chrono::steady_clock;
using pi::UniqueFd;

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

TEST(LogTest, FullPipeDropsAndCounts) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  pi::UniqueFd read_end(fds[0]);
  pi::UniqueFd write_end(fds[1]);
  // Fill the pipe, so that the log's writer finds no room.
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(write_end.get(), filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  ASSERT_GT(filled, 0u);
  // The writer uses the descriptor as it finds it: blocking, as standard
  // error usually is.
  ::fcntl(write_end.get(), F_SETFL, 0);
  std::string text;
  {
    Log log(true, write_end.get(), /*time_stamps=*/false, /*queue_lines=*/8);
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
      log.Line("line " + std::to_string(i));
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "Line waited for the pipe";
    // The writer may hold one whole batch taken from the queue, besides the
    // queue itself.
    EXPECT_GE(log.dropped(), 100u - 2 * 8u);
    // Drain the pipe until the note of the dropped lines has come.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (text.find("log lines dropped") == std::string::npos && Clock::now() < deadline) {
      pollfd p{read_end.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char chunk[8192];
      ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
      if (n > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  EXPECT_NE(text.find("line 0\n"), std::string::npos);
  EXPECT_EQ(text.find("line 99\n"), std::string::npos);
  EXPECT_NE(text.find(" log lines dropped: the log was not read in time\n"), std::string::npos)
      << text.substr(filled);
}

// The address space this process has now, in bytes.
std::size_t AddressSpaceNow() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (file) {
    if (std::fscanf(file, "%lu", &pages) != 1) {
      pages = 0;
    }
    std::fclose(file);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A line there is no memory for is dropped, and the note of it names that
// reason, not a slow reader.
TEST(LogTest, LineWithoutMemoryIsToldAsSuch) {
  if (testing::kSanitized) {
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // The line is 256 MiB of zero pages mapped read-only: it costs address
  // space but no memory, and is far larger than any arena of the log's own
  // thread that the allocator may give back while the limit holds.
  constexpr std::size_t kLineBytes = std::size_t{256} << 20;
  void* pages = ::mmap(nullptr, kLineBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const std::string_view large(static_cast<const char*>(pages), kLineBytes);
  rlimit usual{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &usual), 0);
  {
    Log log(true, write_end.get());
    // The line's copy finds no room under a limit 16 MiB above what the
    // process has; the limit is lifted right after.
    rlimit tight = usual;
    tight.rlim_cur = AddressSpaceNow() + (std::size_t{16} << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    log.Line(large);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &usual), 0);
    EXPECT_EQ(log.dropped(), 1u);
    log.Line("after");
  }
  ::munmap(pages, kLineBytes);
  write_end.Reset();
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(read_end.get(), chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_NE(text.find("after\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1 log lines dropped: no memory for them\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not read in time"), std::string::npos) << text;
}

// A log that is never read ends within its flush bound.
TEST(LogTest, EndsThoughNothingIsRead) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  pi::UniqueFd read_end(fds[0]);
  pi::UniqueFd write_end(fds[1]);
  const std::string filler(4096, 'f');
  while (::write(write_end.get(), filler.data(), filler.size()) > 0) {
  }
  ::fcntl(write_end.get(), F_SETFL, 0);
  const auto start = Clock::now();
  {
    Log log(true, write_end.get());
    for (int i = 0; i < 1000; ++i) {
      log.Line("line " + std::to_string(i));
    }
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace piserver
