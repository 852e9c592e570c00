// The table of the deep cases. Each family is built by a few lines below
// from the helpers at the top, one instance per split, message or version;
// what a case sends, how it is cut and paced, and which replies pass are all
// data in its entry.
//
// To add a case: in the function of its group, t.Add(family, instance
// number (0 for a family of one), title, class, cited rule ids, fresh
// versions it takes, steps). Steps are Connect(), SendOf(message, cut...),
// Reply({expectations...}, what), Wait(kind, ms) and Close(); NewVersion(v),
// ReadOf(v), Ask(message, expectation, what) and AfterRequest(v, send,
// expectation, what) are the usual dialogues. Messages name the case's
// versions as {v0}, {v1}... (fresh 0 even, 1 odd) and its files as {f0}...
// (see deep_cases.h). A rule it cites must be in rules.cc and
// docs/protocol.md. Its versions follow from a hash of its id, so the others
// keep theirs (but for a rare clash of hashes, settled in table order).
#include <algorithm>
#include <climits>
#include <map>

#include "deep_cases.h"
#include "deep_code.h"

namespace pisuite {
namespace {

using Cut = Send::Cut;
using Kind = Step::Kind;
using Value = ExpectEntry::Value;

constexpr size_t kHeadSize = 22;       // "#@#FUNCTIONDEFINITION "
constexpr size_t kComputeEndTag = 13;  // "#@#ENDCOMPUTE"
constexpr size_t kUploadEndTag = 24;   // "#@#ENDFUNCTIONDEFINITION"
// A compute request for a version of seven digits, as the default first
// version gives: its splits are the instances of framing/compute-split.
constexpr size_t kComputeSize = 40;

// Gives a placeholder, not a number: V(0) is "{v0}", which becomes a version when the case runs.
// One table thus serves any first version and any retry.
std::string V(int n) {
  return "{v" + std::to_string(n) + "}";
}

// Compute(0) is "#@#COMPUTE pi {v0} 1000 #@#ENDCOMPUTE". Its length here is not the length sent,
// since the placeholder and the version it stands for may differ in size; so splits near the end
// are given as negative offsets.
std::string Compute(int v, const std::string& argument = "1000") {
  return "#@#COMPUTE pi " + V(v) + " " + argument + " #@#ENDCOMPUTE";
}

std::string Upload(const std::string& body) {
  return "#@#FUNCTIONDEFINITION " + body + " #@#ENDFUNCTIONDEFINITION";
}

// {fN} follows the parity of version N, so the result due for this upload is Result(v) with its
// default value. An upload of {gN} needs Value::kSwapped instead.
std::string UploadOf(int v) {
  return Upload("{f" + std::to_string(v) + "}");
}

// The malformed messages, numbered 2 to 6: compute fields inside definition tags, a missing
// argument, an argument that is no number, a definition inside compute tags, and an empty
// definition. The table sends 2 to 4 as first messages and 5 and 6 where a definition is due, and
// ErrorFor picks the reply by the same numbers. Messages 5 and 6 don't use v, and any number
// outside 2 to 5 gives the empty definition.
std::string Malformed(int criterion, int v) {
  switch (criterion) {
    case 2:
      return "#@#FUNCTIONDEFINITION pi " + V(v) + " 1000 #@#ENDFUNCTIONDEFINITION";
    case 3:
      return "#@#COMPUTE pi " + V(v) + " #@#ENDCOMPUTE";
    case 4:
      return "#@#COMPUTE pi " + V(v) + " abc #@#ENDCOMPUTE";
    case 5:
      return "#@#COMPUTE pi(int N){} #@#ENDCOMPUTE";
    default:
      return "#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION";
  }
}

// Relies on kConnect being the default kind of a Step; with another default in deep_cases.h each
// dialogue would lose its connection.
Step Connect() {
  return {};
}

Step SendOf(std::string message, Cut cut = Cut::kWhole, std::vector<long> at = {}, size_t piece = 0,
            size_t edge = 0, int gap_ms = 20) {
  Step step;
  step.kind = Kind::kSend;
  // Positional initialisation: the order must match the fields of Send. piece and edge have the
  // same type, so swapping them would still compile.
  step.send = {std::move(message), cut, std::move(at), piece, edge, gap_ms};
  return step;
}

Step Reply(std::vector<ExpectEntry> expect, std::string what, bool grace = false, int ms = 0) {
  Step step;
  step.kind = Kind::kReply;
  step.expect = std::move(expect);
  step.what = std::move(what);
  step.grace = grace;
  step.ms = ms;
  return step;
}

Step Wait(Kind kind, int ms) {
  Step step;
  step.kind = kind;
  step.ms = ms;
  return step;
}

Step Close() {
  Step step;
  step.kind = Kind::kClose;
  return step;
}

// An exact expectation with an empty text is the marker for "the definition request of version v";
// the text itself can only be made once the version is known. For the same reason Exact("") can't
// mean an empty reply.
ExpectEntry DefinitionRequest(int v) {
  return {ExpectKind::kExact, v, Value::kParity, ""};
}
// kParity expects the value that goes with the version's own parity. Cases that upload the other
// file pass kSwapped, and must pass it for later reads of that version too.
ExpectEntry Result(int v, Value value = Value::kParity) {
  return {ExpectKind::kResult, v, value, ""};
}
ExpectEntry ResultForm(int v) {
  return {ExpectKind::kResultForm, v, Value::kParity, ""};
}
ExpectEntry Exact(std::string_view text) {
  return {ExpectKind::kExact, 0, Value::kParity, std::string(text)};
}
ExpectEntry Framed() {
  return {ExpectKind::kFramed, 0, Value::kParity, ""};
}
// Used in this table in cases of class kInfo, where the reply is recorded rather than prescribed.
ExpectEntry Report() {
  return {ExpectKind::kReport, 0, Value::kParity, ""};
}

// Messages 2 to 4 are due the invalid request text, 5 and 6 the invalid definition text, matching
// the places where Malformed's messages are sent.
ExpectEntry ErrorFor(int criterion) {
  return Exact(criterion <= 4 ? kInvalidRequestText : kInvalidDefinitionText);
}

// Chains dialogues into one case. The usual ones open with Connect and end with Close, so each
// part added runs on a connection of its own.
void Append(std::vector<Step>& to, const std::vector<Step>& steps) {
  to.insert(to.end(), steps.begin(), steps.end());
}

// A new-version test: the compute request, the definition request, the
// upload of the file of the version's parity and its result.
std::vector<Step> NewVersion(int v, ExpectEntry result) {
  // Leaves version v held by the server, which is why cases that need a held version start with
  // it. The last step is Close; a case that goes on using the connection removes it with pop_back
  // first.
  return {Connect(),
          SendOf(Compute(v)),
          Reply({DefinitionRequest(v)}, "the definition request"),
          SendOf(UploadOf(v)),
          Reply({std::move(result)}, "the result of the upload"),
          Close()};
}
std::vector<Step> NewVersion(int v) {
  return NewVersion(v, Result(v));
}

// A current-version test on a new connection.
std::vector<Step> ReadOf(int v, ExpectEntry result) {
  // Expects a result straight away, so v must have been defined earlier in the same case; for a
  // version not held the reply due is a definition request.
  return {Connect(), SendOf(Compute(v)), Reply({std::move(result)}, "the result"), Close()};
}
std::vector<Step> ReadOf(int v) {
  return ReadOf(v, Result(v));
}

// The first message of a connection and the reply it gets.
std::vector<Step> Ask(std::string message, ExpectEntry expect, std::string what,
                      bool grace = false) {
  return {Connect(), SendOf(std::move(message)), Reply({std::move(expect)}, std::move(what), grace),
          Close()};
}

// A definition request for v, then a message where the definition is due.
std::vector<Step> AfterRequest(int v, Step send, ExpectEntry expect, std::string what,
                               bool grace = false) {
  // Takes the message as a ready step, not as text, so that the caller can choose how it is cut
  // and paced.
  return {Connect(),
          SendOf(Compute(v)),
          Reply({DefinitionRequest(v)}, "the definition request"),
          std::move(send),
          Reply({std::move(expect)}, std::move(what), grace),
          Close()};
}

class Table {
 public:
  // The reference returned is for setting the rarer fields (slow, live, fixed, per_version, code)
  // right after the call. It is good until the next Add, whose push_back may move the cases.
  DeepCase& Add(std::string family, int instance, std::string title, CaseClass case_class,
                std::vector<std::string> cites, int fresh, std::vector<Step> steps) {
    DeepCase c;
    // Instance 0 keeps the bare family name, as in "framing/paced"; others get a number, as in
    // "framing/compute-split/1". The id is also what the version slot is hashed from, so
    // renumbering a family moves its cases to other versions.
    c.id = instance > 0 ? family + "/" + std::to_string(instance) : family;
    c.title = std::move(title);
    c.case_class = case_class;
    c.cites = std::move(cites);
    c.fresh = fresh;
    c.steps = std::move(steps);
    cases_.push_back(std::move(c));
    return cases_.back();
  }
  std::vector<DeepCase> Take() {
    // Moves the cases out, so a table is good for one Take, after its last Add.
    return std::move(cases_);
  }

