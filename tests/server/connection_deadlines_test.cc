// The deadlines of one connection, driven by scripts of what happened when:
// silence ends a connection after the idle time, blanks between messages do
// not count as speech, a growing message does, and a message has the message
// time in all from its first byte.
#include "connection_deadlines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace piserver {
namespace {

using Clock = ConnectionDeadlines::Clock;
using Passed = ConnectionDeadlines::Passed;
using std::chrono::milliseconds;

// The idle time is shorter than the message time, so a script can keep a message growing past
// several idle times and still run into the message deadline.
constexpr milliseconds kIdle{10'000};
constexpr milliseconds kMessageTime{30'000};

// One event of a script, its time counted from the creation of the deadlines. A read alone does
// not tell whether its bytes count as speech; the framing step after it does, by saying whether an
// unfinished message is left over.
struct Step {
  enum Op { kRead, kFramedWhole, kFramedMidMessage, kAnswered, kExpect } op;
  milliseconds at;
  Passed expected = Passed::kNone;  // for kExpect
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // Only a script that needs the two deadlines to fall together sets this.
  milliseconds message_time = kMessageTime;
};

// In the first-byte script the reads at 5, 14, 23 and 32 s are 9 s apart, so the idle time of 10 s
// never runs out; the message deadline stays at 5 + 30 = 35 s. In the answer script the idle time
// runs from the answer, not the last read: 8 + 10 = 18 s. In the last script both deadlines fall
// at 10 s and the message is the one reported.
const Case kCases[] = {
    {"SilenceEndsAfterTheIdleTime",
     {{Step::kFramedWhole, milliseconds{0}},
      {Step::kExpect, milliseconds{9'999}, Passed::kNone},
      {Step::kExpect, milliseconds{10'000}, Passed::kIdle}}},
    {"BlanksBetweenMessagesAreNotSpeech",
     {{Step::kFramedWhole, milliseconds{0}},
      {Step::kRead, milliseconds{5'000}},
      {Step::kFramedWhole, milliseconds{5'000}},
      {Step::kExpect, milliseconds{10'000}, Passed::kIdle}}},
    {"BytesOfAMessageAreSpeech",
     {{Step::kFramedWhole, milliseconds{0}},
      {Step::kRead, milliseconds{5'000}},
      {Step::kFramedMidMessage, milliseconds{5'000}},
      {Step::kExpect, milliseconds{14'999}, Passed::kNone},
      {Step::kFramedMidMessage, milliseconds{14'999}},  // no new bytes: no new time
      {Step::kExpect, milliseconds{15'000}, Passed::kIdle}}},
    {"AMessageHasItsTimeFromItsFirstByte",
     {{Step::kRead, milliseconds{5'000}},
      {Step::kFramedMidMessage, milliseconds{5'000}},
      {Step::kRead, milliseconds{14'000}},
      {Step::kFramedMidMessage, milliseconds{14'000}},
      {Step::kRead, milliseconds{23'000}},
      {Step::kFramedMidMessage, milliseconds{23'000}},
      {Step::kRead, milliseconds{32'000}},
      {Step::kFramedMidMessage, milliseconds{32'000}},
      {Step::kExpect, milliseconds{34'999}, Passed::kNone},
      {Step::kExpect, milliseconds{35'000}, Passed::kMessage}}},
    {"AnAnswerStartsTheIdleTimeAfresh",
     {{Step::kRead, milliseconds{5'000}},
      {Step::kFramedMidMessage, milliseconds{5'000}},
      {Step::kRead, milliseconds{6'000}},
      {Step::kAnswered, milliseconds{8'000}},
      {Step::kFramedWhole, milliseconds{8'000}},
      {Step::kExpect, milliseconds{17'999}, Passed::kNone},
      {Step::kExpect, milliseconds{18'000}, Passed::kIdle}}},
    {"TheMessageIsToldWhenBothHavePassed",
     {{Step::kRead, milliseconds{0}},
      {Step::kFramedMidMessage, milliseconds{0}},
      {Step::kExpect, milliseconds{10'000}, Passed::kMessage}},
     kIdle},
};

class ConnectionDeadlinesTest : public testing::TestWithParam<Case> {};

// Nothing sleeps here: the times are computed from one start and handed in, so a script of 35
// seconds runs at once and its outcome does not depend on the load of the machine.
TEST_P(ConnectionDeadlinesTest, FollowsTheScript) {
  const Case& c = GetParam();
  const Clock::time_point start = Clock::now();
  ConnectionDeadlines deadlines(kIdle, c.message_time, start);
  for (const Step& step : c.steps) {
    const Clock::time_point at = start + step.at;
    switch (step.op) {
      case Step::kRead:
        deadlines.Read(at);
        break;
      // Framing takes no time of its own, so the time in a framed step is there for the reader
      // only. Any new idle deadline has to come from the read before it.
      case Step::kFramedWhole:
        deadlines.Framed(false);
        break;
      case Step::kFramedMidMessage:
        deadlines.Framed(true);
        break;
      case Step::kAnswered:
        deadlines.Answered(at);
        break;
      case Step::kExpect:
        // A deadline has passed at its exact millisecond, not one later: at 9,999 ms nothing has
        // passed, at 10,000 ms the idle time has.
        EXPECT_EQ(deadlines.PassedAt(at), step.expected) << "at " << step.at.count() << " ms";
        // next() has to agree with PassedAt: ahead of the present while nothing has passed, and
        // not ahead once something has. A caller that sleeps until next() would otherwise wake
        // with nothing to do or sleep past a deadline.
        if (step.expected == Passed::kNone) {
          EXPECT_GT(deadlines.next(), at) << "at " << step.at.count() << " ms";
        } else {
          EXPECT_LE(deadlines.next(), at) << "at " << step.at.count() << " ms";
        }
        break;
    }
  }
}

// The case name becomes part of the test's name, where GoogleTest accepts no spaces or punctuation
// and no duplicates, so a new case needs a unique name of letters and digits.
INSTANTIATE_TEST_SUITE_P(Scripts, ConnectionDeadlinesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace piserver
