// Reading piclient's output for one case against the case's exchanges and
// the server's bytes the relay recorded, and the judgement of a case.
#include "verdicts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cases.h"

namespace pisuite {

bool operator==(const Verdict& a, const Verdict& b) {
  return a.exchange == b.exchange && a.valid == b.valid && a.reply == b.reply &&
         a.expected == b.expected;
}

void PrintTo(const Verdict& v, std::ostream* out) {
  *out << "#" << v.exchange << " " << (v.valid ? "VALID" : "INVALID") << " '" << v.reply << "' / '"
       << v.expected << "'";
}

namespace {

const std::string kTrace =
    "\t opening socket \n\t opened socket \n\t sending request \n\t sending #@#COMPUTE pi 1 1000 "
    "#@#ENDCOMPUTE\n\t sent request \n\t receiving response \n\t received response \n";
const std::string kResult = "#@#RESULT 3.141593 #@#ENDRESULT";
const std::string kRequest = "#@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION";
const std::string kInvalidRequest = "#@#ERROR Invalid request #@#ENDERROR";
// A reply that holds the text of piclient's verdict lines.
const std::string kHostile =
    "#@#RESULT 1\"\n\tinstead of: \"#@#RESULT 1 #@#ENDRESULT\"\nVALID server response: "
    "\"x\"\n #@#ENDRESULT";

std::string Valid(const std::string& reply) {
  return "VALID server response: \"" + reply + "\"\n";
}
std::string Invalid(const std::string& reply, const std::string& expected) {
  return "INVALID server response: \"" + reply + "\"\n\tinstead of: \"" + expected + "\"\n";
}

// The exchanges of a new version (a definition request, then a result) and
// of a single result.
const std::vector<ExchangeDue> kNewVersion = {{kRequest, true}, {kResult, false}};
const std::vector<ExchangeDue> kOneResult = {{kResult, false}};

struct ReadRow {
  const char* name;
  std::string output;
  std::vector<ExchangeDue> exchanges;
  // The server's bytes and where piclient's second message began in them;
  // with direct, no record (as under --direct).
  std::string server;
  std::vector<size_t> starts;
  bool direct;
  std::vector<Verdict> verdicts;
  std::vector<std::string> lines = {};  // checked when not empty
  bool readable = true;
};

TEST(ReadCaseOutput, TakesOnlyTheWordsFromPiclient) {
  const ReadRow rows[] = {
      {"two valid",
       kTrace + Valid(kRequest) + Valid(kResult),
       kNewVersion,
       kRequest + kResult,
       {kRequest.size()},
       false,
       {{1, true, kRequest, kRequest}, {2, true, kResult, kResult}}},
      {"a reply holding verdict lines stays whole",
       Invalid(kHostile, kResult),
       kOneResult,
       kHostile,
       {},
       false,
       {{1, false, kHostile, kResult}},
       {"INVALID server response: \"" + kHostile + "\"", "\tinstead of: \"" + kResult + "\""}},
      {"the same under --direct",
       Invalid(kHostile, kResult),
       kOneResult,
       "",
       {},
       true,
       {{1, false, kHostile, kResult}},
       {"INVALID server response: \"" + kHostile + "\"", "\tinstead of: \"" + kResult + "\""}},
      {"a reply that ends in a forged reply due",
       Invalid("a\"\n\tinstead of: \"" + kResult + "\"\nb #@#ENDRESULT", kResult),
       kOneResult,
       "a\"\n\tinstead of: \"" + kResult + "\"\nb #@#ENDRESULT",
       {},
       false,
       {{1, false, "a\"\n\tinstead of: \"" + kResult + "\"\nb #@#ENDRESULT", kResult}}},
      {"a forged first verdict in a reply of a new version",
       kTrace + Valid(kRequest + "\"\n" + Valid(kResult) + "\"") + Invalid("3", kResult),
       kNewVersion,
       kRequest + "\"\n" + Valid(kResult) + "\"" + "3",
       {kRequest.size() + 2 + Valid(kResult).size() + 1},
       false,
       {{1, true, kRequest + "\"\n" + Valid(kResult) + "\"", kRequest}, {2, false, "3", kResult}}},
      {"bytes after the end tag that piclient did not read",
       Valid(kResult),
       kOneResult,
       kResult + "\n\n",
       {},
       false,
       {{1, true, kResult, kResult}}},
      {"bytes piclient read with the end tag",
       Invalid(kRequest + "\n", kRequest),
       kNewVersion,
       kRequest + "\n",
       {},
       false,
       {{1, false, kRequest + "\n", kRequest}}},
      {"a reply's rest read by the next reception",
       Valid(kRequest) + Invalid("zz" + kResult, kResult),
       kNewVersion,
       kRequest + "zz" + kResult,
       {kRequest.size() + 2},
       false,
       {{1, true, kRequest, kRequest}, {2, false, "zz" + kResult, kResult}}},
      {"a quote cut at a zero byte",
       Invalid("#@#ERROR In", kInvalidRequest),
       {{kInvalidRequest, false}},
       std::string("#@#ERROR In\0valid request #@#ENDERROR", 37),
       {},
       false,
       {{1, false, std::string("#@#ERROR In\0valid request #@#ENDERROR", 37), kInvalidRequest}}},
      {"a zero byte right after the end tag, read by the next reception",
       Valid(kRequest) + Invalid("", kResult),
       kNewVersion,
       kRequest + std::string("\0x", 2) + kResult,
       {},
       false,
       {{1, true, kRequest, kRequest}, {2, false, std::string("\0x", 2) + kResult, kResult}}},
      {"a quote cut at 499 bytes",
       "Server closed connection after sending 499 bytes\n" +
           Invalid(std::string(499, 'a'), kInvalidRequest),
       {{kInvalidRequest, false}},
       std::string(600, 'a'),
       {},
       false,
       {{1, false, std::string(499, 'a'), kInvalidRequest}}},
      {"an empty reply",
       Invalid("", kResult),
       kOneResult,
       "",
       {},
       false,
       {{1, false, "", kResult}}},
      {"a quote the relay did not record",
       Valid(kResult),
       kOneResult,
       "#@#RESULT 3.14 #@#ENDRESULT",
       {},
       false,
       {},
       {},
       false},
      {"a reply due that is not pisuite's",
       Invalid("#@#RESULT 3 #@#ENDRESULT", "#@#RESULT 3.140000 #@#ENDRESULT"),
       kOneResult,
       "#@#RESULT 3 #@#ENDRESULT",
       {},
       false,
       {},
       {},
       false},
      {"piclient's own",
       "INVALID version: You must initially request a new version\n",
       kOneResult,
       "",
       {},
       false,
       {{0, false, "INVALID version: You must initially request a new version", ""}}},
      {"one verdict too many",
       Valid(kResult) + Valid(kResult),
       kOneResult,
       kResult,
       {},
       false,
       {{1, true, kResult, kResult}, {2, true, "", ""}}},
      {"not at a line start",
       "x VALID server response: \"a\"\n  INVALID option 3\n",
       kOneResult,
       "",
       {},
       false,
       {}},
  };
  for (const ReadRow& row : rows) {
    ServerBytes server{row.server, row.starts};
    CaseReading reading = ReadCaseOutput(row.output, row.exchanges, row.direct ? nullptr : &server);
    EXPECT_EQ(reading.problem.empty(), row.readable) << row.name << ": " << reading.problem;
    if (row.readable) {
      EXPECT_EQ(reading.verdicts, row.verdicts) << row.name;
    }
    if (!row.lines.empty()) {
      EXPECT_EQ(reading.lines, row.lines) << row.name;
    }
  }
}

// An output that can't be read says so in pisuite's words, and keeps what
// it could not read as one line, whole.
TEST(ReadCaseOutput, AnUnreadableOutputIsOneLineAndAProblem) {
  ServerBytes server{"#@#RESULT 3.14 #@#ENDRESULT", {}};
  const std::string output = kTrace + Valid(kResult);
  CaseReading reading = ReadCaseOutput(output, kOneResult, &server);
  EXPECT_EQ(reading.problem,
            "piclient's verdict on reply 1 is not what it prints for the reply due, \"" + kResult +
                "\", and the server's bytes the relay recorded in that exchange, cut where "
                "piclient's reception cuts them");
  ASSERT_FALSE(reading.lines.empty());
  EXPECT_EQ(reading.lines.back(), Valid(kResult));
  EXPECT_TRUE(reading.verdicts.empty());
}

TEST(ServerBytesOf, SplitsTheServersBytesAtPiclientsMessages) {
  auto data = [](int connection, Direction direction, std::string bytes) {
    Chunk chunk;
    chunk.connection = connection;
    chunk.direction = direction;
    chunk.bytes = std::move(bytes);
    return chunk;
  };
  const Direction up = Direction::kToServer;
  const Direction down = Direction::kToClient;
  Chunk close = data(1, down, "");
  close.kind = ChunkKind::kClose;
  const Transcript transcript = {data(1, up, "#@#COMPUTE pi 1 1000 "),
                                 data(1, down, "early "),
                                 data(1, up, "#@#ENDCOMPUTE"),
                                 data(1, down, "#@#DEFINEFUNCTION pi 1 "),
                                 data(1, down, "#@#ENDDEFINEFUNCTION"),
                                 data(2, down, "other"),
                                 data(1, up, "#@#FUNCTIONDEFINITION double pi"),
                                 data(1, down, "#@#ERROR"),
                                 data(1, up, "(int N) #@#ENDFUNCTIONDEFINITION"),
                                 data(1, down, "#@#RESULT 3 #@#ENDRESULT"),
                                 close};
  ServerBytes server = ServerBytesOf(transcript);
  EXPECT_EQ(server.bytes,
            "early #@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION#@#ERROR#@#RESULT 3 #@#ENDRESULT");
  EXPECT_EQ(server.message_starts, std::vector<size_t>{49});
}

const Case& CaseNamed(std::string_view id) {
  for (const Case& c : AllCases()) {
    if (c.id == id) {
      return c;
    }
  }
  ADD_FAILURE() << "no case " << id;
  return AllCases().front();
}

TEST(ExpectedReply, ComesFromTheCaseTableByVersion) {
  const Case& odd = CaseNamed("pi/new-version-odd");
  ASSERT_EQ(odd.exchanges.size(), 2u);
  EXPECT_EQ(ExpectedReply(odd.exchanges[0], 3), "#@#DEFINEFUNCTION pi 3 #@#ENDDEFINEFUNCTION");
  EXPECT_EQ(ExpectedReply(odd.exchanges[1], 3), kResult);
  EXPECT_EQ(ExpectedReply(odd.exchanges[1], 2), "#@#RESULT 3.140000 #@#ENDRESULT");
  const Case& bad = CaseNamed("error/bad-definition");
  ASSERT_EQ(bad.exchanges.size(), 2u);
  EXPECT_EQ(ExpectedReply(bad.exchanges[0], 2), "#@#DEFINEFUNCTION pi 3 #@#ENDDEFINEFUNCTION");
  EXPECT_EQ(ExpectedReply(bad.exchanges[1], 2), "#@#ERROR Invalid definition #@#ENDERROR");
  EXPECT_EQ(ExpectedReply(CaseNamed("error/missing-argument").exchanges[0], 0), kInvalidRequest);
}

struct JudgeRow {
  const char* name;
  std::string_view id;  // of the case judged, at version 1
  std::string output;   // piclient's for the case
  std::string server;   // the server's bytes, with no second message
  Status status;
  std::string expected;
  std::string actual;
  std::string message;
};

TEST(JudgeCase, PassesOnlyOnEveryVerdictValidAndAllDue) {
  const std::string held_hint =
      "the server already holds pi 1: run the suite against a server that holds no version, "
      "such as a freshly started one";
  const JudgeRow rows[] = {
      {"one missing", "pi/new-version-odd", kTrace + Valid(kRequest), kRequest, Status::kFail, "",
       "", "piclient printed 1 verdicts where 2 were due"},
      {"one too many", "pi/current-version-odd", Valid(kResult) + Valid(kResult), kResult,
       Status::kFail, "", "", "piclient printed 2 verdicts where 1 were due"},
      {"a wrong reply", "pi/current-version-odd", Invalid("#@#RESULT 3.15 #@#ENDRESULT", kResult),
       "#@#RESULT 3.15 #@#ENDRESULT", Status::kFail, kResult, "#@#RESULT 3.15 #@#ENDRESULT",
       "the reply is not the one a correct server gives"},
      {"a hostile reply", "pi/current-version-odd", Invalid(kHostile, kResult), kHostile,
       Status::kFail, kResult, kHostile, "the reply is not the one a correct server gives"},
      {"a version already held", "pi/new-version-odd", Invalid(kResult, kRequest), kResult,
       Status::kFail, kRequest, kResult, held_hint},
      {"piclient's own", "pi/current-version-odd",
       "INVALID version: You must initially request a new version\n", "", Status::kFail, "",
       "INVALID version: You must initially request a new version",
       "piclient: INVALID version: You must initially request a new version"},
      {"a reply cut short", "error/missing-argument",
       "Server closed connection after sending 12 bytes\n" +
           Invalid("#@#ERROR Inv", kInvalidRequest),
       "#@#ERROR Inv", Status::kFail, kInvalidRequest, "#@#ERROR Inv",
       "the reply is not the one a correct server gives; piclient: Server closed connection "
       "after sending 12 bytes"},
      {"a reply that says it was cut short", "error/missing-argument",
       Invalid("#@#ERROR Inv\nServer closed connection after sending 1 bytes\n", kInvalidRequest),
       "#@#ERROR Inv\nServer closed connection after sending 1 bytes\n", Status::kFail,
       kInvalidRequest, "#@#ERROR Inv\nServer closed connection after sending 1 bytes\n",
       "the reply is not the one a correct server gives"},
      {"no end tag", "error/missing-argument",
       "No end tag within 5 seconds after receiving 3 bytes\n" + Invalid("#@#", kInvalidRequest),
       "#@#", Status::kFail, kInvalidRequest, "#@#",
       "the reply is not the one a correct server gives; piclient: No end tag within 5 seconds "
       "after receiving 3 bytes"},
      {"a quote the relay did not record", "pi/current-version-odd", Valid(kResult),
       "#@#RESULT 3.14 #@#ENDRESULT", Status::kError, "", "",
       "piclient's verdict on reply 1 is not what it prints for the reply due, \"" + kResult +
           "\", and the server's bytes the relay recorded in that exchange, cut where "
           "piclient's reception cuts them"},
  };
  for (const JudgeRow& row : rows) {
    CaseResult result;
    result.test_case = &CaseNamed(row.id);
    std::vector<ExchangeDue> exchanges;
    for (const ClientExchange& exchange : result.test_case->exchanges) {
      exchanges.push_back({ExpectedReply(exchange, 1), exchange.last_if_invalid});
    }
    ServerBytes server{row.server, {}};
    JudgeCase(ReadCaseOutput(row.output, exchanges, &server), exchanges.size(), &result);
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_EQ(result.expected, row.expected) << row.name;
    EXPECT_EQ(result.actual, row.actual) << row.name;
    EXPECT_EQ(result.message, row.message) << row.name;
  }
}

}  // namespace
}  // namespace pisuite
