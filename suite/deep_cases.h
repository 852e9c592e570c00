// The deep cases: one table of what each case sends, how it splits and
// paces its writes, and which replies pass, with the rules of
// docs/protocol.md that it rests on and how binding they are. Only the cases
// that can't be written as steps (concurrency, timing, many idle
// connections) are code, in deep_code.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "expect.h"
#include "options.h"
#include "results.h"

namespace pisuite {

// A message to send, as a template expanded when the case runs:
//   {vN}  the case's version N in decimal (its fresh versions first, then
//         its fixed ones; fresh version 0 is even, 1 odd, 2 even, ...)
//   {fN}  the definition file of version N's parity (pi0.c even, pi1.c odd)
//   {gN}  the file of the other parity
//   {hN}  the first half of {fN}
//   {pi0} {pi1}  that file
//   {zN}  pi1.c padded with line ends to N bytes
struct Send {
  enum class Cut {
    kWhole,     // one write
    kAt,        // writes cut after each offset of `at` (negative: from the end)
    kBytewise,  // one byte per write
    kUpload,    // head and tail in pieces of `edge` bytes (0: whole), the body in pieces of `piece`
  };
  std::string message;
  Cut cut = Cut::kWhole;
  std::vector<long> at;
  size_t piece = 0;
  size_t edge = 0;
  int gap_ms = 20;  // between writes
};

// An expectation as the table holds it, resolved against the case's
// versions when it runs.
struct ExpectEntry {
  enum class Value { kParity, kSwapped, kEven, kOdd };
  ExpectKind kind = ExpectKind::kReport;
  int version = 0;               // kExact with an empty text: that version's definition request
  Value value = Value::kParity;  // kResult, kResultForm: of `version`
  std::string text;              // kExact: this text
};

struct Step {
  enum class Kind {
    kConnect,  // a new connection (the one before is closed)
    kSend,
    kReply,  // read one reply; met when any expectation is
    kPause,  // wait, recording what the server does meanwhile
    kQuiet,  // wait; the server must send nothing meanwhile
    kWatch,  // wait, and report whether the server closes meanwhile
    kClose,
  };
  Kind kind = Kind::kConnect;
  Send send;
  std::vector<ExpectEntry> expect;
  bool grace = false;  // kReply: read on for the grace after the end tag
  int ms = 0;          // kPause, kQuiet, kWatch; kReply: a bound of its own (0: the reply timeout)
  std::string what;    // kReply: what the reply is, for reports ("the definition request")
};

struct DeepSettings;
class CaseRun;

struct DeepCase {
  std::string id;
  std::string title;
  CaseClass case_class = CaseClass::kMust;
  std::vector<std::string> cites;
  bool slow = false;  // only with --slow
  // state/live: no steps of its own; a read of a held version after every
  // other case, reported once at the end.
  bool live = false;
  int fresh = 0;  // fresh versions taken
  // Versions fixed by the first deep version (appended after the fresh ones).
  std::function<std::vector<int64_t>(int64_t first)> fixed;
  std::vector<Step> steps;
  // The steps run once for each of the case's versions, {v0} (and the
  // version of every expectation) standing for it.
  bool per_version = false;
  // The cases that are code run this instead of steps.
  std::function<void(CaseRun&)> code;
};

// Every deep case, in the order they run.
std::span<const DeepCase> AllDeepCases();

// The case's place among the version blocks: a function of its id alone
// (a hash, probed past the ids before it in the table).
int VersionSlot(const DeepCase& deep_case);

// Versions: each case takes a block of kVersionBlock from its slot; the
// first range serves first tries, the ranges after it retries.
inline constexpr int64_t kVersionBlock = 100;
inline constexpr int64_t kVersionSlots = 2048;
inline constexpr int64_t kVersionRange = kVersionBlock * kVersionSlots;
inline constexpr int kMaxRepeatFailures = kMostRepeatFailures;
// What a run takes above the first deep version: the first version itself,
// the ranges of first tries and retries.
inline constexpr int64_t kVersionSpan = 2 + kVersionRange * (kMaxRepeatFailures + 1);
static_assert(kMaxFirstVersion + kVersionSpan <= 2147483647, "versions beyond the int range");

// The versions of a case for a try (0 the first, 1... retries).
std::vector<int64_t> CaseVersions(const DeepCase& deep_case, int64_t first, int attempt);

}  // namespace pisuite
