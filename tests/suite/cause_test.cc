// The cause line of a failed reply, on a table of replies against the one
// due: every form it takes.
#include "cause.h"

#include <gtest/gtest.h>

namespace pisuite {
namespace {

// The byte offsets and counts in the table below are taken from these strings, counted from 0. In
// this one the version digit is byte 21 of 43, so a change of wording here moves the numbers the
// rows expect.
const std::string kRequest1 = "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION";
const std::string kInvalidRequest = "#@#ERROR Invalid request #@#ENDERROR";
// A due result is compared as a number within 0.000001, while a due request or error is compared
// byte for byte.
const std::string kResultOdd = "#@#RESULT 3.141593 #@#ENDRESULT";
const std::string kResultEven = "#@#RESULT 3.140000 #@#ENDRESULT";

struct Row {
  const char* name;
  std::string due;  // as piclient prints it after "instead of"
  std::string actual;
  // Empty when the reply is the one due.
  std::string cause;
};

// Each row turns its due text into a ReplyDue, the way the program's caller has only printed text
// to go by, and compares the whole sentence built from it. A received number goes through single
// precision first: 3.140001 becomes 3.14000106, which is 0.00000105858 from 3.14 and so just
// outside the tolerance. 2.5 is exact in single precision, so its sentence leaves out the "read
// as" part.
TEST(CauseOfFailure, SaysWhyTheReplyIsNotTheOneDue) {
  // Quoted bytes are escaped, and a long run is cut to 32 of them while the count stays true: 40
  // stray bytes are reported as 40 but shown as 32 and "...".
  const Row rows[] = {
      {"bytes after", kRequest1, kRequest1 + "\n\r\n", "3 bytes after the end tag: \"\\n\\r\\n\""},
      {"a byte before", kInvalidRequest, " " + kInvalidRequest,
       "1 byte before the opening tag: \" \""},
      {"both", kRequest1, "\t" + kRequest1 + "\n",
       "1 byte before the opening tag: \"\\t\"; 1 byte after the end tag: \"\\n\""},
      {"a long run is cut", kInvalidRequest, kInvalidRequest + std::string(40, 'x'),
       "40 bytes after the end tag: \"" + std::string(32, 'x') + "\"..."},
      {"result outside the tolerance", kResultEven, "#@#RESULT 3.15 #@#ENDRESULT",
       "3.15 read as 3.1500001 (single precision) is 0.0100001 from 3.14; allowed 0.000001"},
      {"single precision pushes it out", kResultEven, "#@#RESULT 3.140001 #@#ENDRESULT",
       "3.140001 read as 3.14000106 (single precision) is 0.00000105858 from 3.14; "
       "allowed 0.000001"},
      {"a number read exactly", kResultOdd, "#@#RESULT 2.5 #@#ENDRESULT",
       "2.5 is 0.641593 from 3.141593; allowed 0.000001"},
      {"not a number", kResultOdd, "#@#RESULT nan #@#ENDRESULT", "\"nan\" reads as not a number"},
      {"first field", kResultOdd, "#@#RESULT3.141593 #@#ENDRESULT",
       "the first field is \"#@#RESULT3.141593\", not \"#@#RESULT\""},
      {"second field", kResultOdd, "#@#RESULT abc #@#ENDRESULT",
       "the second field \"abc\" is not a number"},
      {"no number", kResultOdd, "#@#RESULT ",
       "the reply ends after \"#@#RESULT\"; a number was due"},
      {"no third field", kResultOdd, "#@#RESULT 3.141593",
       "the reply ends after the number; \"#@#ENDRESULT\" was due"},
      {"third field", kResultOdd, "#@#RESULT 3.141593 #@#ENDRESULTx",
       "the third field is \"#@#ENDRESULTx\", not \"#@#ENDRESULT\""},
      {"definition request for a result", kResultOdd, kRequest1,
       "a definition request where a result was due"},
      {"error for a result", kResultOdd, kInvalidRequest, "an error reply where a result was due"},
      {"result for a definition request", kRequest1, "#@#RESULT 3.141593 #@#ENDRESULT",
       "a result where a definition request was due"},
      {"error for a definition request", kRequest1, kInvalidRequest,
       "an error reply where a definition request was due"},
      {"an echo", kInvalidRequest, "#@#COMPUTE pi 0 #@#ENDCOMPUTE",
       "a compute request where an error reply was due"},
      {"first differing byte", kRequest1, "#@#DEFINEFUNCTION pi 2 #@#ENDDEFINEFUNCTION",
       "byte 21 is \"2\" where \"1\" was due"},
      {"other error text", kInvalidRequest, "#@#ERROR Bad request #@#ENDERROR",
       "byte 9 is \"B\" where \"I\" was due"},
      {"cut short", kRequest1, "#@#DEFINEFUNCTION pi 1",
       "the reply stops after 22 of the 43 bytes due; missing: \" #@#ENDDEFINEFUNCTION\""},
      {"escaped byte", kInvalidRequest, "#@#ERROR \x01nvalid request #@#ENDERROR",
       "byte 9 is \"\\x01\" where \"I\" was due"},
      {"empty", kRequest1, "", "an empty reply"},
      {"empty result", kResultOdd, "", "an empty reply"},
      {"white space for a result", kResultOdd, " \n",
       "a reply of 2 bytes of white space: \" \\n\""},
      {"the same", kRequest1, kRequest1, ""},
  };
  // EXPECT_EQ goes on after a mismatch, so one run shows every row that differs, told apart by its
  // name.
  for (const Row& row : rows) {
    EXPECT_EQ(CauseOfFailure(DueOfExpectedText(row.due), row.actual), row.cause) << row.name;
  }
}

// The kind decides which comparison CauseOfFailure makes: a RESULT text yields its number, a
// definition request stays exact text.
TEST(CauseOfFailure, ReadsTheDueResultFromItsText) {
  ReplyDue due = DueOfExpectedText(kResultEven);
  EXPECT_EQ(due.kind, ReplyDue::Kind::kResult);
  EXPECT_DOUBLE_EQ(due.value, 3.14);
  EXPECT_EQ(DueOfExpectedText(kRequest1).kind, ReplyDue::Kind::kExact);
}

// Earlier failures go in front of the cause. With none, the cause comes back unchanged.
TEST(AfterFailed, NamesTheCasesThatFailedFirst) {
  EXPECT_EQ(AfterFailed({}, "an empty reply"), "an empty reply");
  EXPECT_EQ(AfterFailed({"pi/new-version-odd"}, "a definition request where a result was due"),
            "after pi/new-version-odd failed: a definition request where a result was due");
  // Two ids are joined by "and", and an empty cause drops the colon as well, so the line does not
  // end in a dangling ": ".
  EXPECT_EQ(AfterFailed({"pi/new-version-odd", "pi/new-version-even"}, ""),
            "after pi/new-version-odd and pi/new-version-even failed");
}

}  // namespace
}  // namespace pisuite
