// The piclient process as a whole: run as a child against a scripted server
// on 127.0.0.1, with its standard output, standard error and exit status
// checked exactly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/escape.h"
#include "support/child.h"
#include "support/deadline.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/net.h"
#include "support/proc.h"

namespace {

// How long the fake server waits for any one event, and how long a client
// run may last before it is killed, in milliseconds.
constexpr int kServerWaitMs = 5000;
constexpr int kClientRunMs = 8000;
constexpr std::chrono::milliseconds kServerWait{kServerWaitMs};

// One step of a connection: the exact bytes the client must send, then the
// bytes the server answers with (none for an empty text).
struct Step {
  std::string in;
  std::string out;
};

// How the server ends a connection after its last step.
enum class End {
  kAwaitClose,          // waits for the client to close; more bytes are a fault
  kClose,               // closes at once
  kReset,               // resets the connection (SO_LINGER with time 0)
  kHalfCloseThenReset,  // closes its sending side at once, resets once more
                        // bytes have come
};

// One connection of the client, in the order they are made.
struct Connection {
  std::vector<Step> steps;
  End end = End::kAwaitClose;
};

bool WaitReadable(int fd, int timeout_ms) {
  return pitest::WaitReadable(fd, pitest::After(std::chrono::milliseconds(timeout_ms)));
}

std::string Printable(const std::string& text) {
  return "\"" + pi::Escaped(text) + "\"";
}

// The fake server of a table row: it plays the connections in order, each
// step's exact bytes before its answer, and notes every departure from them.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Connection> script)
      : script_(std::move(script)), fake_(Script()) {}

  uint16_t port() const {
    return fake_.port();
  }

  // The faults, a connection never made among them. Call after the client
  // has ended.
  std::vector<std::string> Finish() {
    std::vector<std::string> faults = fake_.Finish();
    for (size_t i = static_cast<size_t>(fake_.connections()); i < script_.size(); ++i) {
      faults.push_back("connection " + std::to_string(i + 1) + " was never made");
    }
    return faults;
  }

 private:
  // Where a connection of the script stands.
  struct Progress {
    size_t step = 0;
    bool half_closed = false;
  };

  pitest::FakeScript Script() {
    pitest::FakeScript script;
    script.idle = kServerWait;
    script.on_connect = [this](pitest::FakeConnection& c) -> pitest::FakeActions {
      if (static_cast<size_t>(c.number) > script_.size()) {
        c.Fault("a connection beyond the script");
        return {pitest::Close()};
      }
      progress_[c.number] = {};
      return {};
    };
    script.on_read = [this](pitest::FakeConnection& c, std::string_view) { return Answer(c); };
    script.on_end = [this](pitest::FakeConnection& c, pitest::FakeEnd how) {
      if (static_cast<size_t>(c.number) > script_.size()) {
        return;
      }
      const Connection& connection = script_[c.number - 1];
      size_t step = progress_[c.number].step;
      if (step < connection.steps.size()) {
        c.Fault("expected " + Printable(connection.steps[step].in) + ", got " +
                Printable(c.pending));
      } else if (connection.end == End::kAwaitClose && how == pitest::FakeEnd::kTimedOut) {
        c.Fault("the client did not close the connection");
      }
    };
    return script;
  }

