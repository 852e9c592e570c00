// The deep cases: the table and its rules, the pieces of the wire driver,
// and whole runs against piserver.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "deep_run.h"
#include "expect.h"
#include "reference.h"
#include "rules.h"
#include "suite_test_support.h"
#include "support/server_process.h"

namespace pisuite::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeepRules, TheReferenceHoldsEveryRuleWordForWord) {
  std::string doc = ReadFile(std::string(PI_SOURCE_DIR) + "/docs/protocol.md");
  ASSERT_FALSE(doc.empty());
  for (const Rule& rule : AllRules()) {
    EXPECT_NE(doc.find("- `" + std::string(rule.id) + "` " + std::string(rule.sentence) + "\n"),
              std::string::npos)
        << rule.id;
  }
}

TEST(DeepCatalogue, IdsAreUniqueAndCiteRulesThatExist) {
  std::set<std::string> ids;
  for (const DeepCase& c : AllDeepCases()) {
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_FALSE(c.cites.empty()) << c.id;
    for (const std::string& cite : c.cites) {
      EXPECT_NE(FindRule(cite), nullptr) << c.id << " cites " << cite;
    }
    EXPECT_LE(c.fresh, kVersionBlock) << c.id;
    EXPECT_TRUE(c.code || c.live || !c.steps.empty()) << c.id;
  }
}

TEST(DeepCatalogue, FreshVersionsOfTwoCasesOrTwoTriesNeverMeet) {
  std::map<int64_t, std::string> owner;
  for (int64_t first : {int64_t{1000000}, int64_t{1000001}}) {
    owner.clear();
    for (const DeepCase& c : AllDeepCases()) {
      for (int attempt = 0; attempt <= kMaxRepeatFailures; attempt += kMaxRepeatFailures) {
        std::vector<int64_t> versions = CaseVersions(c, first, attempt);
        EXPECT_EQ(versions, CaseVersions(c, first, attempt)) << c.id;
        for (int i = 0; i < c.fresh; ++i) {
          int64_t v = versions[static_cast<size_t>(i)];
          EXPECT_GT(v, first);
          EXPECT_LT(v, first + kVersionSpan);
          EXPECT_EQ(v % 2, i % 2) << c.id << ": fresh version " << i << " is " << v;
          auto [it, fresh] = owner.emplace(v, c.id);
          EXPECT_TRUE(fresh) << v << " of " << c.id << " and " << it->second;
        }
      }
    }
  }
}

TEST(DeepWire, WritesAreCutAsTheCaseSays) {
  struct Row {
    Send send;
    std::string message;
    std::vector<std::string> writes;
  };
  const std::string upload = "#@#FUNCTIONDEFINITION abcde #@#ENDFUNCTIONDEFINITION";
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

TEST(DeepWire, TemplatesTakeTheCaseVersionsAndFiles) {
  DefinitionFiles files{"even", "odd-file"};
  EXPECT_EQ(ExpandMessage("{v0} {v1} {f0} {f1} {g0} {h1} {pi1}", {10, 11}, files),
            "10 11 even odd-file odd-file odd- odd-file");
  EXPECT_EQ(ExpandMessage("{z12}", {}, files), "odd-file\n\n\n\n");
}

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
    reply.end = ReplyEnd::kEndTag;
    EXPECT_EQ(Meets({ExpectKind::kResult, "", row.value}, reply), row.result) << row.reply;
    EXPECT_EQ(Meets({ExpectKind::kResultForm, "", row.value}, reply), row.form) << row.reply;
  }
}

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
  reply.end = ReplyEnd::kFull;
  EXPECT_FALSE(Meets(exact, reply));
}

class DeepAgainstPiserver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = ReferenceServer::Start(pitest::PiserverPath(), &error);
    ASSERT_NE(server_, nullptr) << error;
    settings_.server.sin_family = AF_INET;
    settings_.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    settings_.server.sin_port = htons(server_->port());
    settings_.definitions = FunctionsDir();
    settings_.reply_timeout = std::chrono::milliseconds(5000);
  }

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
  ASSERT_FALSE(result.cases.empty());
  for (const CaseResult& c : result.cases) {
    EXPECT_EQ(c.status, c.case_class == CaseClass::kInfo ? Status::kInfo : Status::kPass)
        << c.id << ": " << c.message << "\n    expected " << c.expected << "\n    actual "
        << c.actual << "\n    " << c.detail;
  }
}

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

}  // namespace
}  // namespace pisuite::testing
