// pisuite as a program: against piserver, against fake servers that get one
// case wrong each, and with bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/version.h"
#include "reference.h"
#include "suite_test_support.h"
#include "support/files.h"
#include "support/net.h"
#include "support/server_process.h"

namespace pisuite::testing {
namespace {

using ::testing::HasSubstr;

// The tests run the built pisuite as a child process and judge it by exit status, standard output,
// standard error and the two report files. Pisuite adds the usual client, definitions and
// selection to a test's own arguments, and StatusLines reduces the text output to one line per
// case. That list is compared with kAllIds, or with the JSON and the JUnit XML, which the small
// libxml2 helpers read. The order of kAllIds matters, because results are matched to it by index.
// A server remembers the versions of pi it was sent, so tests that run the pi cases need one that
// holds none yet.
const std::vector<std::string> kAllIds = {
    "pi/new-version-odd",
    "pi/current-version-odd",
    "pi/new-version-even",
    "pi/current-version-even",
    "error/definition-tags-as-request",
    "error/missing-argument",
    "error/non-numeric-argument",
    "error/bad-definition",
    "error/empty-definition",
};

// pisuite with the built client and the source tree's definitions, and args;
// piclient's cases only, unless args name others with an --only of their own
// (the last one counts). The deep cases have tests of their own (deep_test.cc).
ProgramResult Pisuite(std::vector<std::string> args) {
  std::vector<std::string> argv = {PisuitePath(),  "--client", PiclientPath(), "--definitions",
                                   FunctionsDir(), "--only",   "pi/*,error/*"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// Returns null when the server did not start, after recording why. The ASSERT macros can't be used
// in a function that returns a value, so each caller asserts on the pointer itself before it asks
// for the port.
std::unique_ptr<ReferenceServer> StartPiserver() {
  std::string error;
  auto server = ReferenceServer::Start(pitest::PiserverPath(), &error);
  EXPECT_NE(server, nullptr) << error;
  return server;
}

// The lines of text that start with a status word, in order.
std::vector<std::string> StatusLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline has no end position, so the rest of the text is taken and the
    // loop stops below.
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // The space after each word is part of the match. "SETUP pi/new-version-odd passed" and the
    // count "9 passed, 0 failed" therefore don't qualify.
    for (const char* word : {"PASS ", "FAIL ", "ERROR ", "SKIP "}) {
      // rfind from position 0 can only match at the very start, so indented detail lines under a
      // case are left out.
      if (line.rfind(word, 0) == 0) {
        lines.push_back(line);
      }
    }
    if (end == std::string::npos) {
      break;
    }
    pos = end + 1;
  }
  return lines;
}

// Lets a unique_ptr release the whole tree at once. The xmlNode pointers the helpers hand out
// point into that tree and must not be used after the document is gone.
struct XmlDocFree {
  void operator()(xmlDoc* doc) const {
    xmlFreeDoc(doc);
  }
};

// An absent attribute and an empty one both give "", so a test that needs to tell them apart uses
// HasAttr.
std::string Attr(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  // xmlGetProp returns a copy that the caller has to free, which can only happen once text holds
  // its own.
  xmlFree(value);
  return text;
}

bool HasAttr(xmlNode* node, const char* name) {
  // Unlike xmlGetProp, this returns a pointer into the tree, so there is nothing to free.
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

bool Named(xmlNode* node, const char* name) {
  // The type is checked first because the line breaks and indentation between elements are nodes
  // too, of type text.
  return node->type == XML_ELEMENT_NODE &&
         std::string(reinterpret_cast<const char*>(node->name)) == name;
}

// Looks at direct children only and keeps document order, which lets testcase elements be matched
// to case ids by index.
std::vector<xmlNode*> Children(xmlNode* node, const char* name) {
  std::vector<xmlNode*> out;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (Named(child, name)) {
      out.push_back(child);
    }
  }
  return out;
}

// Gives null when the file is missing or not well-formed, so callers assert on it first. The flags
// forbid network access and keep the parser from printing its own errors.
std::unique_ptr<xmlDoc, XmlDocFree> ParseXml(const std::string& path) {
  return std::unique_ptr<xmlDoc, XmlDocFree>(
      xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR));
}

TEST(PisuiteAgainstPiserver, EveryCasePassesAndBothReportsAgree) {
  auto server = StartPiserver();
  ASSERT_NE(server, nullptr);
  pitest::TempDir dir("pisuite-test");
  const std::string xml = dir.path() + "/report.xml";
  const std::string json_path = dir.path() + "/report.json";
  // Both reports come from one run, so they can be held against the same text output.
  ProgramResult run =
      Pisuite({"--junit", xml, "--json", json_path, "127.0.0.1", std::to_string(server->port())});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> expected_lines;
  for (const std::string& id : kAllIds) {
    expected_lines.push_back("PASS " + id);
  }
  // Comparing whole lists checks the order as well, and that no other case ran.
  EXPECT_EQ(StatusLines(run.out), expected_lines);
  // The leading newline ties the count to the start of its line; without it "19 passed" would
  // match too.
  EXPECT_THAT(run.out, HasSubstr("\n9 passed, 0 failed\n"));

  auto doc = ParseXml(xml);
  ASSERT_NE(doc, nullptr) << "report.xml is not well-formed";
  xmlNode* suite = xmlDocGetRootElement(doc.get());
  ASSERT_TRUE(Named(suite, "testsuite"));
  for (const char* name : {"name", "tests", "failures", "errors", "skipped", "time"}) {
    EXPECT_TRUE(HasAttr(suite, name)) << "testsuite lacks " << name;
  }
  EXPECT_EQ(Attr(suite, "tests"), "9");
  EXPECT_EQ(Attr(suite, "failures"), "0");
  // hostname is the machine that ran the suite; the server is a property.
  char host[256] = "";
  // The buffer starts zeroed and one byte is held back, so the name ends in a null even if it was
  // cut short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(Attr(suite, "hostname"), host);
  std::vector<xmlNode*> properties = Children(suite, "properties");
  ASSERT_EQ(properties.size(), 1u);
  std::vector<xmlNode*> property = Children(properties[0], "property");
  ASSERT_EQ(property.size(), 1u);
  EXPECT_EQ(Attr(property[0], "name"), "server");
  EXPECT_EQ(Attr(property[0], "value"), "127.0.0.1:" + std::to_string(server->port()));
  std::vector<xmlNode*> cases = Children(suite, "testcase");
  ASSERT_EQ(cases.size(), kAllIds.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // The id is split at its slash: classname "pi" and name "new-version-odd" give back
    // "pi/new-version-odd".
    EXPECT_EQ(Attr(cases[i], "classname") + "/" + Attr(cases[i], "name"), kAllIds[i]);
    EXPECT_TRUE(HasAttr(cases[i], "time")) << kAllIds[i];
    EXPECT_EQ(Children(cases[i], "system-out").size(), 1u) << kAllIds[i];
  }

  nlohmann::json report = nlohmann::json::parse(pitest::ReadFile(json_path));
  ASSERT_EQ(report["cases"].size(), kAllIds.size());
  for (size_t i = 0; i < kAllIds.size(); ++i) {
    const auto& c = report["cases"][i];
    EXPECT_EQ(c["id"], kAllIds[i]);
    EXPECT_EQ(c["status"], "passed") << kAllIds[i];
    EXPECT_FALSE(c["transcript"].empty()) << kAllIds[i];
  }
  EXPECT_EQ(report["summary"], "9 passed, 0 failed");
  EXPECT_EQ(report["status"], 0);
  // The upload of pi1.c crossed the relay whole.
  std::string sent;
  // Case 0 is pi/new-version-odd, in which the server asks for the definition. What was sent is
  // joined before the search, since the text looked for may lie across two chunks.
  for (const auto& chunk : report["cases"][0]["transcript"]) {
    if (chunk["direction"] == ">" && chunk["kind"] == "data") {
      sent += chunk["bytes"].get<std::string>();
    }
  }
  EXPECT_THAT(sent, HasSubstr("double pi(int N)"));
}

// Each row names a selection, the exact status lines it must give and, where a case depends on
// earlier ones, a setup line. Setup steps are printed as SETUP lines, so they never count among
// the results.
TEST(PisuiteAgainstPiserver, OnlyRunsTheSelectedCasesWithTheirSetup) {
  struct Row {
    const char* name;
    const char* patterns;
    std::vector<std::string> lines;
    const char* setup;  // a setup line that must be there, or null
  };
  const Row rows[] = {
      {"one pattern", "error/empty-definition", {"PASS error/empty-definition"}, nullptr},
      {"glob",
       "error/*-argument",
       {"PASS error/missing-argument", "PASS error/non-numeric-argument"},
       nullptr},
      {"setup step",
       "pi/current-version-even",
       {"PASS pi/current-version-even"},
       "SETUP pi/new-version-even passed"},
  };
  for (const Row& row : rows) {
    // Each row has a server of its own: a version uploaded in one row would still be held in the
    // next and change what its cases see.
    auto server = StartPiserver();
    ASSERT_NE(server, nullptr);
    ProgramResult run =
        Pisuite({"--only", row.patterns, "127.0.0.1", std::to_string(server->port())});
    EXPECT_EQ(run.status, 0) << row.name << "\n" << run.out << run.err;
    EXPECT_EQ(StatusLines(run.out), row.lines) << row.name;
    if (row.setup != nullptr) {
      EXPECT_THAT(run.out, HasSubstr(std::string(row.setup) + "\n")) << row.name;
      // The chain goes back further than the row says: current-version-even needs
      // new-version-even, and new-version-odd is run as setup as well.
      EXPECT_THAT(run.out, HasSubstr("SETUP pi/new-version-odd passed\n")) << row.name;
    }
  }
}

TEST(PisuiteAgainstPiserver, VerboseShowsTheTranscriptEscaped) {
  auto server = StartPiserver();
  ASSERT_NE(server, nullptr);
  ProgramResult run =
      Pisuite({"-v", "--only", "pi/new-version-odd", "127.0.0.1", std::to_string(server->port())});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("> #@#COMPUTE pi 1 1000 #@#ENDCOMPUTE\n"));
  EXPECT_THAT(run.out, HasSubstr("< #@#DEFINEFUNCTION pi 1 #@#ENDDEFINEFUNCTION\n"));
  // Here the output holds a backslash and an n, not a line break, so a definition of many lines
  // stays on one line of the transcript. The \n in the two checks above is the real end of a line.
  EXPECT_THAT(run.out, HasSubstr("#include <math.h>\\n"));
  // What the client prints itself is shown along with the traffic.
  EXPECT_THAT(run.out, HasSubstr("piclient: VALID server response:"));
}