  // Takes the steps that the bytes pending complete, in order.
  pitest::FakeActions Answer(pitest::FakeConnection& c) {
    const Connection& connection = script_[c.number - 1];
    Progress& progress = progress_[c.number];
    if (progress.half_closed) {
      return {pitest::Reset()};
    }
    pitest::FakeActions actions;
    while (progress.step < connection.steps.size()) {
      const Step& step = connection.steps[progress.step];
      if (c.pending.size() < step.in.size()) {
        return actions;
      }
      std::string got = c.pending.substr(0, step.in.size());
      if (got != step.in) {
        c.Fault("expected " + Printable(step.in) + ", got " + Printable(got));
        progress.step = connection.steps.size();
        actions.push_back(pitest::Close());
        return actions;
      }
      c.pending.erase(0, step.in.size());
      ++progress.step;
      if (!step.out.empty()) {
        actions.push_back(pitest::Send(step.out));
      }
      if (progress.step == connection.steps.size()) {
        End end = connection.end;
        if (end == End::kClose) {
          actions.push_back(pitest::Close());
        } else if (end == End::kReset) {
          actions.push_back(pitest::Reset());
        } else if (end == End::kHalfCloseThenReset) {
          actions.push_back(pitest::HalfClose());
          progress.half_closed = true;
        }
        return actions;
      }
    }
    if (!c.pending.empty()) {
      c.Fault("unexpected bytes " + Printable(c.pending));
      c.pending.clear();
    }
    return actions;
  }

  std::vector<Connection> script_;
  std::map<int, Progress> progress_;  // by connection number
  pitest::FakeServer fake_;
};

// What one run of the client gave.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when it was killed (for running too long)
};

