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
// server does. The first six trip piclient's cases; the rest are the faults
// that only the deep cases find, or that they find more precisely.
enum class Fault {
  kNone,
  kWrongResult,       // every result is 3.15
  kWrongErrorText,    // a compute request without argument: "Bad request"
  kCloseBeforeReply,  // a compute request with argument abc: closed unanswered
  kStall,             // definition tags as a request: never answered
  kHoldsVersion1,     // holds pi 1 from the start
  kMessagePerRead,    // takes what one read gives for one whole message
  kEarlyReply,        // takes an end tag less its last byte for the end tag
  kLastVersionOnly,   // a new definition drops every other one
  kForgetsVersions,   // the versions defined are gone when the connection ends
  kKeepsRejected,     // a rejected definition still defines its version
  kInvalidToAll,      // answers Invalid request to every message
  kNewlineAfter,      // a newline after every reply, in the same write
  kClosesAfterAsk,    // closes the connection after a definition request
  kShortVersion,      // writes at most seven digits of a version
  kNanResult,         // every result's number is nan
  kOversizeError,     // error replies of 499 bytes that never reach their end tag
  kStrayAfterError,   // "BYE\r\n" 50 ms after every error reply
  kParityValue,       // a version's value follows its parity, not its upload
  kExtraBlanks,       // two blanks on each side of a result's number
  kNoVersionZero,     // answers Invalid request to a compute request for version 0
  kUnsolicitedIsBad,  // answers Invalid definition to an upload as the first message
  kKeepsHalfUpload,   // a connection closed during an upload defines the version
  // Not faults: what a correct server may do all the same.
  kClosesAfterLast,  // closes the connection after every result and error reply
  kRepliesInPieces,  // writes every reply in three pieces, 1 ms apart
  kPaddedResult,     // results padded with blanks to 499 bytes, the end tag last
};

// The script of a fake pi server (tests/support) that answers as a correct
// server does, but for the fault: it keeps the versions it holds across
// connections, each with the value of the file uploaded for it (pi0.c or
// pi1.c of functions/, told apart by content; any other body is an invalid
// definition).
pitest::FakeScript PiServerScript(Fault fault);

// The fake pi server with that fault, started.
class FakeServer : public pitest::FakeServer {
 public:
  explicit FakeServer(Fault fault) : pitest::FakeServer(PiServerScript(fault)) {}
};

}  // namespace pisuite::testing
