// The shared helpers: escaping, writing in full, deadlines and the wait
// for one descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/deadline.h"
#include "common/escape.h"
#include "common/unique_fd.h"
#include "common/wait.h"
#include "common/write_all.h"

namespace {

// One row of the table: bytes escaped under rules must come out exactly as shown. Empty rules
// stand for the defaults, which name tab, return and newline, double the backslash and leave
// double quotes alone.
struct EscapeCase {
  std::string bytes;
  pi::EscapeRules rules;
  std::string shown;
};

TEST(Escaped, WritesEachByteOneWay) {
  const pi::EscapeRules quoted{.name_tab_and_return = false, .quote = true};
  // For text that holds escapes already: only unprintable bytes change.
  const pi::EscapeRules once{.name_tab_and_return = false, .backslash_and_newline = false};
  // For text between single quotes in a message: every escape in hex.
  const pi::EscapeRules hex{.hex_only = true};
  // The row with a zero byte gives its length, 3, because a string built from the bare literal
  // would stop after "a". Under quoted, tab and return turn into \x09 and \x0d while newline keeps
  // its name \n.
  const EscapeCase cases[] = {
      {"plain text ~", {}, "plain text ~"},
      {"a\\b", {}, "a\\\\b"},
      {"line\r\n\tend", {}, "line\\r\\n\\tend"},
      {std::string("a\0b", 3), {}, "a\\x00b"},
      {"\x7f\x80\xff\x1b", {}, "\\x7f\\x80\\xff\\x1b"},
      {"say \"hi\"", {}, "say \"hi\""},
      {"say \"hi\"", quoted, "say \\\"hi\\\""},
      {"tab\there\r\n", quoted, "tab\\x09here\\x0d\\n"},
      {"once \\x41\n\x1b\"", once, "once \\x41\\x0a\\x1b\""},
      {"it's a\\b\n\xff\t", hex, "it\\x27s a\\x5cb\\x0a\\xff\\x09"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(pi::Escaped(c.bytes, c.rules), c.shown) << c.shown;
  }
}

// A pipe with both ends closed on exec.
void MakePipe(pi::UniqueFd* read_end, pi::UniqueFd* write_end, int flags = 0) {
  int fds[2];
  // A failed ASSERT here leaves only this helper, so the calling test would carry on with both
  // ends unset.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0);
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
}

TEST(WriteAll, CarriesOnPastAFullPipeUntilEveryByteIsWritten) {
  pi::UniqueFd read_end, write_end;
  MakePipe(&read_end, &write_end);
  const std::string text(1 << 20, 'x');  // far more than a pipe holds
  std::string got;
  // The reader needs its own thread: the pipe is blocking, so writing 1 MiB with nobody draining
  // it would never return.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(pi::WriteAll(write_end.get(), text));
  // Closing the last write end makes read return 0, which ends the reader's loop; without it join
  // would hang. Only after join may this thread look at got.
  write_end.Reset();
  reader.join();
  EXPECT_EQ(got, text);
}

TEST(WriteAll, AGoneReaderIsEpipeNotASignal) {
  pi::UniqueFd read_end, write_end;
  MakePipe(&read_end, &write_end);
  read_end.Reset();
  // Cleared so that an EPIPE left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_FALSE(pi::WriteAll(write_end.get(), "nobody reads this"));
  EXPECT_EQ(errno, EPIPE);
}

TEST(WriteAll, AFullNonBlockingPipeFailsUnlessTheCallerWaits) {
  pi::UniqueFd read_end, write_end;
  MakePipe(&read_end, &write_end, O_NONBLOCK);
  const std::string text(1 << 20, 'y');
  errno = 0;
  // This call leaves the pipe full, and the two writes that follow depend on that.
  EXPECT_FALSE(pi::WriteAll(write_end.get(), text));
  EXPECT_EQ(errno, EAGAIN);
  // Nobody drains it: the bounded write gives up once its deadline passes.
  EXPECT_FALSE(pi::WriteAllBefore(write_end.get(), text, pi::After(std::chrono::milliseconds(20))));
  int asked = 0;
  // The callback says whether to try again: true on calls 1 and 2, false on call 3, which ends the
  // write with asked at 3.
  EXPECT_FALSE(pi::WriteAll(write_end.get(), text, [&](int) { return ++asked < 3; }));
  EXPECT_EQ(asked, 3);
}

TEST(MillisecondsUntil, IsZeroOncePastAndRoundsUpBefore) {
  EXPECT_EQ(pi::MillisecondsUntil(pi::Clock::now() - std::chrono::seconds(1)), 0);
  // Ten microseconds may already have passed by the time of the call, so 0 is accepted too.
  EXPECT_GE(pi::MillisecondsUntil(pi::Clock::now() + std::chrono::microseconds(10)), 0);
  int left = pi::MillisecondsUntil(pi::After(std::chrono::seconds(2)));
  EXPECT_GT(left, 1000);
  EXPECT_LE(left, 2000);
  // The farthest time point must be capped at INT_MAX, not overflow the int.
  EXPECT_EQ(pi::MillisecondsUntil(pi::Clock::time_point::max()), INT_MAX);
}

TEST(WaitFor, GivesTheEventsSeenOrNothingAtTheDeadline) {
  pi::UniqueFd read_end, write_end;
  MakePipe(&read_end, &write_end);
  EXPECT_EQ(pi::WaitFor(read_end.get(), POLLIN, pi::After(std::chrono::milliseconds(10))), 0);
  // A deadline of now still reports an event that is ready.
  EXPECT_EQ(pi::WaitFor(write_end.get(), POLLOUT, pi::Clock::now()), POLLOUT);
  ASSERT_TRUE(pi::WriteAll(write_end.get(), "x"));
  EXPECT_EQ(pi::WaitFor(read_end.get(), POLLIN, pi::Clock::now()), POLLIN);
  write_end.Reset();
  char byte;
  ASSERT_EQ(::read(read_end.get(), &byte, 1), 1);
  // POLLHUP is masked out of the result because poll reports it without being asked, once the
  // writer is closed.
  EXPECT_NE(pi::WaitFor(read_end.get(), POLLIN, pi::Clock::now()) & POLLHUP, 0);
}

}  // namespace