// Runs piclient with the arguments (after its name) in the directory, with
// the input text as its standard input.
// When started is given, the child's process id is stored there once it runs.
Outcome RunClient(const std::vector<std::string>& args, const std::string& input,
                  const std::string& dir, std::atomic<pid_t>* started = nullptr) {
  std::vector<std::string> argv = {PICLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  pitest::ChildOptions options;
  options.dir = dir;
  options.input = input;
  pitest::Child child;
  std::string error;
  if (!child.Start(argv, options, &error)) {
    ADD_FAILURE() << error;
    return {"", "", -1};
  }
  if (started != nullptr) {
    started->store(child.pid());
  }
  pitest::ChildResult run = child.Finish(pitest::After(std::chrono::milliseconds(kClientRunMs)));
  return {run.out, run.err, run.status.value_or(-1)};
}

// A working directory of its own for one run, with the two definition files
// or without them.
class WorkDir {
 public:
  explicit WorkDir(bool with_files, const std::string& odd_definition = kOddDefinition)
      : dir_("piclient_run") {
    if (with_files) {
      dir_.Write("pi0.c", kEvenDefinition);
      dir_.Write("pi1.c", odd_definition);
    }
  }
  const std::string& path() const {
    return dir_.path();
  }

  static constexpr char kEvenDefinition[] = "double pi(int N) { return 3.14; }\n";
  static constexpr char kOddDefinition[] = "double pi(int N) { return 3.141593; }\n";

 private:
  pitest::TempDir dir_;
};

// Messages of the dialogue.
std::string Compute(int version) {
  return "#@#COMPUTE pi " + std::to_string(version) + " 1000 #@#ENDCOMPUTE";
}
std::string DefinitionRequest(int version) {
  return "#@#DEFINEFUNCTION pi " + std::to_string(version) + " #@#ENDDEFINEFUNCTION";
}
std::string Upload(const std::string& body) {
  return "#@#FUNCTIONDEFINITION " + body + " #@#ENDFUNCTIONDEFINITION";
}
std::string Result(const char* number) {
  return std::string("#@#RESULT ") + number + " #@#ENDRESULT";
}
const std::string kOdd = Upload(WorkDir::kOddDefinition);
const std::string kEven = Upload(WorkDir::kEvenDefinition);
const std::string kRequestError = "#@#ERROR Invalid request #@#ENDERROR";
const std::string kDefinitionError = "#@#ERROR Invalid definition #@#ENDERROR";

// Lines on the console.
const std::string kProgress =
    "\t opening socket \n\t opened socket \n\t sending request \n\t sent request \n"
    "\t receiving response \n\t received response \n";
std::string Valid(const std::string& reply) {
  return "VALID server response: \"" + reply + "\"\n";
}
std::string Invalid(const std::string& reply, const std::string& expected) {
  return "INVALID server response: \"" + reply + "\"\n\tinstead of: \"" + expected + "\"\n";
}
std::string Sending(int version) {
  return "\t sending " + Compute(version) + "\n";
}
const std::string kRefusal = "INVALID version: You must initially request a new version\n";

// Where the client is pointed.
enum class Peer {
  kScript,   // the fake server playing the script
  kRefuses,  // a port that refuses connections
};

// One run: the input, the server's script, and what the client must print
// and return.
struct ClientRun {
  const char* name;
  std::string input = "";
  std::vector<Connection> script = {};
  std::string out = "";
  std::string err = "";
  int status = 0;
  bool files = true;
  Peer peer = Peer::kScript;
  std::string ip = "127.0.0.1";
  std::string port_prefix = "";
  std::string odd_definition = WorkDir::kOddDefinition;  // content of pi1.c
};

void PrintTo(const ClientRun& run, std::ostream* out) {
  *out << run.name;
}

class PiclientTest : public testing::TestWithParam<ClientRun> {};

TEST_P(PiclientTest, PrintsExactlyAndEndsWithItsStatus) {
  const ClientRun& run = GetParam();
  WorkDir dir(run.files, run.odd_definition);
  ScriptedServer server(run.script);
  uint16_t port = server.port();
  pi::UniqueFd refusing;
  if (run.peer == Peer::kRefuses) {
    // Bound but not listening: the port refuses for as long as it is open.
    refusing = pitest::BindLoopback(&port);
    ASSERT_TRUE(refusing);
  }
  Outcome outcome =
      RunClient({run.ip, run.port_prefix + std::to_string(port)}, run.input, dir.path());
  EXPECT_EQ(outcome.out, run.out);
  EXPECT_EQ(outcome.err, run.err);
  EXPECT_EQ(outcome.status, run.status);
  EXPECT_EQ(server.Finish(), std::vector<std::string>{});
}

const ClientRun kRuns[] = {
    {.name = "CommandZeroEndsAtOnce", .input = "0 1 1 2 0\n"},
    {.name = "EndOfInputEnds", .input = ""},
    {.name = "EndOfInputWhereAPiOptionIsDueEnds", .input = "1\n"},
    {.name = "EndOfInputWhereAnErrorOptionIsDueEnds", .input = " 2 "},
    {.name = "InvalidCommands",
     .input = "3 -1 0",
     .err = "INVALID command 3\nINVALID command -1\n"},
    {.name = "InvalidOptions",
     .input = "1 2 1 -1 2 5 2 7 2 -1 0",
     .err = "INVALID option 2\nINVALID option -1\nINVALID option 5\nINVALID option 7\n"
            "INVALID option -1\n"},
    {.name = "BadItemsAreNamedAndSkipped",
     .input = "abc 1 xyz 12abc 99999999999 -2147483649 2147483647 -2147483648 - 5 " +
              std::string(100, 'x') + " 123456789012345678901234567890 +-7 0",
     .err = "INVALID command \"abc\": not a decimal integer\n"
            "INVALID option \"xyz\": not a decimal integer\n"
            "INVALID command 12\n"
            "INVALID command \"abc\": not a decimal integer\n"
            "INVALID command \"99999999999\": outside the range of int\n"
            "INVALID command \"-2147483649\": outside the range of int\n"
            "INVALID command 2147483647\n"
            "INVALID command -2147483648\n"
            "INVALID command \"-\": not a decimal integer\n"
            "INVALID command 5\n"
            "INVALID command \"" +
            std::string(64, 'x') +
            "...\": not a decimal integer\n"
            "INVALID command \"12345678901234567890...\": outside the range of int\n"
            "INVALID command \"+-7\": not a decimal integer\n"},
    {.name = "ControlBytesCutAnItem",
     .input = "\x1b]0;title\x07 ab\x1b[31mcd 1 x\x7fy +\x01 " + std::string(70, 'y') + "\x07 0",
     .err = "INVALID command \"...\": not a decimal integer\n"
            "INVALID command \"ab...\": not a decimal integer\n"
            "INVALID option \"x...\": not a decimal integer\n"
            "INVALID command \"+...\": not a decimal integer\n"
            "INVALID command \"" +
            std::string(64, 'y') + "...\": not a decimal integer\n"},
    {.name = "LeadingZerosDoNotCountAgainstTheRange",
     .input = "00000000003 -000000000000000000001 1 0000000000002 0000000000000 00x",
     .err = "INVALID command 3\nINVALID command -1\nINVALID option 2\n"},
    {.name = "CurrentVersionRefusedOnAFreshClient",
     .input = "1 0 1 0 0",
     .err = kRefusal + kRefusal,
     .peer = Peer::kRefuses},
    {.name = "NewVersionPasses",
     .input = "\n1\n\t1\n0\n",
     .script = {{{{Compute(1), DefinitionRequest(1)}, {kOdd, Result("3.141593")}}}},
     .out = kProgress + Valid(DefinitionRequest(1)) + Valid(Result("3.141593")),
     .err = Sending(1)},
    {.name = "InvalidCommandThenANewVersion",
     .input = "3 1 1 0",
     .script = {{{{Compute(1), DefinitionRequest(1)}, {kOdd, Result("3.1415927")}}}},
     .out = kProgress + Valid(DefinitionRequest(1)) + Valid(Result("3.1415927")),
     .err = "INVALID command 3\n" + Sending(1)},
    {.name = "TwoNewVersionsThenTheCurrentOne",
     .input = "1 1 1 1 1 0 0",
     .script = {{{{Compute(1), DefinitionRequest(1)}, {kOdd, Result("3.141593")}}},
                {{{Compute(2), DefinitionRequest(2)}, {kEven, Result("3.14")}}},
                {{{Compute(2), Result("3.140000")}}}},
     .out = kProgress + Valid(DefinitionRequest(1)) + Valid(Result("3.141593")) + kProgress +
            Valid(DefinitionRequest(2)) + Valid(Result("3.14")) + kProgress +
            Valid(Result("3.140000")),
     .err = Sending(1) + Sending(2) + Sending(2)},
    {.name = "RefusedDefinitionRequestKeepsTheRaisedVersion",
     .input = "1 1 1 0 0",
     .script = {{{{Compute(1), Result("3.141593")}}}, {{{Compute(1), Result("3.141593")}}}},
     .out = kProgress + kProgress + Valid(Result("3.141593")),
     .err = Sending(1) + Invalid(Result("3.141593"), DefinitionRequest(1)) + Sending(1)},
    {.name = "WrongResultsAreReportedAndTheLoopGoesOn",
     .input = "1 1 1 0 1 0 0",
     .script = {{{{Compute(1), DefinitionRequest(1)}, {kOdd, Result("3.14")}}},
                {{{Compute(1), "#@#RESULT 3.141596 #@#ENDRESULT"}}},
                {{{Compute(1), DefinitionRequest(1)}}}},
     .out = kProgress + Valid(DefinitionRequest(1)) + kProgress + kProgress,
     .err = Sending(1) + Invalid(Result("3.14"), Result("3.141593")) + Sending(1) +
            Invalid(Result("3.141596"), Result("3.141593")) + Sending(1) +
            Invalid(DefinitionRequest(1), Result("3.141593"))},
    {.name = "ErrorTestsOnAFreshClientLeaveTheVersionAlone",
     .input = "2 0 2 1\n2 2 2 3 2 4 1 0 0",
     .script = {{{{"#@#FUNCTIONDEFINITION pi 0 1000 #@#ENDFUNCTIONDEFINITION", kRequestError}}},
                {{{"#@#COMPUTE pi 0 #@#ENDCOMPUTE", kRequestError}}},
                {{{"#@#COMPUTE pi 0 abc #@#ENDCOMPUTE", kRequestError}}},
                {{{Compute(1), DefinitionRequest(1)},
                  {"#@#COMPUTE pi(int N){} #@#ENDCOMPUTE", kDefinitionError}}},
                {{{Compute(1), DefinitionRequest(1)},
                  {"#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION", kDefinitionError}}}},
     .out = Valid(kRequestError) + Valid(kRequestError) + Valid(kRequestError) +
            Valid(DefinitionRequest(1)) + Valid(kDefinitionError) + Valid(DefinitionRequest(1)) +
            Valid(kDefinitionError),
     .err = Sending(1) + Sending(1) + kRefusal,
     .files = false},
    {.name = "ErrorTestsAfterAVersionAnnounceTheNextAndRestore",
     .input = "1 1 2 3 2 1 1 0 1 1 0",
     .script = {{{{Compute(1), DefinitionRequest(1)}, {kOdd, Result("3.141593")}}},
                {{{Compute(2), DefinitionRequest(2)},
                  {"#@#COMPUTE pi(int N){} #@#ENDCOMPUTE", kDefinitionError}}},
                {{{"#@#COMPUTE pi 1 #@#ENDCOMPUTE", kRequestError}}},
                {{{Compute(1), Result("3.141593")}}},
                {{{Compute(2), DefinitionRequest(2)}, {kEven, Result("3.14")}}}},
     .out = kProgress + Valid(DefinitionRequest(1)) + Valid(Result("3.141593")) +
            Valid(DefinitionRequest(2)) + Valid(kDefinitionError) + Valid(kRequestError) +
            kProgress + Valid(Result("3.141593")) + kProgress + Valid(DefinitionRequest(2)) +
            Valid(Result("3.14")),
     .err = Sending(1) + Sending(2) + Sending(1) + Sending(2)},
    {.name = "FailedPreambleStillSendsTheMalformedMessage",
     .input = "2 4 0",
     .script = {{{{Compute(1), Result("3.141593")},
                  {"#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION", kDefinitionError}}}},
     .out = Valid(kDefinitionError),
     .err = Sending(1) + Invalid(Result("3.141593"), DefinitionRequest(1))},
    {.name = "ServerClosesWithoutSending",
     .input = "1 1 0",
     .script = {{{{Compute(1), ""}}, End::kClose}},
     .out = kProgress,
     .err = Sending(1) + "Server closed connection after sending 0 bytes\n" +
            Invalid("", DefinitionRequest(1))},
    // The server closes its side right after its definition request and
    // resets the connection at the first bytes of the upload, so most of the
    // upload meets a dead connection: no signal ends the client, the
    // reception sees the close, and the loop goes on.
    {.name = "UploadToAClosedConnection",
     .input = "1 1 0",
     .script = {{{{Compute(1), DefinitionRequest(1)}}, End::kHalfCloseThenReset}},
     .out = kProgress + Valid(DefinitionRequest(1)),
     .err = Sending(1) + "Server closed connection after sending 0 bytes\n" +
            Invalid("", Result("3.141593")),
     .odd_definition = std::string(1 << 20, 'x')},
    {.name = "ServerClosesInTheMiddleOfAnErrorReply",
     .input = "2 0 0",
     .script = {{{{"#@#FUNCTIONDEFINITION pi 0 1000 #@#ENDFUNCTIONDEFINITION", "#@#ERROR Inv"}},
                 End::kClose}},
     .err = "Server closed connection after sending 12 bytes\n" +
            Invalid("#@#ERROR Inv", kRequestError)},
    {.name = "PortWithLeadingZeros",
     .input = "2 1 0",
     .script = {{{{"#@#COMPUTE pi 0 #@#ENDCOMPUTE", kRequestError}}}},
     .out = Valid(kRequestError),
     .port_prefix = "000"},
    {.name = "ConnectionRefusedEndsWithStatus1",
     .input = "1 1 0",
     .out = "\t opening socket \n",
     .err = "connect: Connection refused\n",
     .status = 1,
     .peer = Peer::kRefuses},
    {.name = "ConnectionRefusedInAnErrorTest",
     .input = "2 3 0",
     .err = "connect: Connection refused\n",
     .status = 1,
     .peer = Peer::kRefuses},
    {.name = "MissingDefinitionFileEndsWithStatus255",
     .input = "1 1 0",
     .script = {{{{Compute(1), DefinitionRequest(1)}}}},
     .out = kProgress + Valid(DefinitionRequest(1)),
     .err = Sending(1) + "ERROR: Unable to open file pi1.c ... exiting\n",
     .status = 255,
     .files = false},
    {.name = "ResetByTheServerEndsWithStatus1",
     .input = "1 1 0",
     .script = {{{{Compute(1), ""}}, End::kReset}},
     .out = "\t opening socket \n\t opened socket \n\t sending request \n\t sent request \n"
            "\t receiving response \n",
     .err = Sending(1) + "read: Connection reset by peer\n",
     .status = 1},
};

INSTANTIATE_TEST_SUITE_P(Runs, PiclientTest, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<ClientRun>& info) {
                           return std::string(info.param.name);
                         });