TEST(PisuiteList, GivesEveryIdAndExitsZero) {
  // Run without HOST and PORT and with no server up, so listing must not need a connection.
  ProgramResult run = RunProgram({PisuitePath(), "--list"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& id : kAllIds) {
    // The space after the id makes sure the whole id is there and not just the start of a longer
    // one.
    EXPECT_THAT(run.out, HasSubstr(id + " ")) << id;
  }
  // With --only, the cases it selects alone.
  run = RunProgram({PisuitePath(), "--list", "--only", "error/*-argument"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("error/missing-argument ")) << run.out;
  // The pattern selects missing-argument and non-numeric-argument, so two newlines mean one line
  // for each case and no heading.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
}

struct FaultRow {
  // Also becomes part of the test's name, so it must be unique in the table and made of letters
  // and digits only.
  const char* name;
  Fault fault;
  // 0 when every case passed, 1 when cases failed, 2 when the suite could not do its work, even if
  // a case is marked FAIL as well.
  int status;
  std::vector<std::string> must_have;  // in the text output, in order
};

// googletest finds this by the argument's namespace and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << row.name;
}

// Has no state of its own; it exists so that TEST_P can hand each row over through GetParam.
class PisuiteAgainstFake : public ::testing::TestWithParam<FaultRow> {};

TEST_P(PisuiteAgainstFake, NamesTheCaseThatWentWrong) {
  const FaultRow& row = GetParam();
  pitest::FakeServer fake(PiServerScript(row.fault));
  pitest::TempDir dir("pisuite-test");
  const std::string xml = dir.path() + "/report.xml";
  const std::string json_path = dir.path() + "/report.json";
  // The short timeout keeps the stalling server from holding up the test. The stall row expects
  // "case timeout of 0.5 seconds", so the two have to change together.
  ProgramResult run = Pisuite({"--case-timeout", "0.5", "--junit", xml, "--json", json_path,
                               "127.0.0.1", std::to_string(fake.port())});
  EXPECT_EQ(run.status, row.status) << run.out << run.err;
  size_t at = 0;
  for (const std::string& piece : row.must_have) {
    size_t found = run.out.find(piece, at);
    EXPECT_NE(found, std::string::npos) << "missing: " << piece << "\n" << run.out;
    // The search goes on behind the piece just found, which is what makes the order count. After a
    // missing piece it stays where it was, so the pieces that follow are still looked for.
    at = found == std::string::npos ? at : found + piece.size();
  }
  // The reports say the same as the text.
  auto doc = ParseXml(xml);
  ASSERT_NE(doc, nullptr);
  nlohmann::json report = nlohmann::json::parse(pitest::ReadFile(json_path));
  EXPECT_EQ(report["status"], row.status);
  std::vector<std::string> lines = StatusLines(run.out);
  // The counts must agree before the loop below uses one index for the text, the JSON and the XML.
  ASSERT_EQ(report["cases"].size(), lines.size());
  // Translates the JSON's status into the word used in the text: "not run" with
  // error/missing-argument gives "SKIP error/missing-argument". A status that is not listed makes
  // at() throw, which fails the test.
  const std::map<std::string, std::string> words = {
      {"passed", "PASS"}, {"failed", "FAIL"}, {"error", "ERROR"}, {"not run", "SKIP"}};
  xmlNode* suite = xmlDocGetRootElement(doc.get());
  std::vector<xmlNode*> cases = Children(suite, "testcase");
  ASSERT_EQ(cases.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& c = report["cases"][i];
    EXPECT_EQ(words.at(c["status"]) + " " + c["id"].get<std::string>(), lines[i]);
    // JUnit marks a result by a child element of the testcase, and a passed case has no such mark.
    const char* element = c["status"] == "failed"    ? "failure"
                          : c["status"] == "error"   ? "error"
                          : c["status"] == "not run" ? "skipped"
                                                     : nullptr;
    if (element != nullptr) {
      // Stops the test if the element is absent, as the failure check below takes entry [0]
      // without looking.
      ASSERT_EQ(Children(cases[i], element).size(), 1u) << lines[i];
    }
    // A failure's cause comes first in JUnit's message, as in the text.
    if (c["status"] == "failed") {
      const std::string cause = c["cause"];
      EXPECT_FALSE(cause.empty()) << lines[i];
      EXPECT_TRUE(Attr(Children(cases[i], "failure")[0], "message").starts_with(cause + "; "))
          << lines[i];
      // In the text the cause stands on the line right under the status line, indented by four
      // spaces.
      EXPECT_THAT(run.out, HasSubstr(lines[i] + "\n    " + cause + "\n")) << lines[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PisuiteAgainstFake,
    ::testing::Values(
        FaultRow{"CorrectFake", Fault::kNone, 0, {"PASS pi/new-version-odd", "9 passed, 0 failed"}},
        FaultRow{"WrongResult",
                 Fault::kWrongResult,
                 1,
                 {"FAIL pi/new-version-odd", "expected: \"#@#RESULT 3.141593 #@#ENDRESULT\"",
                  "actual:   \"#@#RESULT 3.15 #@#ENDRESULT\"", "PASS error/empty-definition",
                  "5 passed, 4 failed\n"}},
        FaultRow{"WrongErrorText",
                 Fault::kWrongErrorText,
                 1,
                 {"PASS error/definition-tags-as-request", "FAIL error/missing-argument",
                  "expected: \"#@#ERROR Invalid request #@#ENDERROR\"",
                  "actual:   \"#@#ERROR Bad request #@#ENDERROR\"", "8 passed, 1 failed\n"}},
        FaultRow{"CloseBeforeReply",
                 Fault::kCloseBeforeReply,
                 1,
                 {"FAIL error/non-numeric-argument", "actual:   \"\"",
                  "Server closed connection after sending 0 bytes", "8 passed, 1 failed\n"}},
        FaultRow{"StallPastTheCaseTimeout",
                 Fault::kStall,
                 2,
                 {"PASS pi/current-version-even", "ERROR error/definition-tags-as-request",
                  "case timeout of 0.5 seconds", "SKIP error/missing-argument",
                  "SKIP error/empty-definition", "4 passed, 0 failed, 1 error, 4 not run\n"}},
        // The suite could not run against such a server: status 2.
        FaultRow{"HoldsVersion1",
                 Fault::kHoldsVersion1,
                 2,
                 {"FAIL pi/new-version-odd", "    a result where a definition request was due\n",
                  "the server already holds pi 1: run the suite against a server that holds no "
                  "version, such as a freshly started one"}},
        // Each failure says why; the knock-on ones name the case they
        // follow.
        FaultRow{"NewlineAfterEveryReply",
                 Fault::kNewlineAfter,
                 1,
                 {"FAIL pi/new-version-odd\n    1 byte after the end tag: \"\\n\"\n    expected: ",
                  "FAIL pi/current-version-odd\n    after pi/new-version-odd failed: a "
                  "definition request where a result was due\n",
                  "FAIL pi/new-version-even\n    1 byte after the end tag: ",
                  "FAIL pi/current-version-even\n    after pi/new-version-even failed: a "
                  "definition request where a result was due\n",
                  "FAIL error/missing-argument\n    1 byte after the end tag: \"\\n\"\n",
                  "0 passed, 9 failed\n"}},
        FaultRow{"WrongResultSaysHowFar",
                 Fault::kWrongResult,
                 1,
                 {"FAIL pi/new-version-odd\n    3.15 read as 3.1500001 (single precision) is "
                  "0.0084071 from 3.141593; allowed 0.000001\n"}}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// A server that is not listening: one line that says so and the count of
// the cases that did not run, nothing else; the report counts them too.
TEST(PisuiteErrors, ARefusedConnectionIsOneLine) {
  // Bound but not listening: the port refuses for as long as it is open.
  uint16_t port = 0;
  const pi::UniqueFd refusing = pitest::BindLoopback(&port);
  ASSERT_TRUE(refusing);
  pitest::TempDir dir("pisuite-test");
  const std::string json_path = dir.path() + "/report.json";
  // The same outcome is wanted with and without --direct, so the loop repeats every check for
  // both.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--direct"}}) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"--json", json_path, "127.0.0.1", std::to_string(port)});
    ProgramResult run = Pisuite(args);
    EXPECT_EQ(run.status, 2) << run.out;
    // Compared as a whole, so a second line on standard error would fail the test.
    EXPECT_EQ(run.err, "pisuite: cannot connect to 127.0.0.1:" + std::to_string(port) +
                           ": Connection refused\n");
    EXPECT_EQ(run.out, "0 passed, 0 failed, 9 not run\n");
    nlohmann::json report = nlohmann::json::parse(pitest::ReadFile(json_path));
    // The cases that never started are still counted, all nine of them.
    EXPECT_EQ(report["not_run"], 9);
    EXPECT_EQ(report["status"], 2);
  }
}

// A refused command line gives one line and the pointer to --help; a
// command line that is right but cannot run gives one line; status 2 both.
TEST(PisuiteErrors, BadInputGivesOneLineAndStatusTwo) {
  // Stays empty, so any path below it names a file that does not exist.
  pitest::TempDir empty("pisuite-test");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // The start of standard error when usage is true, otherwise a piece found anywhere in it,
    // since those messages come with text around them that is not spelled out here. The missing
    // config row stops at the quote because the path differs from run to run.
    const char* message;
    bool usage = true;  // followed by the pointer to --help
  };
  const std::string client = PiclientPath();
  const std::string functions = FunctionsDir();
  // The rows marked false are well-formed command lines that fail on what they name: a pattern, a
  // client or a folder of definitions. No server is started for them, and the message must be
  // about that input, not about the connection.
  const Row rows[] = {
      {"no arguments", {}, "pisuite: HOST and PORT are needed"},
      {"one argument", {"127.0.0.1"}, "pisuite: HOST and PORT are needed"},
      {"three arguments", {"127.0.0.1", "1", "2"}, "pisuite: unexpected argument '2'"},
      {"host name",
       {"localhost", "5000"},
       "pisuite: HOST: 'localhost' is not a dotted IPv4 address"},
      {"short host", {"127.1", "5000"}, "pisuite: HOST: '127.1' is not a dotted IPv4 address"},
      {"port zero", {"127.0.0.1", "0"}, "pisuite: PORT: '0' is outside 1\u201365535"},
      {"port too big", {"127.0.0.1", "65536"}, "pisuite: PORT: '65536' is outside 1\u201365535"},
      {"port word", {"127.0.0.1", "http"}, "pisuite: PORT: 'http' is not a whole number"},
      {"unknown option", {"--fast", "127.0.0.1", "1"}, "pisuite: unknown option '--fast'"},
      {"missing value", {"127.0.0.1", "1", "--junit"}, "pisuite: --junit: needs a value"},
      {"bad timeout",
       {"--case-timeout", "soon", "127.0.0.1", "1"},
       "pisuite: --case-timeout: 'soon' is not a number of seconds"},
      {"zero timeout",
       {"--case-timeout", "0", "127.0.0.1", "1"},
       "pisuite: --case-timeout: '0' is not above 0 and at most 86400"},
      {"empty only", {"--only", ",", "127.0.0.1", "1"}, "pisuite: --only: ',' holds no pattern"},
      {"missing config",
       {"--config", empty.path() + "/none.ini", "--list"},
       "pisuite: --config: '"},
      {"only matches nothing",
       {"--only", "pi/none*", "127.0.0.1", "1"},
       "no case matches 'pi/none*'",
       false},
      {"reference with host",
       {"--reference", "127.0.0.1", "1"},
       "pisuite: --reference takes no HOST or PORT"},
      {"missing client",
       {"--client", empty.path() + "/piclient", "127.0.0.1", "1"},
       "No such file or directory",
       false},
      {"client not executable",
       {"--client", functions + "/pi0.c", "127.0.0.1", "1"},
       "not executable",
       false},
      {"no definitions",
       {"--client", client, "--definitions", empty.path(), "127.0.0.1", "1"},
       "no readable pi0.c and pi1.c in",
       false},
  };
  for (const Row& row : rows) {
    // Built without the Pisuite helper, whose added options would mean that "no arguments" was no
    // longer an empty command line.
    std::vector<std::string> argv = {PisuitePath()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    ProgramResult run = RunProgram(argv);
    EXPECT_EQ(run.status, 2) << row.name;
    EXPECT_THAT(run.err, HasSubstr(row.message)) << row.name << ": " << run.err;
    if (row.usage) {
      EXPECT_TRUE(run.err.starts_with(row.message)) << row.name << ": " << run.err;
      EXPECT_TRUE(run.err.ends_with("\nTry 'pisuite --help'.\n")) << row.name << ": " << run.err;
    }
    // A usage error has the message and the pointer to --help, two newlines; the others have the
    // message alone.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), row.usage ? 2 : 1)
        << row.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << row.name;
  }
}

TEST(PisuiteErrors, AReportThatCantBeWrittenComesAfterTheResults) {
  auto server = StartPiserver();
  ASSERT_NE(server, nullptr);
  pitest::TempDir dir("pisuite-test");
  // The folder is never created, so the report can't be opened. The case itself passes and its
  // result must still be printed, yet the exit status is 2 and not 0.
  ProgramResult run = Pisuite({"--only", "error/missing-argument", "--json",
                               dir.path() + "/no/such/folder/report.json", "127.0.0.1",
                               std::to_string(server->port())});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.out, HasSubstr("PASS error/missing-argument\n1 passed, 0 failed\n"));
  EXPECT_THAT(run.err, HasSubstr("can't write " + dir.path() + "/no/such/folder/report.json"));
}

TEST(PisuiteAgainstPiserver, ARelativeClientPathMeansTheCallersFolder) {
  auto server = StartPiserver();
  ASSERT_NE(server, nullptr);
  // Turns the client's path into one seen from the current folder: from /b/tests, /b/bin/piclient
  // becomes ../bin/piclient.
  const std::string relative =
      std::filesystem::relative(PiclientPath(), std::filesystem::current_path()).string();
  ProgramResult run =
      RunProgram({PisuitePath(), "--client", relative, "--definitions", FunctionsDir(), "--only",
                  "error/missing-argument", "127.0.0.1", std::to_string(server->port())});
  EXPECT_EQ(run.status, 0) << relative << "\n" << run.out << run.err;
}

TEST(PisuiteHelp, HelpAndVersionExitZero) {
  for (const char* option : {"--help", "-h"}) {
    ProgramResult help = RunProgram({PisuitePath(), option});
    EXPECT_EQ(help.status, 0) << option;
    // The same first line that the options test expects of UsageText, so a change to it touches
    // both files.
    EXPECT_TRUE(help.out.starts_with("usage: pisuite [OPTIONS] HOST PORT\n")) << help.out;
    EXPECT_THAT(help.out, HasSubstr("  --case-timeout SECONDS ")) << help.out;
    EXPECT_EQ(help.err, "") << option;
  }
  for (const char* option : {"--version", "-V"}) {
    ProgramResult version = RunProgram({PisuitePath(), option});
    EXPECT_EQ(version.status, 0) << option;
    // The version line has to be the whole output, with nothing before or after it.
    EXPECT_EQ(version.out, std::string("pisuite ") + pi::kVersion + "\n") << option;
  }
}

// A CI job keeps its selection and bounds in a file: --config FILE reads
// the options as name = value lines, and the command line wins over it.
TEST(PisuiteAgainstPiserver, ReadsItsOptionsFromAFile) {
  auto server = StartPiserver();
  ASSERT_NE(server, nullptr);
  pitest::TempDir dir("pisuite-test");
  // The report's path is given only here, so the file existing after the run proves that the
  // setting was read.
  const std::string config = dir.Write("suite.toml",
                                       "# the cases this job runs\nonly = \"error/*\"\n"
                                       "case-timeout = 30\njson = \"" +
                                           dir.path() + "/report.json\"\n");
  // The file selects all the error cases and the command line just one, so "1 passed" shows which
  // of them won.
  ProgramResult run = Pisuite({"--config", config, "--only", "error/missing-argument", "127.0.0.1",
                               std::to_string(server->port())});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("PASS error/missing-argument\n1 passed, 0 failed\n"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/report.json"));
  // An unknown name in the file is refused as an unknown option is.
  const std::string bad = dir.Write("bad.ini", "[pisuite]\nfast = true\n");
  run = Pisuite({"--config", bad, "127.0.0.1", std::to_string(server->port())});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("pisuite: --config: '" + bad + "': unknown option"));
}

// A deep case's failure says why as piclient's cases do, in the text and
// the reports.
TEST(PisuiteAgainstFake, ADeepCaseSaysWhyToo) {
  pitest::FakeServer fake(PiServerScript(Fault::kNewlineAfter));
  pitest::TempDir dir("pisuite-test");
  const std::string json_path = dir.path() + "/report.json";
  const std::string xml = dir.path() + "/report.xml";
  // reply/exact/2 is outside the helper's default selection and runs only because this later
  // --only replaces it.
  ProgramResult run = Pisuite({"--only", "reply/exact/2", "--json", json_path, "--junit", xml,
                               "127.0.0.1", std::to_string(fake.port())});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // The doubled backslash stands for a backslash and an n, the escaped form in which the stray
  // byte is shown.
  const std::string cause = "1 byte after the end tag: \"\\n\"";
  EXPECT_THAT(run.out, HasSubstr("\n    " + cause + "\n    expected: \"#@#ERROR Invalid request"));
  nlohmann::json report = nlohmann::json::parse(pitest::ReadFile(json_path));
  ASSERT_EQ(report["cases"].size(), 1u);
  EXPECT_EQ(report["cases"][0]["cause"], cause);
  // The file is searched as raw text, not parsed, so the quotes around the byte appear as &quot;
  // and the cause runs on into "; expected".
  EXPECT_THAT(
      pitest::ReadFile(xml),
      HasSubstr("message=\"" + std::string("1 byte after the end tag: &quot;\\n&quot;; expected")));
}

// A client that passes the checks but that the system can't run (an
// executable file that is no program) ends the first case with what
// pisuite's child said on the terminal, and the other cases don't run.
TEST(PisuiteErrors, AClientThatCantRunSaysSoOnTheTerminal) {
  pitest::TempDir dir("pisuite-test");
  const std::string client = dir.Write("piclient", "not a program\n");
  // Without the execute permission pisuite would refuse the client at its own check, and the
  // failure to start it would never be reached.
  ASSERT_EQ(chmod(client.c_str(), 0755), 0);
  // A server that listens, so that pisuite's first connection is made.
  FakeServer fake(Fault::kNone);
  ProgramResult run =
      RunProgram({PisuitePath(), "--client", client, "--definitions", FunctionsDir(), "--only",
                  "pi/*,error/*", "127.0.0.1", std::to_string(fake.port())});
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  // 127 is the status shells use for a command that could not be run. The text after it is what
  // the child wrote before it ended, which names the client's path.
  EXPECT_THAT(run.out, HasSubstr("ERROR pi/new-version-odd\n    piclient ended before finishing "
                                 "the case (status 127): pisuite: can't run " +
                                 client + "\n"));
  // The one error and the eight cases not run make up the nine selected; the error is not counted
  // as failed.
  EXPECT_THAT(run.out, HasSubstr("0 passed, 0 failed, 1 error, 8 not run\n"));
}

}  // namespace
}  // namespace pisuite::testing
