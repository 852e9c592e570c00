// The cases of the suite: their stable ids, the piclient input of each, the
// cases each needs to have run first, and the selection by --only.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pisuite {

// The reply a correct server gives in one exchange of a case.
enum class ReplyDueKind {
  kDefinitionRequest,  // for the version asked
  kResult,             // the value of the version asked
  kInvalidRequest,
  kInvalidDefinition,
};

// One exchange of a case: piclient sends a message and judges the reply,
// printing one verdict on it.
struct ClientExchange {
  ReplyDueKind reply;
  // The version asked is piclient's version counter plus this: the preamble
  // of a definition error asks for the next version without counting it.
  int version_above = 0;
  // piclient ends the case after an INVALID verdict here (a new version's
  // definition request): no later exchange follows.
  bool last_if_invalid = false;
};

struct Case {
  std::string_view id;                    // stable; "group/name"
  std::string_view input;                 // what piclient reads for it
  std::string_view description;           // one line, for --list
  bool new_version;                       // raises piclient's version counter by one before it runs
  std::vector<ClientExchange> exchanges;  // in order; piclient prints one verdict for each
  std::vector<std::string_view> needs;    // ids that must run before it
  // The case that defines the version it reads, if any: when that one did
  // not pass, a failure of this one follows from it and says so.
  std::string_view reads_from = {};
};

// The reply due in the exchange of a case that runs while piclient's version
// counter stands at version, as pisuite writes it: a definition request, a
// result reply with the value due ("#@#RESULT 3.141593 #@#ENDRESULT") or an
// error reply.
std::string ExpectedReply(const ClientExchange& exchange, int version);

// Every case, in the order the suite runs them: new versions come before the
// cases that compute them, since piclient's version counter only counts up.
std::span<const Case> AllCases();

// The part of the id before the slash: "pi" or "error".
std::string_view GroupOf(std::string_view id);

// One case to run: as a case of its own, or as a setup step that a selected
// case needs (its verdicts are reported, but it is not counted as a case).
struct PlannedCase {
  const Case* test_case;
  bool setup;
};

// The cases whose id matches one of the comma-separated shell patterns, with
// the cases they need as setup steps, in suite order. An empty pattern list
// selects every case. Gives false, with the message in *error, when a pattern
// selects nothing.
bool PlanCases(std::string_view patterns, std::vector<PlannedCase>* plan, std::string* error);

}  // namespace pisuite