 private:
  std::vector<DeepCase> cases_;
};

constexpr CaseClass kMust = CaseClass::kMust;
constexpr CaseClass kShould = CaseClass::kShould;
constexpr CaseClass kInfo = CaseClass::kInfo;

void Framing(Table& t) {
  int n = 0;
  for (bool held : {false, true}) {
    // k runs from 1 to 39, so neither write is empty. Instances 1 to 39 are for a version not held
    // and 40 to 78 for a held one, as n runs on across both rounds.
    for (size_t k = 1; k < kComputeSize; ++k) {
      std::vector<Step> steps;
      // The held variant defines the version within the case itself, so it doesn't depend on any
      // other case having run.
      if (held) {
        steps = NewVersion(0);
      }
      Append(steps, {Connect(), SendOf(Compute(0), Cut::kAt, {static_cast<long>(k)}),
                     Reply({held ? Result(0) : DefinitionRequest(0)},
                           held ? "the result" : "the definition request"),
                     Close()});
      t.Add("framing/compute-split", ++n,
            "a compute request in two writes, split after byte " + std::to_string(k) +
                (held ? ", for a held version" : ", for a version not held"),
            kMust, {"P10", held ? "P20" : "P21"}, 1, std::move(steps));
    }
  }

  // The counter starts again for each family, so that instance numbers run from 1 within it.
  n = 0;
  t.Add("framing/bytewise", ++n, "a compute request one byte per write", kMust, {"P10", "P21"}, 1,
        {Connect(), SendOf(Compute(0), Cut::kBytewise),
         Reply({DefinitionRequest(0)}, "the definition request"), Close()});
  t.Add("framing/bytewise", ++n,
        "an upload one byte per write for the head and tail, 64 bytes for the body", kMust,
        {"P10", "P22"}, 1,
        {Connect(), SendOf(Compute(0)), Reply({DefinitionRequest(0)}, "the definition request"),
         SendOf(UploadOf(0), Cut::kUpload, {}, 64, 1), Reply({Result(0)}, "the result"), Close()});
  // Messages 2 to 4 open the connection themselves; 5 and 6 are sent once the server has asked for
  // a definition, because the reply due to them belongs to that state.
  for (int criterion = 2; criterion <= 6; ++criterion) {
    std::string title = "malformed message " + std::to_string(criterion) + " one byte per write";
    Step send = SendOf(Malformed(criterion, 0), Cut::kBytewise);
    if (criterion <= 4) {
      t.Add("framing/bytewise", ++n, title, kMust, {"P10", "P23"}, 1,
            {Connect(), send, Reply({ErrorFor(criterion)}, "the error reply"), Close()});
    } else {
      t.Add("framing/bytewise", ++n, title + ", after a definition request", kMust, {"P10", "P24"},
            1, AfterRequest(0, send, ErrorFor(criterion), "the error reply"));
    }
  }

  n = 0;
  // The offset counts from the end, since the length before the end tag depends on the version's
  // digits. For j = 1 it is 1 - 13 = -12: the second write holds the last 12 bytes, all of the tag
  // but its first byte. The conversion to long comes first because an unsigned difference would
  // wrap instead of going negative.
  for (size_t j = 1; j < kComputeEndTag; ++j) {
    t.Add("framing/end-tag-split", ++n,
          "a compute request split after byte " + std::to_string(j) + " of its end tag", kMust,
          {"P10", "P21"}, 1,
          {Connect(), SendOf(Compute(0), Cut::kAt, {static_cast<long>(j) - long{kComputeEndTag}}),
           Reply({DefinitionRequest(0)}, "the definition request"), Close()});
  }
  // The head has a fixed length at the start of the message, so these offsets count from the
  // front: 1 to 21, always inside the 22 bytes. The numbering goes on from the 12 compute splits,
  // with instances 13 to 33.
  for (size_t j = 1; j < kHeadSize; ++j) {
    t.Add("framing/end-tag-split", ++n,
          "an upload split after byte " + std::to_string(j) + " of its head", kMust, {"P10", "P22"},
          1,
          AfterRequest(0, SendOf(UploadOf(0), Cut::kAt, {static_cast<long>(j)}), Result(0),
                       "the result"));
  }
  // From the end again, as the body's length is that of the file: j = 1 gives -23 and j = 23 gives
  // -1.
  for (size_t j = 1; j < kUploadEndTag; ++j) {
    t.Add("framing/end-tag-split", ++n,
          "an upload split after byte " + std::to_string(j) + " of its end tag", kMust,
          {"P10", "P22"}, 1,
          AfterRequest(0,
                       SendOf(UploadOf(0), Cut::kAt,
                              {static_cast<long>(j) - static_cast<long>(kUploadEndTag)}),
                       Result(0), "the result"));
  }

  // The odd fresh version: pi1.c is the file of its parity.
  n = 0;
  // The case takes two fresh versions though it uses one: {v1} is the odd one and exists only when
  // version 0 is taken as well. With edge left at 0 the head and tail go out whole and only the
  // body is cut.
  for (size_t piece : {size_t{7}, size_t{500}}) {
    t.Add("framing/upload-pieces", ++n,
          "the body of pi1.c in pieces of " + std::to_string(piece) + " bytes", kMust,
          {"P10", "P22"}, 2,
          AfterRequest(1, SendOf(UploadOf(1), Cut::kUpload, {}, piece), Result(1), "the result"));
  }
  t.Add("framing/upload-pieces", ++n, "the whole upload of pi1.c in one write", kMust,
        {"P9", "P22"}, 2, AfterRequest(1, SendOf(UploadOf(1)), Result(1), "the result"));

  n = 0;
  // The common end of the three cases below. The quiet wait comes before the last byte, so a
  // server that answers an unfinished message fails there, and one that waits gets the byte and
  // owes the normal reply.
  auto early = [](Step last, ExpectEntry expect) {
    return std::vector<Step>{Wait(Kind::kQuiet, 300), std::move(last),
                             Reply({std::move(expect)}, "the reply"), Close()};
  };
  {
    // Less its last byte, then the byte after the pause.
    std::vector<Step> steps = {Connect(), SendOf(Compute(0).substr(0, Compute(0).size() - 1))};
    // "E" is the last byte of "#@#ENDCOMPUTE", the one cut off above. Cutting the template is the
    // same as cutting the message, because the placeholder is not at its end.
    Append(steps, early(SendOf("E"), DefinitionRequest(0)));
    t.Add("framing/no-early-reply", ++n,
          "a compute request for a version not held less its last byte, 300 ms, the last byte",
          kMust, {"P11"}, 1, std::move(steps));
  }
  {
    std::vector<Step> steps = NewVersion(0);
    Append(steps, {Connect(), SendOf(Compute(0).substr(0, Compute(0).size() - 1))});
    Append(steps, early(SendOf("E"), Result(0)));
    t.Add("framing/no-early-reply", ++n,
          "a compute request for a held version less its last byte, 300 ms, the last byte", kMust,
          {"P11"}, 1, std::move(steps));
  }
  {
    std::string upload = UploadOf(0);
    std::vector<Step> steps = {Connect(), SendOf(Compute(0)),
                               Reply({DefinitionRequest(0)}, "the definition request"),
                               SendOf(upload.substr(0, upload.size() - 1))};
    // "N" ends "#@#ENDFUNCTIONDEFINITION". The byte sent must be the one removed, or the message
    // would never be complete.
    Append(steps, early(SendOf("N"), Result(0)));
    t.Add("framing/no-early-reply", ++n, "an upload less its last byte, 300 ms, the last byte",
          kMust, {"P11"}, 1, std::move(steps));
  }

  // With a version of seven digits the request has 40 bytes, so its 39 gaps of 50 ms take about 2
  // seconds; hence the slow mark.
  t.Add("framing/paced", 0, "a compute request at one byte every 50 ms", kInfo, {"P34"}, 1,
        {Connect(), SendOf(Compute(0), Cut::kBytewise, {}, 0, 0, 50),
         Reply({Report()}, "the reply"), Close()})
      .slow = true;

  n = 0;
  t.Add("framing/trailing", ++n, "a compute request followed by a newline", kInfo, {"P31"}, 1,
        {Connect(), SendOf(Compute(0) + "\n"), Reply({Report()}, "the reply"),
         Reply({Report()}, "what follows"), Close()});
  // Two replies are read in a row from one connection with no send between them, which records
  // what becomes of the second message.
  t.Add("framing/trailing", ++n, "a compute request and its upload in one write", kInfo, {"P31"}, 1,
        {Connect(), SendOf(Compute(0) + UploadOf(0)), Reply({Report()}, "the first reply"),
         Reply({Report()}, "the second reply"), Close()});
}

void Replies(Table& t) {
  int n = 0;
  // The true asks for the grace: reading goes on after the end tag, so bytes that trail the reply
  // are seen. Without it a reply followed by stray bytes could pass as exact.
  t.Add("reply/exact", ++n, "a definition request, exactly and nothing after it", kMust,
        {"P14", "P18"}, 1,
        {Connect(), SendOf(Compute(0)),
         Reply({DefinitionRequest(0)}, "the definition request", true), Close()});
  for (int criterion = 2; criterion <= 6; ++criterion) {
    std::string title = "the error reply to malformed message " + std::to_string(criterion) +
                        ", exactly and nothing after it";
    std::vector<std::string> cites = {criterion <= 4 ? "P15" : "P16", "P18"};
    if (criterion <= 4) {
      t.Add("reply/exact", ++n, title, kMust, cites, 1,
            Ask(Malformed(criterion, 0), ErrorFor(criterion), "the error reply", true));
    } else {
      t.Add("reply/exact", ++n, title, kMust, cites, 1,
            AfterRequest(0, SendOf(Malformed(criterion, 0)), ErrorFor(criterion), "the error reply",
                         true));
    }
  }

  n = 0;
  // Odd comes first, so instance 1 is pi1.c's value and instance 2 is pi0.c's. Both take two fresh
  // versions so that index 1 exists.
  for (int v : {1, 0}) {
    std::vector<Step> steps = NewVersion(v, ResultForm(v));
    // The reply to the upload and the reply to a later read are both checked, since a server may
    // produce them in different ways.
    Append(steps, ReadOf(v, ResultForm(v)));
    t.Add("reply/result-form", ++n,
          std::string("result replies for an ") + (v == 1 ? "odd" : "even") +
              " version: one blank each side of the number, nothing more",
          kShould, {"P19"}, 2, std::move(steps));
  }
  n = 0;
  for (int v : {1, 0}) {
    std::vector<Step> steps = NewVersion(v);
    Append(steps, ReadOf(v));
    t.Add("reply/number", ++n,
          std::string("the number of result replies for an ") + (v == 1 ? "odd" : "even") +
              " version",
          kMust, {"P12", "P13"}, 2, std::move(steps));
  }

  n = 0;
  t.Add("reply/oversize", ++n, "a definition request ends within 499 bytes", kMust, {"P17"}, 1,
        Ask(Compute(0), Framed(), "the definition request"));
  {
    std::vector<Step> steps = {Connect(),
                               SendOf(Compute(0)),
                               Reply({DefinitionRequest(0)}, "the definition request"),
                               SendOf(UploadOf(0)),
                               Reply({Framed()}, "the result"),
                               Close()};
    t.Add("reply/oversize", ++n, "a result reply ends within 499 bytes", kMust, {"P17"}, 1,
          std::move(steps));
  }
  t.Add("reply/oversize", ++n, "an Invalid request ends within 499 bytes", kMust, {"P17"}, 1,
        Ask(Malformed(3, 0), Framed(), "the error reply"));
  t.Add("reply/oversize", ++n, "an Invalid definition ends within 499 bytes", kMust, {"P17"}, 1,
        AfterRequest(0, SendOf(Malformed(6, 0)), Framed(), "the error reply"));

  n = 0;
  {
    std::vector<Step> steps = NewVersion(0);
    steps.pop_back();  // the connection stays for the watch
    steps.push_back(Wait(Kind::kWatch, 500));
    t.Add("reply/close", ++n, "whether the server closes after a result", kInfo, {"P32"}, 1,
          std::move(steps));
  }
  // Ends with the watch and no Close, as the question is whether the server closes by itself;
  // closing from this side first would leave nothing to observe.
  t.Add("reply/close", ++n, "whether the server closes after an error reply", kInfo, {"P32"}, 1,
        {Connect(), SendOf(Malformed(3, 0)), Reply({Report()}, "the error reply"),
         Wait(Kind::kWatch, 500)});
}

void Versions(Table& t) {
  {
    std::vector<Step> steps;
    for (int v = 0; v < 20; ++v) {
      // All 20 versions come from one block, so the fresh count of a case has to stay within
      // kVersionBlock, which is 100; beyond that it would run into the next slot's versions.
      Append(steps, NewVersion(v));
    }
    t.Add("versions/sequence", 0, "20 new versions in a row, each with the file of its parity",
          kMust, {"P21", "P22"}, 20, std::move(steps));
  }
  {
    DeepCase& c = t.Add("versions/digits", 0,
                        "versions where the number of digits changes, and 2147483647: a "
                        "definition request with every digit",
                        kMust, {"P14", "P28"}, 0,
                        Ask(Compute(0), DefinitionRequest(0), "the definition request"));
    // The steps name only {v0}, and per_version repeats them for each version that fixed returns.
    // With no fresh versions, the fixed ones are the whole list.
    c.per_version = true;
    c.fixed = [](int64_t first) {
      std::vector<int64_t> out;
      // Pairs on both sides of each change of length, leaving out those below first. For first =
      // 1234567 they are 9999999 and 10000000, 99999999 and 100000000, 999999999 and 1000000000,
      // then 2147483647. The 64-bit counter lets the step from 1000000000 to 10000000000 end the
      // loop instead of overflowing.
      for (int64_t power = 10; power <= INT_MAX; power *= 10) {
        if (power - 1 >= first) {
          out.push_back(power - 1);
          out.push_back(power);
        }
      }
      out.push_back(INT_MAX);
      return out;
    };
  }
  {
    DeepCase& c =
        t.Add("versions/gap", 0, "a version far above every version held", kMust, {"P21", "P28"}, 0,
              Ask(Compute(0), DefinitionRequest(0), "the definition request"));
    c.fixed = [](int64_t first) {
      // When first is already at 1000000000 or above, the version is 2147483646, one below
      // INT_MAX, which keeps it apart from the last version of versions/digits.
      return std::vector<int64_t>{first < 1000000000 ? 2000000000 : INT_MAX - 1};
    };
  }
  int n = 0;
  // {gN} is the file of the other parity: pi1.c for the even version 0, pi0.c for the odd version
  // 1. The value due is therefore the swapped one, both for the upload and for the later read.
  for (int v : {0, 1}) {
    std::string file = v == 0 ? "pi1.c" : "pi0.c";
    std::vector<Step> upload = {Connect(),
                                SendOf(Compute(v)),
                                Reply({DefinitionRequest(v)}, "the definition request"),
                                SendOf(Upload("{g" + std::to_string(v) + "}")),
                                Reply({Result(v, Value::kSwapped)}, "the result of the upload"),
                                Close()};
    // Passes a copy of the steps, because the read case below starts with the same upload and adds
    // to it.
    t.Add("versions/swapped-files", ++n,
          file + " uploaded for an " + (v == 0 ? "even" : "odd") + " version", kShould,
          {"P22", "P29"}, 2, upload);
    Append(upload, ReadOf(v, Result(v, Value::kSwapped)));
    // Uses n without counting on, so that swapped-read/1 is the later read for the upload of
    // swapped-files/1, and likewise for 2.
    t.Add("versions/swapped-read", n,
          "a later read of an " + std::string(v == 0 ? "even" : "odd") + " version defined by " +
              file,
          kShould, {"P25", "P29"}, 2, std::move(upload));
  }
  {
    DeepCase& c =
        t.Add("versions/zero", 0, "version 0 in a well-formed request", kShould, {"P21", "P28"}, 0,
              Ask(Compute(0), DefinitionRequest(0), "the definition request"));
    // Ignores the first version: the case is about the number 0 itself, which no fresh version can
    // supply.
    c.fixed = [](int64_t) { return std::vector<int64_t>{0}; };
  }
  n = 0;
  // Written out as text instead of placeholders, which expand to plain decimals and so couldn't
  // give "01" or "+1". 2147483648 is one above INT_MAX.
  for (std::string version : {"2147483648", "-1", "01", "+1"}) {
    t.Add("versions/odd-fields", ++n, "a compute request for version " + version, kInfo, {"P31"}, 0,
          Ask("#@#COMPUTE pi " + version + " 1000 #@#ENDCOMPUTE", Report(), "the reply"));
  }
  // These follow on as instances 5 to 8. The version is defined first, so that the argument is the
  // only unusual part of the request.
  for (std::string argument : {"0", "1", "-1", "1000000"}) {
    std::vector<Step> steps = NewVersion(1);
    Append(steps, Ask(Compute(1, argument), Report(), "the reply"));
    t.Add("versions/odd-fields", ++n, "a held version computed with the argument " + argument,
          kInfo, {"P31"}, 2, std::move(steps));
  }
}

void State(Table& t) {
  {
    std::vector<Step> steps;
    for (int v = 0; v < 20; ++v) {
      Append(steps, NewVersion(v));
    }
    // A second loop and not a read after each upload: all 20 versions must be held before the
    // first read, or an upload that spoils an earlier version would go unnoticed.
    for (int v = 0; v < 20; ++v) {
      Append(steps, ReadOf(v));
    }
    t.Add("state/persist-all", 0,
          "20 new versions, then each read on a new connection: each its own value", kMust, {"P25"},
          20, std::move(steps));
  }
  int n = 0;
  for (int criterion : {5, 6}) {
    std::vector<Step> steps =
        AfterRequest(0, SendOf(Malformed(criterion, 0)), ErrorFor(criterion), "the error reply");
    // The definition request must come again: a server that kept anything from the rejected upload
    // would answer with a result or an error instead.
    Append(steps, Ask(Compute(0), DefinitionRequest(0), "the definition request, again"));
    t.Add("state/rejected", ++n,
          "malformed message " + std::to_string(criterion) +
              " for a version, then the version computed on a new connection",
          kMust, {"P26"}, 1, std::move(steps));
  }
  n = 0;
  // Only the 100 ms pause is binding; the longer ones just report how long the server waits. The
  // slow mark goes to 5000 ms alone, since 1000 is not above 1000.
  for (int ms : {100, 1000, 5000}) {
    DeepCase& c = t.Add(
        "state/stays-open", ++n,
        "a pause of " + std::to_string(ms) + " ms between the definition request and the upload",
        ms == 100 ? kMust : kInfo, {ms == 100 ? "P2" : "P32"}, 1,
        {Connect(), SendOf(Compute(0)), Reply({DefinitionRequest(0)}, "the definition request"),
         Wait(Kind::kPause, ms), SendOf(UploadOf(0)), Reply({Result(0)}, "the result"), Close()});
    c.slow = ms > 1000;
  }
  n = 0;
  {
    std::vector<Step> steps = {Connect(), SendOf(Compute(0)),
                               Reply({DefinitionRequest(0)}, "the definition request"), Close()};
    Append(steps, Ask(Compute(0), DefinitionRequest(0), "the definition request, again"));
    t.Add("state/abandoned", ++n,
          "a connection closed right after the definition request, then the version computed",
          kMust, {"P27"}, 1, std::move(steps));
  }
  {
    std::vector<Step> steps = {Connect(), SendOf(Compute(0)),
                               Reply({DefinitionRequest(0)}, "the definition request"),
                               SendOf("#@#FUNCTIONDEFINITION {h0}"), Close()};
    // The upload was cut off halfway through the body and never got its end tag, so the version
    // must still count as not held on the new connection.
    Append(steps, Ask(Compute(0), DefinitionRequest(0), "the definition request, again"));
    t.Add("state/abandoned", ++n,
          "a connection closed halfway through the upload's body, then the version computed",
          kShould, {"P27"}, 1, std::move(steps));
  }
  {
    std::vector<Step> steps = NewVersion(1);
    // 101 connections in all with the one that defines the version, each closed before the next
    // opens.
    for (int i = 0; i < 100; ++i) {
      Append(steps, ReadOf(1));
    }
    t.Add("state/repeat", 0, "a held version read 100 times, each on a new connection", kMust,
          {"P30"}, 2, std::move(steps));
  }
  // Has versions but no steps: the live flag stands for the reads between the other cases, so an
  // empty list here is not an unfinished entry.
  t.Add("state/live", 0,
        "after every case, a read of a held version on a new connection gets a result", kShould,
        {"P3", "P25"}, 2, {})
      .live = true;
}

void Errors(Table& t) {
  int n = 0;
  // Versions: 0, held (fresh 1, uploaded), not held (fresh 0), many digits.
  for (int criterion = 2; criterion <= 4; ++criterion) {
    for (int which = 0; which < 4; ++which) {
      static const char* const kWhich[] = {"version 0", "a held version", "a version not held",
                                           "version 2147483647"};
      // Indices into the case's versions, with the two fixed ones after the two fresh: 0 and 1 are
      // fresh, 2 is version 0 and 3 is 2147483647. Changing the fresh count would shift the last
      // two and make the titles wrong.
      int v = which == 0 ? 2 : which == 1 ? 1 : which == 2 ? 0 : 3;
      std::vector<Step> steps;
      // Only the held variant needs an upload first; the other three send the malformed message as
      // their first.
      if (which == 1) {
        steps = NewVersion(1);
      }
      Append(steps, Ask(Malformed(criterion, v), ErrorFor(criterion), "the error reply"));
      DeepCase& c =
          t.Add("errors/request", ++n,
                "malformed message " + std::to_string(criterion) + " with " + kWhich[which], kMust,
                {"P15", "P23"}, 2, std::move(steps));
      c.fixed = [](int64_t) { return std::vector<int64_t>{0, INT_MAX}; };
    }
  }
  n = 0;
  for (int criterion : {5, 6}) {
    // Index 0 is the one fresh version and index 1 the fixed 2147483647 behind it. The malformed
    // text is the same for both; what differs is the version the server has just asked for.
    for (int v : {0, 1}) {
      DeepCase& c = t.Add(
          "errors/definition", ++n,
          "malformed message " + std::to_string(criterion) + " after the definition request of " +
              (v == 0 ? "a fresh version" : "version 2147483647"),
          kMust, {"P16", "P24"}, 1,
          AfterRequest(v, SendOf(Malformed(criterion, v)), ErrorFor(criterion), "the error reply"));
      c.fixed = [](int64_t) { return std::vector<int64_t>{INT_MAX}; };
    }
  }
  // Names {pi1} directly, as no version is involved and none is taken. Nothing has asked for a
  // definition, so the invalid request text is due, not the invalid definition one.
  t.Add("errors/unsolicited-upload", 0, "an upload of pi1.c as the first message", kShould,
        {"P9", "P23"}, 0, Ask(Upload("{pi1}"), Exact(kInvalidRequestText), "the reply"));
  t.Add("errors/empty-upload", 0,
        "the upload of an empty file (two blanks between the tags) after a definition request",
        kInfo, {"P31"}, 1, AfterRequest(0, SendOf(Upload("")), Report(), "the reply"));

  struct Other {
    const char* title;
    std::string message;
  };
  // The explicit length is needed: built from the literal alone, the string would end at the zero
  // byte and be empty. The message field is a std::string for the same reason.
  const std::string zero("\0", 1);
  std::vector<Other> others = {
      {"an unknown tag", "#@#EVALUATE pi {v0} 1000 #@#ENDEVALUATE"},
      {"a lower-case tag", "#@#compute pi {v0} 1000 #@#endcompute"},
      {"a mismatched end tag", "#@#COMPUTE pi {v0} 1000 #@#ENDFUNCTIONDEFINITION"},
      {"a double blank", "#@#COMPUTE pi  {v0} 1000 #@#ENDCOMPUTE"},
      {"an extra field", "#@#COMPUTE pi {v0} 1000 7 #@#ENDCOMPUTE"},
      {"another name than pi", "#@#COMPUTE tau {v0} 1000 #@#ENDCOMPUTE"},
      {"a fractional argument", "#@#COMPUTE pi {v0} 1000.5 #@#ENDCOMPUTE"},
      {"a huge argument", "#@#COMPUTE pi {v0} 99999999999999999999 #@#ENDCOMPUTE"},
      {"a zero byte", "#@#COMPUTE pi {v0}" + zero + " 1000 #@#ENDCOMPUTE"},
      {"non-ASCII bytes", "#@#COMPUTE \xcf\x80 {v0} 1000 #@#ENDCOMPUTE"},
      {"a blank before the tag", " #@#COMPUTE pi {v0} 1000 #@#ENDCOMPUTE"},
      {"a tab for a blank", "#@#COMPUTE\tpi {v0} 1000 #@#ENDCOMPUTE"},
      {"an empty compute request", "#@#COMPUTE #@#ENDCOMPUTE"},
  };
  n = 0;
  // These all go out as the first message on a connection. As only a report is expected, new
  // entries at the end of the list need no reply of their own, but one in the middle renumbers
  // those after it.
  for (const Other& other : others) {
    t.Add("errors/other", ++n, std::string("a compute request with ") + other.title, kInfo, {"P31"},
          1, Ask(other.message, Report(), "the reply"));
  }
  t.Add("errors/other", ++n, "a compute request where a definition is due", kInfo, {"P31"}, 2,
        AfterRequest(0, SendOf(Compute(1)), Report(), "the reply"));
  // Nothing closes the connection between the two requests, so the second reply shows whether the
  // server still serves it after an error.
  t.Add("errors/other", ++n, "a second request on the connection after an error reply", kInfo,
        {"P31"}, 1,
        {Connect(), SendOf(Malformed(3, 0)), Reply({Report()}, "the error reply"),
         SendOf(Compute(0)), Reply({Report()}, "the reply to the second request"), Close()});
  {
    std::vector<Step> steps = NewVersion(1);
    // Drops the Close that NewVersion ends with, so that the next request goes out on the same
    // connection.
    steps.pop_back();
    Append(steps,
           {SendOf(Compute(1)), Reply({Report()}, "the reply to the second request"), Close()});
    t.Add("errors/other", ++n, "a second request on the connection after a result", kInfo, {"P31"},
          2, std::move(steps));
  }
}

void Limits(Table& t) {
  int n = 0;
  // From 1 KiB to 1 MiB in steps of four. The shift by 10 in the title turns bytes into KiB (16384
  // gives 16), while {zN} takes the size in bytes. Version 1 is odd and so fits pi1.c.
  for (size_t size : {size_t{1} << 10, size_t{1} << 12, size_t{1} << 14, size_t{1} << 16,
                      size_t{1} << 18, size_t{1} << 20}) {
    t.Add("limits/upload-size", ++n,
          "pi1.c padded with line ends to " + std::to_string(size >> 10) + " KiB", kInfo, {"P33"},
          2,
          AfterRequest(1, SendOf(Upload("{z" + std::to_string(size) + "}")), Report(), "the reply"))
        .slow = true;
  }
  DeepCase& idle =
      t.Add("limits/idle", 0, "100 silent connections open while a new-version test runs", kInfo,
            {"P33"}, 1, {});
  // The steps stay empty because the function runs in their place; the same holds for the
  // concurrency and latency cases.
  idle.code = IdleConnections;
  idle.slow = true;
}

void Concurrency(Table& t) {
  int n = 0;
  for (int count : {2, 8, 32}) {
    DeepCase& c =
        t.Add("concurrency/parallel", ++n,
              std::to_string(count) + " new-version tests at once, each on its own version", kInfo,
              {"P33", "P34"}, count, {});
    // count is captured by value, since the function runs long after this loop has ended. The same
    // count is taken as fresh versions, so each parallel test has one to itself.
    c.code = [count](CaseRun& run) { ParallelNewVersions(run, count); };
  }
  t.Add("concurrency/race", 0, "two connections racing on one version with the two files", kInfo,
        {"P31"}, 1, {})
      .code = RaceOnVersion;
  t.Add("timing/latency", 0,
        "connect to definition request, upload to result, a held read: 5 times each", kInfo,
        {"P34"}, 5, {})
      .code = Latency;
}

// The order of these calls is the order the cases run in, and also decides which of two cases with
// clashing hashes keeps its slot.
std::vector<DeepCase> BuildTable() {
  Table t;
  Framing(t);
  Replies(t);
  Versions(t);
  State(t);
  Errors(t);
  Limits(t);
  Concurrency(t);
  return t.Take();
}

uint32_t Hash(std::string_view text) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : text) {
    // The cast keeps a char above 127 from being sign-extended before the xor, and the product
    // wraps modulo 2^32 as the hash intends. Being written out here, it gives the same slots with
    // any standard library, which std::hash does not promise.
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

}  // namespace

std::span<const DeepCase> AllDeepCases() {
  // Built at the first call and not changed afterwards, so the span, and references to its cases,
  // stay good for the rest of the run.
  static const std::vector<DeepCase> cases = BuildTable();
  return cases;
}

int VersionSlot(const DeepCase& deep_case) {
  // Computed once for the whole table, because a slot depends on those taken by earlier cases. A
  // case whose id is not in the table makes at() throw.
  static const std::map<std::string, int> slots = [] {
    std::map<std::string, int> out;
    std::vector<bool> taken(kVersionSlots, false);
    for (const DeepCase& c : AllDeepCases()) {
      size_t slot = Hash(c.id) % kVersionSlots;
      // Takes the next free slot, going from 2047 back to 0. The search ends only while a slot is
      // free, so the table can't hold more than kVersionSlots cases.
      while (taken[slot]) {
        slot = (slot + 1) % kVersionSlots;
      }
      taken[slot] = true;
      out[c.id] = static_cast<int>(slot);
    }
    return out;
  }();
  return slots.at(deep_case.id);
}

std::vector<int64_t> CaseVersions(const DeepCase& deep_case, int64_t first, int attempt) {
  // Blocks start on an even version, so that fresh version 0 is even and 1
  // odd whatever the first version; the first version itself is the
  // precondition's.
  int64_t start = first + 2 - (first % 2 == 0 ? 0 : 1);
  // For first = 1000000 or 1000001 the start is 1000002; slot 5 on the first retry then gives
  // 1000002 + 204800 + 500 = 1205302. Both amounts added are even, so the parity of the start is
  // kept.
  start += attempt * kVersionRange + VersionSlot(deep_case) * kVersionBlock;
  std::vector<int64_t> out;
  for (int i = 0; i < deep_case.fresh; ++i) {
    out.push_back(start + i);
  }
  if (deep_case.fixed) {
    // Fixed versions depend on first alone, so a retry meets the same ones again, while its fresh
    // versions come from a new range. They must follow the fresh ones, as messages refer to them
    // by position.
    for (int64_t v : deep_case.fixed(first)) {
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace pisuite