TEST(PiclientUsage, WrongArgumentCountPrintsUsageAndEndsWith255) {
  WorkDir dir(false);
  const std::vector<std::string> lines[] = {{}, {"127.0.0.1"}, {"127.0.0.1", "1", "2"}};
  for (const auto& args : lines) {
    Outcome outcome = RunClient(args, "1 1\n0\n", dir.path());
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string("USAGE: ") + PICLIENT_PATH + " ip_addr port.\n");
    EXPECT_EQ(outcome.status, 255);
  }
}

// A command line that names no server: a message that names the argument,
// then the usage line, status 255, before any command is read (the input
// would start a test) and without any connection.
struct BadCommandLine {
  const char* name;
  std::string ip;
  std::string port;  // "PORT" is replaced by the fake server's port
  std::string err;   // the lines before the usage line
};

void PrintTo(const BadCommandLine& c, std::ostream* out) {
  *out << c.name;
}

class PiclientCommandLineTest : public testing::TestWithParam<BadCommandLine> {};

TEST_P(PiclientCommandLineTest, RefusedBeforeAnyCommand) {
  const BadCommandLine& c = GetParam();
  WorkDir dir(true);
  ScriptedServer server({});
  std::string port = c.port == "PORT" ? std::to_string(server.port()) : c.port;
  Outcome outcome = RunClient({c.ip, port}, "1 1\n2 0\n0\n", dir.path());
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, c.err + "USAGE: " + PICLIENT_PATH + " ip_addr port.\n");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_EQ(server.Finish(), std::vector<std::string>{});
}

