// What pisuite's tests share beyond the common harness (tests/support): the
// programs as built, a run of one to its end with the bound of a whole
// pisuite run, and the script of a fake pi server that gets one thing wrong.
// Every wait is bounded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/fake_server.h"

namespace pisuite::testing {

// Bound of every single wait in the tests.
inline constexpr std::chrono::milliseconds kWait{5000};
// Bound of one whole pisuite run in the tests.
inline constexpr std::chrono::milliseconds kRunWait{30000};

using ProgramResult = pitest::ChildResult;

// Runs argv (argv[0] the program) with no input, to its end or the bound.
inline ProgramResult RunProgram(const std::vector<std::string>& argv,
                                std::chrono::milliseconds bound = kRunWait) {
  return pitest::RunChild(argv, {}, bound);
}

// pisuite, piclient, and the source tree's functions/ as built.
std::string PisuitePath();
std::string PiclientPath();
std::string FunctionsDir();

// What the fake server gets wrong; it answers everything else as a correct
// server does.
enum class Fault {
  kNone,
  kWrongResult,       // every result is 3.15
  kWrongErrorText,    // a compute request without argument: "Bad request"
  kCloseBeforeReply,  // a compute request with argument abc: closed unanswered
  kStall,             // definition tags as a request: never answered
  kHoldsVersion1,     // holds pi 1 from the start
  kNewlineAfter,      // a line end after every reply
};

// The script of a fake pi server (tests/support) that answers as a correct
// server does, but for the fault; it keeps the versions it holds across
// connections.
pitest::FakeScript PiServerScript(Fault fault);

// The fake pi server with that fault, started.
class FakeServer : public pitest::FakeServer {
 public:
  explicit FakeServer(Fault fault) : pitest::FakeServer(PiServerScript(fault)) {}
};

}  // namespace pisuite::testing
