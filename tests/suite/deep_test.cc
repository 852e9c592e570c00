// The deep cases: the table and its rules, the pieces of the wire driver,
// and whole runs against piserver.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "deep_run.h"
#include "expect.h"
#include "options.h"
#include "reference.h"
#include "rules.h"
#include "suite_test_support.h"
#include "support/files.h"
#include "support/net.h"
#include "support/server_process.h"

namespace pisuite::testing {
namespace {

// Gives an empty string when the file cannot be opened, so a caller must check for that itself.
// Binary mode keeps the line ends as they are on disk.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rule ids and sentences live both in the code and in the protocol document. Each must appear
// there as one unbroken list line, so wrapping a sentence in the document fails here just as
// rewording it does. Extra rules in the document go unnoticed.
TEST(DeepRules, TheReferenceHoldsEveryRuleWordForWord) {
  std::string doc = ReadFile(std::string(PI_SOURCE_DIR) + "/docs/protocol.md");
  ASSERT_FALSE(doc.empty());
  for (const Rule& rule : AllRules()) {
    EXPECT_NE(doc.find("- `" + std::string(rule.id) + "` " + std::string(rule.sentence) + "\n"),
              std::string::npos)
        << rule.id;
  }
}

// Reports look up a case's cited ids to print the rules' sentences, so a misspelt id has to be
// caught here.
TEST(DeepCatalogue, IdsAreUniqueAndCiteRulesThatExist) {
  std::set<std::string> ids;
  for (const DeepCase& c : AllDeepCases()) {
    // insert gives false in second when the id is already in the set.
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_FALSE(c.cites.empty()) << c.id;
    for (const std::string& cite : c.cites) {
      EXPECT_NE(FindRule(cite), nullptr) << c.id << " cites " << cite;
    }
    EXPECT_LE(c.fresh, kVersionBlock) << c.id;
    // A case needs something to run: code of its own, a live part or at least one step.
    EXPECT_TRUE(c.code || c.live || !c.steps.empty()) << c.id;
  }
}

// A server keeps the versions it has been given, so a version used twice would find a definition
// already held and the later case would not see the request it waits for. The starts 1000000 and
// 1000001 show that the parity rule holds from an even and an odd first version alike.
TEST(DeepCatalogue, FreshVersionsOfTwoCasesOrTwoTriesNeverMeet) {
  std::map<int64_t, std::string> owner;
  for (int64_t first : {int64_t{1000000}, int64_t{1000001}}) {
    // The ranges of the two starts overlap, so versions are compared within one start.
    owner.clear();
    for (const DeepCase& c : AllDeepCases()) {
      // The step equals the bound, so the loop takes just two tries, the first and the last one
      // possible.
      for (int attempt = 0; attempt <= kMaxRepeatFailures; attempt += kMaxRepeatFailures) {
        std::vector<int64_t> versions = CaseVersions(c, first, attempt);
        // The same arguments must give the same versions on every call.
        EXPECT_EQ(versions, CaseVersions(c, first, attempt)) << c.id;
        for (int i = 0; i < c.fresh; ++i) {
          int64_t v = versions[static_cast<size_t>(i)];
          // The first version itself is left out of what the cases use, and the upper bound keeps
          // a run inside its span.
          EXPECT_GT(v, first);
          EXPECT_LT(v, first + kVersionSpan);
          // Fresh version 0 is even, 1 is odd, and so on, so a case can pick the parity it needs
          // by index.
          EXPECT_EQ(v % 2, i % 2) << c.id << ": fresh version " << i << " is " << v;
          // emplace leaves an existing entry alone, so on a clash the iterator still names the
          // earlier owner for the message.
          auto [it, fresh] = owner.emplace(v, c.id);
          EXPECT_TRUE(fresh) << v << " of " << c.id << " and " << it->second;
        }
      }
    }
  }
}

// CutWrites splits a message into the separate writes a case asks for; joined again, they must
// give the message unchanged.
TEST(DeepWire, WritesAreCutAsTheCaseSays) {
  struct Row {
    Send send;
    std::string message;
    std::vector<std::string> writes;
  };
  const std::string upload = "#@#FUNCTIONDEFINITION abcde #@#ENDFUNCTIONDEFINITION";
  // A negative cut counts from the end: -1 turns "abcd" into "abc" and "d". A cut past the end,
  // such as 9, is pulled back so that the last write still holds one byte. An upload is cut into
  // its head, pieces of the body and its end tag; in the last row 20 also splits both the head and
  // the end tag after 20 bytes, while the body goes in pieces of 5.
  const std::vector<Row> rows = {
      {{"", Send::Cut::kWhole, {}}, "abcd", {"abcd"}},
      {{"", Send::Cut::kAt, {1}}, "abcd", {"a", "bcd"}},
      {{"", Send::Cut::kAt, {-1}}, "abcd", {"abc", "d"}},
      {{"", Send::Cut::kAt, {9}}, "abcd", {"abc", "d"}},
      {{"", Send::Cut::kBytewise, {}}, "abc", {"a", "b", "c"}},
      {{"", Send::Cut::kUpload, {}, 2},
       upload,
       {"#@#FUNCTIONDEFINITION ", "ab", "cd", "e", " #@#ENDFUNCTIONDEFINITION"}},
      {{"", Send::Cut::kUpload, {}, 5, 20},
       upload,
       {"#@#FUNCTIONDEFINITIO", "N ", "abcde", " #@#ENDFUNCTIONDEFIN", "ITION"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CutWrites(row.send, row.message), row.writes) << row.message;
  }
}

// The f and g forms differ in which file they give: {f0} is the even file, {g0} the odd one, as
// the cases with swapped files need. {h1} gives the first four of the eight bytes of "odd-file",
// and {z12} fills those eight up to 12 with newlines.
TEST(DeepWire, TemplatesTakeTheCaseVersionsAndFiles) {
  DefinitionFiles files{"even", "odd-file"};
  EXPECT_EQ(ExpandMessage("{v0} {v1} {f0} {f1} {g0} {h1} {pi1}", {10, 11}, files),
            "10 11 even odd-file odd-file odd- odd-file");
  EXPECT_EQ(ExpandMessage("{z12}", {}, files), "odd-file\n\n\n\n");
}

// Each reply is judged twice. The result check reads fields as loosely as the client does, so
// extra blanks, a tab or a missing blank before the end tag pass. The form check wants the exact
// layout too, so it is the stricter one: no row passes it and fails the other.
TEST(DeepJudge, ResultsAreReadAsTheClientReadsThem) {
  struct Row {
    std::string reply;
    double value;
    bool result;
    bool form;
  };
  const std::vector<Row> rows = {
      {"#@#RESULT 3.141593 #@#ENDRESULT", kOddValue, true, true},
      {"#@#RESULT 3.141594 #@#ENDRESULT", kOddValue, true, true},  // within, in single precision
      {"#@#RESULT 3.140001 #@#ENDRESULT", kEvenValue, false, false},
      {"#@#RESULT 3.14 #@#ENDRESULT", kEvenValue, true, true},
      {" #@#RESULT\t3.14\n#@#ENDRESULT", kEvenValue, true, false},
      {"#@#RESULT 3.14#@#ENDRESULT", kEvenValue, true, false},
      {"#@#RESULT 3.14 #@#ENDRESULT\n", kEvenValue, true, false},
      {"#@#RESULT  3.14 #@#ENDRESULT", kEvenValue, true, false},
      {"#@#RESULT nan #@#ENDRESULT", kEvenValue, false, false},
      {"#@#RESULT inf #@#ENDRESULT", kEvenValue, false, false},
      {"#@#RESULT3.14 #@#ENDRESULT", kEvenValue, false, false},
      {"#@#RESULT 3.14 #@#ENDRESULTX", kEvenValue, false, false},
  };
  for (const Row& row : rows) {
    Reply reply;
    reply.bytes = row.reply;
    // The end is set as if the end tag had arrived, which leaves the bytes as the sole difference
    // between rows.
    reply.end = ReplyEnd::kEndTag;
    EXPECT_EQ(Meets({ExpectKind::kResult, "", row.value}, reply), row.result) << row.reply;
    EXPECT_EQ(Meets({ExpectKind::kResultForm, "", row.value}, reply), row.form) << row.reply;
  }
}

// Starting from a reply that passes, one thing at a time is made wrong and put back before the
// next: a stray byte after the reply, a byte within it, then the way reading ended.
TEST(DeepJudge, ExactRepliesAllowNothingMore) {
  Reply reply;
  reply.end = ReplyEnd::kEndTag;
  reply.bytes = std::string(kInvalidRequestText);
  Expectation exact{ExpectKind::kExact, std::string(kInvalidRequestText), 0};
  EXPECT_TRUE(Meets(exact, reply));
  reply.stray = "\n";
  EXPECT_FALSE(Meets(exact, reply));
  reply.stray.clear();
  reply.bytes += "\n";
  EXPECT_FALSE(Meets(exact, reply));
  reply.bytes = std::string(kInvalidRequestText);
  // The bytes are right again, but a reply that did not end at its end tag is still refused.
  reply.end = ReplyEnd::kFull;
  EXPECT_FALSE(Meets(exact, reply));
}

// Builds an argv like the one main gets: the program name first and a null pointer at the end that
// argc does not count. The pointers lead into the strings of args, so args must not change once
// they are collected.
Command ParseArgs(std::vector<std::string> args, Options* options, std::string* error) {
  args.insert(args.begin(), "pisuite");
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

TEST(DeepOptions, TheDeepCasesOptionsAndTheirBounds) {
  Options options;
  std::string error;
  ASSERT_EQ(ParseArgs({"--first-version", "5", "--reply-timeout", "0.5", "--slow", "--strict",
                       "--repeat-failures", "9", "--reference"},
                      &options, &error),
            Command::kRun)
      << error;
  EXPECT_EQ(options.first_version, 5);
  EXPECT_EQ(options.reply_timeout, 0.5);
  EXPECT_TRUE(options.slow);
  EXPECT_TRUE(options.strict);
  EXPECT_EQ(options.repeat_failures, 9);
  // Never parsed into, so it shows the values a run has without these options.
  Options defaults;
  EXPECT_EQ(defaults.first_version, 1000000);
  EXPECT_EQ(defaults.reply_timeout, 10);
  EXPECT_EQ(defaults.repeat_failures, 0);
  // Values beyond the bounds; for --repeat-failures 9 was accepted above and 10 is refused here.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--repeat-failures", "10"},
                                       {"--first-version", "2100000001"},
                                       {"--first-version", "-1"},
                                       {"--reply-timeout", "0"},
                                       {"--reply-timeout", "3601"}}) {
    // With --reference no host and port are needed, as in the call above, so the refusal comes
    // from the value being tested. The error must name that option.
    bad.push_back("--reference");
    EXPECT_EQ(ParseArgs(bad, &options, &error), Command::kError) << bad[0] << " " << bad[1];
    EXPECT_NE(error.find(bad[0]), std::string::npos) << error;
  }
}

// Each test gets a piserver of its own and so starts with no deep versions held. Two runs within
// one test share the server, which the second-run test relies on.
class DeepAgainstPiserver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = ReferenceServer::Start(pitest::PiserverPath(), &error);
    // A fatal failure here keeps the test body from running without a server.
    ASSERT_NE(server_, nullptr) << error;
    settings_.server.sin_family = AF_INET;
    settings_.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    settings_.server.sin_port = htons(server_->port());
    settings_.definitions = FunctionsDir();
    settings_.reply_timeout = std::chrono::milliseconds(5000);
  }