std::string BadAddress(const std::string& shown) {
  return "INVALID ip_addr \"" + shown + "\": not a dotted IPv4 address\n";
}
std::string BadPort(const std::string& shown) {
  return "INVALID port \"" + shown + "\": not a decimal number from 1 to 65535\n";
}

const BadCommandLine kBadCommandLines[] = {
    {"HostName", "example.com", "PORT", BadAddress("example.com")},
    {"Localhost", "localhost", "PORT", BadAddress("localhost")},
    {"NumberAbove255", "300.1.1.1", "PORT", BadAddress("300.1.1.1")},
    {"ThreeNumbers", "127.0.1", "PORT", BadAddress("127.0.1")},
    {"IPv6", "::1", "PORT", BadAddress("::1")},
    {"EmptyAddress", "", "PORT", BadAddress("")},
    {"BlankAfterAddress", "127.0.0.1 ", "PORT", BadAddress("127.0.0.1 ")},
    {"LongAddressIsCut", std::string(100, '1'), "PORT", BadAddress(std::string(64, '1') + "...")},
    {"NewlineInAddressIsCut", "127.0.0.1\nx", "PORT", BadAddress("127.0.0.1...")},
    {"PortWord", "127.0.0.1", "abc", BadPort("abc")},
    {"PortAbove65535", "127.0.0.1", "70000", BadPort("70000")},
    {"PortZero", "127.0.0.1", "0", BadPort("0")},
    {"PortNegative", "127.0.0.1", "-1", BadPort("-1")},
    {"PortWithSign", "127.0.0.1", "+80", BadPort("+80")},
    {"PortWithTrailingText", "127.0.0.1", "80abc", BadPort("80abc")},
    {"PortWithBlank", "127.0.0.1", " 80", BadPort(" 80")},
    {"EmptyPort", "127.0.0.1", "", BadPort("")},
    {"HugePort", "127.0.0.1", "99999999999999999999999", BadPort("99999999999999999999999")},
    {"BothBad", "localhost", "abc", BadAddress("localhost") + BadPort("abc")},
};

