// The deep cases against fake servers that get one thing wrong each: a table
// of each fault and the cases it must trip (FAIL for a MUST case, WARN for a
// SHOULD one, FAIL for both under --strict), every other MUST and SHOULD case
// passing; and pisuite as a program against a few of them, naming the
// failing cases with their rules.
#include <arpa/inet.h>
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "deep_run.h"
#include "rules.h"
#include "suite_test_support.h"

namespace pisuite::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Ids of a family's instances from first to last.
std::vector<std::string> Instances(const std::string& family, int first, int last) {
  std::vector<std::string> ids;
  for (int i = first; i <= last; ++i) {
    ids.push_back(family + "/" + std::to_string(i));
  }
  return ids;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> out;
  for (const std::vector<std::string>& list : lists) {
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

// The cases of the catalogue by what they need of a server, as the rows
// below name them.
// A compute request split in two writes, for a version held.
const std::vector<std::string> kHeldSplits = Instances("framing/compute-split", 40, 78);
// An upload split inside its head or its end tag.
const std::vector<std::string> kUploadSplits = Instances("framing/end-tag-split", 13, 56);
// Malformed messages 2 to 4, and 5 and 6, one byte per write.
const std::vector<std::string> kBytewiseErrors = Instances("framing/bytewise", 3, 7);
// The malformed requests of errors/request that first define a held version.
const std::vector<std::string> kHeldErrorRequests = {"errors/request/2", "errors/request/6",
                                                     "errors/request/10"};
// The others, which send their malformed request alone.
const std::vector<std::string> kPlainErrorRequests = {
    "errors/request/1", "errors/request/3",  "errors/request/4",
    "errors/request/5", "errors/request/7",  "errors/request/8",
    "errors/request/9", "errors/request/11", "errors/request/12"};

struct FaultRow {
  const char* name;
  Fault fault;
  bool strict = false;
  // Patterns (as fnmatch takes them) of the cases the fault trips; every
  // other MUST and SHOULD case passes.
  std::vector<std::string> missed;
  // Cases among missed that pass all the same.
  std::vector<std::string> except = {};
  // Cases among missed that pass when the pieces of a split message reach
  // the server together, as a loaded machine may make them; at least one of
  // them must be missed.
  std::vector<std::string> may_pass = {};
};

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& id) {
  for (const std::string& pattern : patterns) {
    if (fnmatch(pattern.c_str(), id.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

const std::vector<FaultRow>& Rows() {
  static const std::vector<FaultRow> rows = {
      {"a correct fake", Fault::kNone, false, {}},
      {"reads a message per read",
       Fault::kMessagePerRead,
       false,
       {"framing/compute-split/*", "framing/bytewise/*", "framing/end-tag-split/*",
        "framing/upload-pieces/1", "framing/upload-pieces/2", "framing/no-early-reply/*"},
       {},
       {"framing/compute-split/*", "framing/end-tag-split/*", "framing/upload-pieces/2"}},
      {"answers before the end tag", Fault::kEarlyReply, false, {"framing/no-early-reply/*"}},
      {"keeps only the last version",
       Fault::kLastVersionOnly,
       false,
       {"state/persist-all", "state/live"}},
      {"forgets versions across connections", Fault::kForgetsVersions, false,
       Join({kHeldSplits,
             {"framing/no-early-reply/2", "reply/result-form/*", "reply/number/*",
              "versions/swapped-read/*", "state/persist-all", "state/repeat", "state/live"}})},
      // errors/definition/4 asks again for the version that errors/definition/2
      // had rejected.
      {"stores a rejected definition",
       Fault::kKeepsRejected,
       false,
       {"state/rejected/*", "errors/definition/4"}},
      {"answers Invalid to everything",
       Fault::kInvalidToAll,
       false,
       {"*"},
       Join({{"framing/bytewise/3", "framing/bytewise/4", "framing/bytewise/5"},
             Instances("reply/exact", 2, 4),
             kPlainErrorRequests,
             {"reply/oversize/1", "reply/oversize/3", "errors/unsolicited-upload"}})},
      {"a newline after every reply",
       Fault::kNewlineAfter,
       false,
       {"*"},
       {"reply/oversize/1", "reply/oversize/3"}},
      {"closes after the definition request",
       Fault::kClosesAfterAsk,
       false,
       {"*"},
       Join({Instances("framing/compute-split", 1, 39),
             {"framing/bytewise/1", "framing/bytewise/3", "framing/bytewise/4",
              "framing/bytewise/5"},
             Instances("framing/end-tag-split", 1, 12),
             {"framing/no-early-reply/1"},
             Instances("reply/exact", 1, 4),
             {"reply/oversize/1", "reply/oversize/3", "versions/digits", "versions/gap",
              "versions/zero", "state/abandoned/*", "errors/unsolicited-upload"},
             kPlainErrorRequests})},
      {"prints a many-digit version cut short",
       Fault::kShortVersion,
       false,
       {"versions/digits", "versions/gap", "errors/definition/2", "errors/definition/4"}},
      {"a nan result", Fault::kNanResult, false,
       Join({kHeldSplits,
             kUploadSplits,
             kHeldErrorRequests,
             {"framing/bytewise/2", "framing/upload-pieces/*", "framing/no-early-reply/2",
              "framing/no-early-reply/3", "reply/result-form/*", "reply/number/*",
              "versions/sequence", "versions/swapped-*", "state/persist-all", "state/stays-open/1",
              "state/repeat", "state/live"}})},
      {"a reply of 499 bytes with no end tag", Fault::kOversizeError, false,
       Join({kBytewiseErrors,
             Instances("reply/exact", 2, 6),
             {"reply/oversize/3", "reply/oversize/4", "state/rejected/*", "errors/request/*",
              "errors/definition/*", "errors/unsolicited-upload"}})},
      {"stray bytes after a reply", Fault::kStrayAfterError, false, Instances("reply/exact", 2, 6)},
      {"the parity taken from the version",
       Fault::kParityValue,
       false,
       {"versions/swapped-files/*", "versions/swapped-read/*"}},
      {"the parity taken from the version, --strict",
       Fault::kParityValue,
       true,
       {"versions/swapped-files/*", "versions/swapped-read/*"}},
      {"extra blanks in a result", Fault::kExtraBlanks, false, {"reply/result-form/*"}},
      {"extra blanks in a result, --strict", Fault::kExtraBlanks, true, {"reply/result-form/*"}},
      {"no version 0", Fault::kNoVersionZero, false, {"versions/zero"}},
      {"an unsolicited upload is an invalid definition",
       Fault::kUnsolicitedIsBad,
       false,
       {"errors/unsolicited-upload"}},
      {"keeps the half of an upload", Fault::kKeepsHalfUpload, false, {"state/abandoned/2"}},
      // What the contract allows: every MUST case passes, and only the form
      // of a result may warn.
      {"closes after every result and error reply", Fault::kClosesAfterLast, false, {}},
      {"replies in pieces", Fault::kRepliesInPieces, false, {}},
      {"results padded to 499 bytes", Fault::kPaddedResult, false, {"reply/result-form/*"}},
  };
  return rows;
}

// The deep cases that are judged: every MUST and SHOULD case (INFO cases
// report and are never judged), slow ones left out.
std::vector<const DeepCase*> JudgedCases() {
  std::vector<const DeepCase*> plan;
  for (const DeepCase* c : PlanDeepCases({}, false)) {
    if (c->case_class != CaseClass::kInfo) {
      plan.push_back(c);
    }
  }
  return plan;
}

SuiteResult RunAgainstFake(const FaultRow& row) {
  pitest::FakeServer fake(PiServerScript(row.fault));
  DeepSettings settings;
  settings.server.sin_family = AF_INET;
  settings.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  settings.server.sin_port = htons(fake.port());
  settings.definitions = FunctionsDir();
  settings.reply_timeout = kWait;
  settings.strict = row.strict;
  SuiteResult result;
  RunDeepCases(settings, JudgedCases(), {}, &result);
  return result;
}

// The outcome the row gives a case: PASS unless the fault trips it, then
// FAIL for a MUST case and WARN for a SHOULD one (FAIL under --strict).
Status Due(const FaultRow& row, const CaseResult& c) {
  const std::string id(c.Id());
  if (!MatchesAny(row.missed, id) || MatchesAny(row.except, id)) {
    return Status::kPass;
  }
  return c.case_class == CaseClass::kMust || row.strict ? Status::kFail : Status::kWarn;
}

TEST(DeepFaults, EachFaultTripsItsCasesAndEveryOtherCasePasses) {
  // Each row on a fake of its own, all at once: the cases mostly wait on
  // their own gaps and pauses.
  std::vector<std::future<SuiteResult>> runs;
  for (const FaultRow& row : Rows()) {
    runs.push_back(std::async(std::launch::async, RunAgainstFake, std::cref(row)));
  }
  const size_t judged = JudgedCases().size();
  for (size_t i = 0; i < Rows().size(); ++i) {
    const FaultRow& row = Rows()[i];
    SuiteResult result = runs[i].get();
    ASSERT_EQ(result.cases.size(), judged) << row.name;
    int missed_of_may_pass = 0;
    for (const CaseResult& c : result.cases) {
      const std::string id(c.Id());
      const Status due = Due(row, c);
      if (due != Status::kPass && c.status == Status::kPass && MatchesAny(row.may_pass, id)) {
        continue;
      }
      if (due != Status::kPass && MatchesAny(row.may_pass, id)) {
        ++missed_of_may_pass;
      }
      EXPECT_EQ(StatusWord(c.status), std::string(StatusWord(due)))
          << row.name << ": " << id << ": " << c.message << "\n    expected " << c.expected
          << "\n    actual " << c.actual;
    }
    if (!row.may_pass.empty()) {
      EXPECT_GT(missed_of_may_pass, 0) << row.name;
    }
  }
}

// pisuite as a program against a fake, with the deep cases after piclient's.
ProgramResult PisuiteAgainst(const pitest::FakeServer& fake, std::vector<std::string> args) {
  std::vector<std::string> argv = {PisuitePath(), "--client", PiclientPath(), "--definitions",
                                   FunctionsDir()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("127.0.0.1");
  argv.push_back(std::to_string(fake.port()));
  return RunProgram(argv);
}

// The lines that name a failing case and its rules' sentences.
std::string Named(const char* word, const char* case_class, const std::string& id,
                  const std::vector<std::string>& cites) {
  std::string text = std::string(word) + " [" + case_class + "] " + id + "\n";
  for (const std::string& cite : cites) {
    const Rule* rule = FindRule(cite);
    text += "    " + cite + " " + (rule != nullptr ? std::string(rule->sentence) : "?") + "\n";
  }
  return text;
}

struct ProgramRow {
  const char* name;
  Fault fault;
  std::vector<std::string> args;  // before HOST PORT
  int status;
  std::vector<std::string> must_have;  // in the text output
};

void PrintTo(const ProgramRow& row, std::ostream* out) {
  *out << row.name;
}

class DeepFaultsThroughPisuite : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(DeepFaultsThroughPisuite, ExitsAndNamesTheFailingCasesWithTheirRules) {
  const ProgramRow& row = GetParam();
  pitest::FakeScript script = PiServerScript(row.fault);
  // The fake serves one connection at a time: concurrency/race keeps one
  // waiting until the fake gives up on the other's silence.
  script.idle = 1500ms;
  pitest::FakeServer fake(script);
  ProgramResult run = PisuiteAgainst(fake, row.args);
  EXPECT_EQ(run.status, row.status) << run.out << run.err;
  for (const std::string& piece : row.must_have) {
    EXPECT_THAT(run.out, HasSubstr(piece));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeepFaultsThroughPisuite,
    ::testing::Values(
        // The whole run: piclient's cases cannot see an early reply.
        ProgramRow{"EarlyReply",
                   Fault::kEarlyReply,
                   {},
                   1,
                   {"PASS pi/new-version-odd\n", "PASS error/empty-definition\n",
                    Named("FAIL", "MUST", "framing/no-early-reply/1", {"P11"}),
                    Named("FAIL", "MUST", "framing/no-early-reply/3", {"P11"}),
                    "    expected: \"nothing for 300 ms\"\n", "PASS [MUST] reply/exact/1\n",
                    " 3 failed, "}},
        ProgramRow{"ShortVersion",
                   Fault::kShortVersion,
                   {"--only", "versions/*,errors/definition/*"},
                   1,
                   {Named("FAIL", "MUST", "versions/digits", {"P14", "P28"}),
                    "    expected: \"#@#DEFINEFUNCTION pi 10000000 #@#ENDDEFINEFUNCTION\"\n"
                    "    actual:   \"#@#DEFINEFUNCTION pi 1000000 #@#ENDDEFINEFUNCTION\"\n",
                    Named("FAIL", "MUST", "versions/gap", {"P21", "P28"}),
                    Named("FAIL", "MUST", "errors/definition/2", {"P16", "P24"}),
                    "PASS [MUST] errors/definition/1\n"}},
        ProgramRow{"OversizeError",
                   Fault::kOversizeError,
                   {"--only", "reply/oversize/*"},
                   1,
                   {"PASS [MUST] reply/oversize/1\n", "PASS [MUST] reply/oversize/2\n",
                    Named("FAIL", "MUST", "reply/oversize/3", {"P17"}),
                    Named("FAIL", "MUST", "reply/oversize/4", {"P17"}),
                    "499 bytes without an end tag", "\n2 passed, 2 failed\n"}},
        ProgramRow{
            "StrayAfterError",
            Fault::kStrayAfterError,
            {"--only", "reply/exact/*"},
            1,
            {"PASS [MUST] reply/exact/1\n", Named("FAIL", "MUST", "reply/exact/2", {"P15", "P18"}),
             "then \"BYE\\r\\n\" within the grace", "\n1 passed, 5 failed\n"}},
        ProgramRow{"ExtraBlanksWarn",
                   Fault::kExtraBlanks,
                   {"--only", "reply/result-form/*"},
                   0,
                   {Named("WARN", "SHOULD", "reply/result-form/1", {"P19"}),
                    "\n0 passed, 0 failed, 2 warnings\n"}},
        ProgramRow{
            "ExtraBlanksStrict",
            Fault::kExtraBlanks,
            {"--strict", "--only", "reply/result-form/*"},
            1,
            {Named("FAIL", "SHOULD", "reply/result-form/2", {"P19"}), "\n0 passed, 2 failed\n"}}));

}  // namespace
}  // namespace pisuite::testing