  // No patterns means every case except the slow ones. done is called as a case finishes, which
  // lets a test change the server in the middle of a run.
  SuiteResult Run(const std::vector<std::string>& patterns,
                  const std::function<void(const CaseResult&)>& done = {}) {
    SuiteResult result;
    RunDeepCases(settings_, PlanDeepCases(patterns, settings_.slow), done, &result);
    return result;
  }

  std::unique_ptr<ReferenceServer> server_;
  DeepSettings settings_;
};

TEST_F(DeepAgainstPiserver, EveryMustAndShouldCasePasses) {
  SuiteResult result = Run({});
  // Without this an empty plan would pass, as the loop would check nothing.
  ASSERT_FALSE(result.cases.empty());
  for (const CaseResult& c : result.cases) {
    EXPECT_EQ(c.status, c.case_class == CaseClass::kInfo ? Status::kInfo : Status::kPass)
        << c.id << ": " << c.message << "\n    expected " << c.expected << "\n    actual "
        << c.actual << "\n    " << c.detail;
  }
}

// Both runs start at the same first version, and the server still holds it from the first.
// reply/exact/1 is skipped although it has not run before, because the check covers the whole run
// and not single cases. With nothing judged the exit status is 2.
TEST_F(DeepAgainstPiserver, ASecondRunFindsTheFirstVersionHeldAndSkips) {
  Run({"versions/gap"});
  SuiteResult again = Run({"versions/gap", "reply/exact/1"});
  ASSERT_EQ(again.cases.size(), 2u);
  for (const CaseResult& c : again.cases) {
    EXPECT_EQ(c.status, Status::kSkip);
    EXPECT_NE(c.message.find("--first-version"), std::string::npos) << c.message;
    EXPECT_NE(c.message.find("1000000"), std::string::npos) << c.message;
  }
  EXPECT_EQ(ExitStatus(CountCases(again)), 2);
}

