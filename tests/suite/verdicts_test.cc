// Reading piclient's output for one case: the verdicts found in console
// transcripts, and the judgement of a case from them.
#include "verdicts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cases.h"

namespace pisuite {

// This and PrintTo stand in pisuite itself, outside the unnamed namespace below, because
// argument-dependent lookup searches the namespace of Verdict: gtest and std::vector's comparison,
// which call them from their own namespaces, would not find them otherwise.
bool operator==(const Verdict& a, const Verdict& b) {
  return a.valid == b.valid && a.reply == b.reply && a.expected == b.expected;
}

// gtest calls this for each element when an EXPECT_EQ on a vector of verdicts fails. The quotes
// keep an empty reply or expected text visible, as in VALID 'a' / ''.
void PrintTo(const Verdict& v, std::ostream* out) {
  *out << (v.valid ? "VALID" : "INVALID") << " '" << v.reply << "' / '" << v.expected << "'";
}

namespace {

// Output that must yield no verdict, even though its last line quotes a tagged request. It ends
// with a line end, so text appended to it begins at a line start, where a verdict has to stand to
// count.
const std::string kTrace =
    "\t opening socket \n\t opened socket \n\t sending request \n\t sent request \n"
    "\t receiving response \n\t received response \n\t sending #@#COMPUTE pi 1 1000 "
    "#@#ENDCOMPUTE\n";
// The two replies due, in reverse order: a new version is answered first with kRequest, then with
// kResult after the upload.
const std::string kResult = "#@#RESULT 3.141593 #@#ENDRESULT";
const std::string kRequest = "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION";

// The reply goes in unescaped, so a quote or line break inside it reaches the parser as it is.
std::string Valid(const std::string& reply) {
  return "VALID server response: \"" + reply + "\"\n";
}
// One verdict over two lines; the second, which starts with a tab, supplies Verdict::expected.
std::string Invalid(const std::string& reply, const std::string& expected) {
  return "INVALID server response: \"" + reply + "\"\n\tinstead of: \"" + expected + "\"\n";
}

struct VerdictRow {
  const char* name;
  std::string output;
  std::vector<Verdict> verdicts;
};

// A reply may itself hold line breaks and quotes: in "x\n\"y" neither the first line break nor the
// first quote ends it. A line of piclient's own starting with INVALID becomes the reply whole,
// less its line end, with nothing expected. Output cut off anywhere still gives the verdict with
// what had come.
TEST(ParseVerdicts, FindsEachVerdictWhole) {
  const VerdictRow rows[] = {
      {"nothing", "", {}},
      {"trace lines only", kTrace, {}},
      {"two valid",
       kTrace + Valid(kRequest) + kTrace + Valid(kResult),
       {{true, kRequest, ""}, {true, kResult, ""}}},
      {"invalid with the reply due",
       Invalid("#@#RESULT 3.15 #@#ENDRESULT", kResult),
       {{false, "#@#RESULT 3.15 #@#ENDRESULT", kResult}}},
      {"line breaks in the replies",
       Valid("a\nb") + Invalid("x\n\"y", "z"),
       {{true, "a\nb", ""}, {false, "x\n\"y", "z"}}},
      {"an empty reply after a close",
       "Server closed connection after sending 0 bytes\n" + Invalid("", kRequest),
       {{false, "", kRequest}}},
      {"piclient's own",
       "INVALID version: You must initially request a new version\n",
       {{false, "INVALID version: You must initially request a new version", ""}}},
      {"own without line end", "INVALID option 7", {{false, "INVALID option 7", ""}}},
      {"cut short after the reply", "VALID server response: \"abc\"", {{true, "abc", ""}}},
      {"cut short in the reply", "VALID server response: \"ab", {{true, "ab", ""}}},
      {"invalid without its second line", "INVALID server response: \"a\"\n", {{false, "a", ""}}},
      {"not at a line start", "x VALID server response: \"a\"\n  INVALID option 3\n", {}},
      {"other words", "VALID server reply: \"a\"\nInvalid option 3\n", {}},
  };
  for (const VerdictRow& row : rows) {
    // Equal only with the same number of verdicts in the same order, so a spurious or split
    // verdict fails the row too.
    EXPECT_EQ(ParseVerdicts(row.output), row.verdicts) << row.name;
  }
}

// Returns a reference into what AllCases() gives, and the test keeps its address in the result, so
// that list has to outlive the call.
const Case& CaseNamed(std::string_view id) {
  for (const Case& c : AllCases()) {
    if (c.id == id) {
      return c;
    }
  }
  // A failure that doesn't return: gtest's fatal ones can't be used in a function that returns a
  // value. The test is marked failed and goes on with the first case, which needs a list that
  // isn't empty.
  ADD_FAILURE() << "no case " << id;
  return AllCases().front();
}

// The last three fields are empty for a pass; expected and actual are also empty when only the
// count of verdicts is wrong.
struct JudgeRow {
  const char* name;
  std::string_view id;  // of the case judged
  std::string output;   // piclient's for the case
  Status status;
  std::string expected;
  std::string actual;
  std::string message;
};

TEST(JudgeCase, PassesOnlyOnEveryVerdictValidAndAllDue) {
  // Due when the definition request was expected and a result came instead: kResult where kRequest
  // was due.
  const std::string held_hint =
      "the server already holds pi 1: run the suite against a server that holds no version, "
      "such as a freshly started one";
  // An invalid verdict outweighs a wrong count: "the first invalid counts" has three verdicts
  // where two are due, yet is judged on reply "a". Lines that are no verdict, such as a closed
  // connection, are added to the message after "; piclient: ".
  const JudgeRow rows[] = {
      {"all due and valid", "pi/new-version-odd", kTrace + Valid(kRequest) + Valid(kResult),
       Status::kPass, "", "", ""},
      {"one missing", "pi/new-version-odd", kTrace + Valid(kRequest), Status::kFail, "", "",
       "piclient printed 1 verdicts where 2 were due"},
      {"one too many", "pi/current-version-odd", Valid(kResult) + Valid(kResult), Status::kFail, "",
       "", "piclient printed 2 verdicts where 1 were due"},
      {"a wrong reply", "pi/current-version-odd", Invalid("#@#RESULT 3.15 #@#ENDRESULT", kResult),
       Status::kFail, kResult, "#@#RESULT 3.15 #@#ENDRESULT",
       "the reply is not the one a correct server gives"},
      {"the first invalid counts", "pi/new-version-odd",
       Valid(kRequest) + Invalid("a", kResult) + Invalid("b", "c"), Status::kFail, kResult, "a",
       "the reply is not the one a correct server gives"},
      {"a version already held", "pi/new-version-odd", Invalid(kResult, kRequest), Status::kFail,
       kRequest, kResult, held_hint},
      {"piclient's own", "pi/current-version-odd",
       "INVALID version: You must initially request a new version\n", Status::kFail, "",
       "INVALID version: You must initially request a new version",
       "piclient: INVALID version: You must initially request a new version"},
      {"a reply cut short", "error/missing-argument",
       "Server closed connection after sending 12 bytes\n" +
           Invalid("#@#ERROR Inv", "#@#ERROR Invalid request #@#ENDERROR"),
       Status::kFail, "#@#ERROR Invalid request #@#ENDERROR", "#@#ERROR Inv",
       "the reply is not the one a correct server gives; piclient: Server closed connection "
       "after sending 12 bytes"},
      {"no end tag", "error/missing-argument",
       "No end tag within 5 seconds after receiving 3 bytes\n" +
           Invalid("#@#", "#@#ERROR Invalid request #@#ENDERROR"),
       Status::kFail, "#@#ERROR Invalid request #@#ENDERROR", "#@#",
       "the reply is not the one a correct server gives; piclient: No end tag within 5 seconds "
       "after receiving 3 bytes"},
      {"an upload the server stopped reading", "pi/new-version-odd",
       Valid(kRequest) + "Server read nothing for 5 seconds: upload stopped after 65536 bytes\n" +
           Invalid("", kResult),
       Status::kFail, kResult, "",
       "the reply is not the one a correct server gives; piclient: Server read nothing for 5 "
       "seconds: upload stopped after 65536 bytes"},
  };
  for (const JudgeRow& row : rows) {
    CaseResult result;
    result.test_case = &CaseNamed(row.id);
    // Lines and verdicts come from the same output and must both be set before JudgeCase, which
    // fills in the four fields checked below.
    result.lines = SplitLines(row.output);
    result.verdicts = ParseVerdicts(row.output);
    JudgeCase(&result);
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_EQ(result.expected, row.expected) << row.name;
    EXPECT_EQ(result.actual, row.actual) << row.name;
    EXPECT_EQ(result.message, row.message) << row.name;
  }
}

}  // namespace
}  // namespace pisuite