INSTANTIATE_TEST_SUITE_P(Table, PiclientCommandLineTest, testing::ValuesIn(kBadCommandLines),
                         [](const testing::TestParamInfo<BadCommandLine>& info) {
                           return std::string(info.param.name);
                         });

// The client is stopped and continued while a write of its upload waits for
// room (the server reads nothing until then): the server must still receive
// every byte of the upload, in order, and the client must judge the reply.
TEST(PiclientUpload, StopAndContinueMidUploadLosesNoByte) {
  std::string body(pitest::LargestSendBuffer() + (1 << 20), ' ');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);  // no two pieces alike
  }
  WorkDir dir(true, body);
  uint16_t port = 0;
  pi::UniqueFd listening = pitest::BindLoopback(&port);
  ASSERT_TRUE(listening);
  int listener = listening.get();
  int small = 4096;  // a small window, so the client's writes soon wait
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(listen(listener, 4), 0);
  std::atomic<pid_t> client{0};
  std::vector<std::string> faults;
  std::string received;
  std::thread server([&] {
    if (!WaitReadable(listener, kServerWaitMs)) {
      faults.push_back("no connection");
      return;
    }
    int peer = accept(listener, nullptr, nullptr);
    const std::string expected_upload = Upload(body);
    char buffer[65536];
    std::string request;
    while (request.size() < Compute(1).size() && WaitReadable(peer, kServerWaitMs)) {
      ssize_t n = read(peer, buffer, Compute(1).size() - request.size());
      if (n <= 0) {
        break;
      }
      request.append(buffer, static_cast<size_t>(n));
    }
    if (request != Compute(1)) {
      faults.push_back("compute request " + Printable(request));
    }
    send(peer, DefinitionRequest(1).data(), DefinitionRequest(1).size(), MSG_NOSIGNAL);
    pitest::WaitFor(kServerWait, [&] { return client.load() != 0; });
    pid_t pid = client.load();
    if (!pitest::WaitFor(kServerWait, [&] { return pitest::BlockedIn(pid) == SYS_sendto; })) {
      faults.push_back("the client never waited in a write: " +
                       std::to_string(pitest::BlockedIn(pid)));
    }
    kill(pid, SIGSTOP);
    if (!pitest::WaitFor(kServerWait, [&] { return pitest::ProcessState(pid) == 'T'; })) {
      faults.push_back("the client never stopped");
    }
    kill(pid, SIGCONT);
    while (received.size() < expected_upload.size() && WaitReadable(peer, kServerWaitMs)) {
      ssize_t n =
          read(peer, buffer, std::min(sizeof buffer, expected_upload.size() - received.size()));
      if (n <= 0) {
        break;
      }
      received.append(buffer, static_cast<size_t>(n));
    }
    send(peer, Result("3.141593").data(), Result("3.141593").size(), MSG_NOSIGNAL);
    WaitReadable(peer, kServerWaitMs);  // the client's close
    close(peer);
  });
  Outcome outcome = RunClient({"127.0.0.1", std::to_string(port)}, "1 1 0", dir.path(), &client);
  server.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(received.size(), Upload(body).size());
  EXPECT_TRUE(received == Upload(body)) << "the upload arrived changed";
  EXPECT_EQ(outcome.out, kProgress + Valid(DefinitionRequest(1)) + Valid(Result("3.141593")));
  EXPECT_EQ(outcome.err, Sending(1));
  EXPECT_EQ(outcome.status, 0);
}

}  // namespace