TEST_F(DeepAgainstPiserver, AServerThatStopsAcceptingFailsOneCaseAndSkipsTheRest) {
  // The pattern gives four cases after reply/exact/1, five in all. The first of them meets the
  // refused connection and fails; the remaining three are skipped with the reason. A later call of
  // the callback finds the pointer already null and does nothing.
  SuiteResult result = Run({"reply/exact/1", "reply/oversize/*"}, [this](const CaseResult&) {
    server_.reset();  // gone after the first case
  });
  ASSERT_EQ(result.cases.size(), 5u);
  EXPECT_EQ(result.cases[0].status, Status::kPass);
  EXPECT_EQ(result.cases[1].status, Status::kFail);
  EXPECT_NE(result.cases[1].message.find("refused"), std::string::npos);
  for (size_t i = 2; i < result.cases.size(); ++i) {
    EXPECT_EQ(result.cases[i].status, Status::kSkip);
    EXPECT_EQ(result.cases[i].message, "the server stopped accepting connections");
  }
  EXPECT_EQ(ExitStatus(CountCases(result)), 1);
}

// pisuite as a program, over the deep cases only unless args say otherwise.
ProgramResult DeepPisuite(std::vector<std::string> args) {
  // Only the fixed options are given here; the server, as host and port or --reference, must come
  // in args.
  std::vector<std::string> argv = {PisuitePath(), "--client", PiclientPath(), "--definitions",
                                   FunctionsDir()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

using ::testing::HasSubstr;

// One wrong number trips a MUST case and a SHOULD case. The exit status of 1 comes from the MUST
// case, since the SHOULD case merely warns.
TEST(DeepPisuite, AWrongNumberFailsWithTheRuleExpectedActualAndWrites) {
  pitest::FakeServer fake(PiServerScript(Fault::kWrongResult));
  ProgramResult run = DeepPisuite({"--only", "reply/number/1,versions/swapped-files/1", "127.0.0.1",
                                   std::to_string(fake.port())});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // The sentence is taken from the rule table, so rewording a rule does not break this test.
  const Rule* rule = FindRule("P13");
  ASSERT_NE(rule, nullptr);
  EXPECT_THAT(run.out, HasSubstr("FAIL [MUST] reply/number/1\n    P12 "));
  EXPECT_THAT(run.out, HasSubstr("    P13 " + std::string(rule->sentence) + "\n"));
  EXPECT_THAT(run.out, HasSubstr("    expected: \"#@#RESULT 3.141593 #@#ENDRESULT\"\n"
                                 "    actual:   \"#@#RESULT 3.15 #@#ENDRESULT\"\n"));
  // The check stops before the version, which is chosen at run time.
  EXPECT_THAT(run.out, HasSubstr(" bytes \"#@#COMPUTE pi "));
  EXPECT_THAT(run.out, HasSubstr("WARN [SHOULD] versions/swapped-files/1\n"));
  EXPECT_THAT(run.out, HasSubstr("\n0 passed, 1 failed, 1 warning\n"));

  // The fake holds the first deep version now: the next run starts above it.
  ProgramResult strict =
      DeepPisuite({"--strict", "--first-version", "3000000", "--only", "versions/swapped-files/1",
                   "127.0.0.1", std::to_string(fake.port())});
  // Under --strict the same SHOULD case counts as a failure and alone makes the status 1.
  EXPECT_EQ(strict.status, 1) << strict.out;
  EXPECT_THAT(strict.out, HasSubstr("FAIL [SHOULD] versions/swapped-files/1\n"));
}

TEST(DeepPisuite, RepeatedFailuresAreCountedOnVersionsOfTheirOwn) {
  pitest::FakeServer fake(PiServerScript(Fault::kWrongResult));
  pitest::TempDir dir("deep-test");
  const std::string json_path = dir.path() + "/report.json";
  ProgramResult run = DeepPisuite({"--repeat-failures", "2", "--only", "reply/number/1", "--json",
                                   json_path, "127.0.0.1", std::to_string(fake.port())});
  EXPECT_EQ(run.status, 1) << run.out;
  // One first try and two repeats give three, and the fake is wrong on each. The report must carry
  // the same two counts.
  EXPECT_THAT(run.out, HasSubstr("failed 3 of 3; "));
  nlohmann::json report = nlohmann::json::parse(pitest::ReadFile(json_path));
  ASSERT_EQ(report["cases"].size(), 1u);
  EXPECT_EQ(report["cases"][0]["tries"], 3);
  EXPECT_EQ(report["cases"][0]["failed_tries"], 3);
}

TEST(DeepPisuite, ASilentServerStopsTheRunAfterThreeTimeOuts) {
  // Listening, never accepting: connections are made and never answered.
  uint16_t port = 0;
  // Must stay open until the program has ended, or its connections would be refused instead of
  // left waiting.
  const pi::UniqueFd silent = pitest::ListenLoopback(&port);
  ASSERT_TRUE(silent);
  ProgramResult run = DeepPisuite(
      {"--reply-timeout", "0.2", "--only", "errors/request/*", "127.0.0.1", std::to_string(port)});
  EXPECT_EQ(run.status, 1) << run.out;
  // The first case, the check that the server answers at all, the second.
  EXPECT_THAT(run.out, HasSubstr("FAIL [MUST] errors/request/1\n"));
  EXPECT_THAT(run.out, HasSubstr("FAIL [MUST] errors/request/2\n"));
  EXPECT_THAT(run.out, HasSubstr("SKIP [MUST] errors/request/3\n    the server stopped answering"));
  EXPECT_THAT(run.out, HasSubstr("SKIP [MUST] errors/request/12\n"));
}

// Four time-outs do not stop this run, unlike the one above: the fake still answers other
// messages, so the check made after a time-out finds it alive.
TEST(DeepPisuite, AServerSilentOnOneMessageOnlyFailsThoseCases) {
  // Never answers definition tags as a request; the others within a bound
  // of a second, long enough on a loaded machine.
  pitest::FakeServer fake(PiServerScript(Fault::kStall));
  ProgramResult run = DeepPisuite({"--reply-timeout", "1", "--only", "errors/request/*",
                                   "127.0.0.1", std::to_string(fake.port())});
  EXPECT_EQ(run.status, 1) << run.out;
  for (int i = 1; i <= 12; ++i) {
    // The newline at the end keeps errors/request/1 from matching errors/request/10 to 12.
    EXPECT_THAT(run.out, HasSubstr(std::string(i <= 4 ? "FAIL" : "PASS") +
                                   " [MUST] errors/request/" + std::to_string(i) + "\n"))
        << run.out;
  }
}

TEST(DeepPisuite, ListShowsTheDeepCasesTooAndHonoursOnly) {
  ProgramResult all = RunProgram({PisuitePath(), "--list"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("pi/new-version-odd "));
  EXPECT_THAT(all.out, HasSubstr("framing/compute-split/17 "));
  EXPECT_THAT(all.out, HasSubstr(" (slow: with --slow)\n"));
  ProgramResult some = RunProgram({PisuitePath(), "--list", "--only", "framing/no-early-reply"});
  ASSERT_EQ(some.status, 0) << some.err;
  // One line for each of the three instances: a family's name without a wildcard selects them all.
  EXPECT_EQ(std::count(some.out.begin(), some.out.end(), '\n'), 3) << some.out;
  EXPECT_THAT(some.out, HasSubstr("framing/no-early-reply/1           [MUST] "));
  ProgramResult slow_only = DeepPisuite({"--only", "limits/*", "--reference"});
  // A selection of slow cases without --slow is refused with a hint, so it cannot pass for a run
  // that found nothing wrong.
  EXPECT_EQ(slow_only.status, 2);
  EXPECT_THAT(slow_only.err, HasSubstr("'limits/*' matches only slow cases (--slow runs them)"));
}

// Lets a unique_ptr free the document even when an ASSERT leaves the test early.
struct XmlDocFree {
  void operator()(xmlDoc* doc) const {
    xmlFreeDoc(doc);
  }
};

std::string Attr(xmlNode* node, const char* name) {
  // xmlGetProp gives a copy that the caller must free, or null when the attribute is absent. An
  // absent attribute therefore reads the same as an empty one.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

// Looks at direct children only. Text nodes, such as the white space between elements, are passed
// over by the type check. The pointers belong to the document and are good only while it lives.
std::vector<xmlNode*> Children(xmlNode* node, const std::string& name) {
  std::vector<xmlNode*> out;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(child->name)) {
      out.push_back(child);
    }
  }
  return out;
}

// One run with a client case, a MUST case and an INFO case is checked in three places: the text
// output, the JSON report and the JUnit report. The client case comes first in each, so the
// indexes 0, 1 and 2 below mean the same case throughout.
TEST(DeepPisuite, TheReportsCarryEachCaseWithItsClassOutcomeAndCites) {
  pitest::TempDir dir("deep-test");
  const std::string json_path = dir.path() + "/report.json";
  const std::string xml_path = dir.path() + "/report.xml";
  ProgramResult run =
      DeepPisuite({"--reference", "--only", "pi/new-version-odd,reply/exact/1,errors/other/1",
                   "--first-version", "5000", "--json", json_path, "--junit", xml_path});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("PASS pi/new-version-odd\nPASS [MUST] reply/exact/1\n"
                                 "INFO [INFO] errors/other/1\n    the reply: "));
  EXPECT_THAT(run.out, HasSubstr("\n2 passed, 0 failed, 1 informational\n"));

  nlohmann::json report = nlohmann::json::parse(pitest::ReadFile(json_path));
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["options"]["first_version"], 5000);
  EXPECT_FALSE(report["started"].get<std::string>().empty());
  EXPECT_EQ(report["counts"]["info"], 1);
  EXPECT_EQ(report["rules"]["P14"], std::string(FindRule("P14")->sentence));
  ASSERT_EQ(report["cases"].size(), 3u);
  const auto& client = report["cases"][0];
  EXPECT_EQ(client["class"], "client");
  EXPECT_EQ(client["outcome"], "pass");
  EXPECT_EQ(client["status"], "passed");
  const auto& exact = report["cases"][1];
  EXPECT_EQ(exact["id"], "reply/exact/1");
  EXPECT_EQ(exact["group"], "reply");
  EXPECT_EQ(exact["family"], "reply/exact");
  EXPECT_EQ(exact["class"], "must");
  EXPECT_EQ(exact["outcome"], "pass");
  EXPECT_EQ(exact["cites"], nlohmann::json::array({"P14", "P18"}));
  ASSERT_EQ(exact["versions"].size(), 1u);
  // Above 5000 and not equal to it, as the first version is not given to a case.
  EXPECT_GT(exact["versions"][0].get<int64_t>(), 5000);
  EXPECT_TRUE(exact["duration_s"].is_number());
  EXPECT_DOUBLE_EQ(exact["paused_s"].get<double>(), 0.2);  // the grace
  // At least the request sent and the reply received; ">" marks what was sent.
  ASSERT_GE(exact["transcript"].size(), 2u);
  EXPECT_EQ(exact["transcript"][0]["direction"], ">");
  const auto& other = report["cases"][2];
  EXPECT_EQ(other["outcome"], "info");
  EXPECT_THAT(other["detail"].get<std::string>(), HasSubstr("the reply: "));

  // No network access while parsing, and no parser messages on standard error; a report that is
  // not well formed shows up as null.
  std::unique_ptr<xmlDoc, XmlDocFree> doc(
      xmlReadFile(xml_path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR));
  ASSERT_NE(doc, nullptr);
  std::vector<xmlNode*> cases = Children(xmlDocGetRootElement(doc.get()), "testcase");
  ASSERT_EQ(cases.size(), 3u);
  // The id is split at its first slash: reply/exact/1 becomes class "reply" and name "exact/1".
  EXPECT_EQ(Attr(cases[1], "classname"), "reply");
  EXPECT_EQ(Attr(cases[1], "name"), "exact/1");
  std::map<std::string, std::string> properties;
  // at throws when the properties element is missing, which fails the test instead of reading past
  // the end.
  for (xmlNode* p : Children(Children(cases[2], "properties").at(0), "property")) {
    properties[Attr(p, "name")] = Attr(p, "value");
  }
  EXPECT_EQ(properties["class"], "info");
  EXPECT_EQ(properties["outcome"], "info");
  // An INFO case must not look like a failure to a JUnit reader; what it observed goes to
  // system-out.
  EXPECT_TRUE(Children(cases[2], "failure").empty());
  ASSERT_EQ(Children(cases[2], "system-out").size(), 1u);
}

}  // namespace
}  // namespace pisuite::testing
