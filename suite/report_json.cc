// The JSON report, built with nlohmann-json. Texts from piclient and the
// wire are escaped to printable ASCII as in the text output, so that every
// byte survives and the document is valid UTF-8 whatever a server sent.
#include <nlohmann/json.hpp>

#include "common/escape.h"
#include "file_output.h"
#include "report.h"
#include "rules.h"
#include "stop_signals.h"
#include "transcript.h"

namespace pisuite {
namespace {

using nlohmann::json;

// Raised when a field changes its meaning or goes away; new fields keep it.
constexpr int kJsonSchemaVersion = 1;

// Keys are set in two passes: first the ones built from the piclient fields, then the ones every
// case carries. Assigning to a key that exists replaces its value, so where both passes name a key
// the later line decides what the report shows.
json CaseJson(const CaseResult& result) {
  json verdicts = json::array();
  for (const Verdict& v : result.verdicts) {
    json one = {{"valid", v.valid}, {"reply", pi::Escaped(v.reply)}};
    if (!v.valid) {
      one["expected"] = pi::Escaped(v.expected);
    }
    verdicts.push_back(std::move(one));
  }
  json lines = json::array();
  for (const std::string& line : result.lines) {
    lines.push_back(pi::Escaped(line));
  }
  json chunks = json::array();
  // In nlohmann-json a braced list whose members are all pairs starting with a string becomes an
  // object, so each chunk here turns into one object, not an array of arrays.
  for (const Chunk& chunk : result.transcript) {
    chunks.push_back({{"connection", chunk.connection},
                      {"direction", std::string(1, DirectionMark(chunk.direction))},
                      {"kind", std::string(KindName(chunk.kind))},
                      {"offset", chunk.offset},
                      {"bytes", pi::Escaped(chunk.bytes)}});
  }
  json out = {
      {"id", std::string(result.Id())},      {"classname", std::string(GroupOf(result.Id()))},
      {"status", StatusName(result.status)}, {"time", result.seconds},
      {"verdicts", std::move(verdicts)},     {"lines", std::move(lines)}};
  if (result.status == Status::kFail) {
    out["expected"] = pi::Escaped(result.expected);
    out["actual"] = pi::Escaped(result.actual);
  }
  // A piclient case that passed gets no "message" key. For a deep case this value is replaced
  // further down, where the key is written whatever the status.
  if (result.status != Status::kPass) {
    out["message"] = pi::Escaped(result.message);
  }
  // The chunks are moved out only for a recorded case; otherwise the fallback below supplies an
  // empty array, so readers find "transcript" as an array either way.
  if (result.recorded) {
    out["transcript"] = std::move(chunks);
  }
  // The fields every case has, piclient's and the deep ones alike.
  std::string_view id = result.Id();
  json cites = json::array();
  for (const std::string& cite : result.cites) {
    cites.push_back(cite);
  }
  // For the id "framing/compute-split/x" the group is "framing" and the family
  // "framing/compute-split".
  out["group"] = std::string(GroupOfId(id));
  out["family"] = std::string(FamilyOf(id));
  out["class"] = ClassName(result.case_class);
  out["outcome"] = OutcomeName(result.status);
  out["cites"] = std::move(cites);
  out["versions"] = result.versions;
  out["cause"] = result.cause;
  out["expected"] = pi::Escaped(result.expected);
  out["actual"] = pi::Escaped(result.actual);
  out["detail"] = Printable(result.detail);
  out["duration_s"] = result.seconds;
  if (!out.contains("transcript")) {
    out["transcript"] = json::array();
  }
  // A null test_case marks a deep case. Its message already holds escaped bytes, so it goes
  // through Printable, which leaves backslashes alone, and overwrites the value set above.
  if (result.test_case == nullptr) {
    out["title"] = result.title;
    out["tries"] = result.tries;
    out["failed_tries"] = result.failed_tries;
    out["paused_s"] = result.paused;
    json figures = json::array();
    for (const Figure& figure : result.figures) {
      figures.push_back({{"name", figure.name}, {"seconds", figure.seconds}});
    }
    out["figures"] = std::move(figures);
    out["message"] = Printable(result.message);
  }
  return out;
}

}  // namespace

bool WriteJson(const std::string& path, const SuiteResult& result, std::string* error) {
  Counts counts = CountCases(result);
  json cases = json::array();
  json setup = json::array();
  // Setup steps go to their own array, as CountCases leaves them out too; the order of the run is
  // kept within each array.
  for (const CaseResult& c : result.cases) {
    (c.setup ? setup : cases).push_back(CaseJson(c));
  }
  const RunOptions& o = result.options;
  json options = {{"first_version", o.first_version},
                  {"reply_timeout_s", o.reply_timeout},
                  {"slow", o.slow},
                  {"strict", o.strict},
                  {"repeat_failures", o.repeat_failures},
                  {"only", o.only}};
  // "skip" adds up both kinds of case that OutcomeName calls "skip": 2 skipped and 3 not run give
  // 5 here, while the top-level "skipped" and "not_run" keep them apart.
  json outcomes = {{"pass", counts.passed},
                   {"fail", counts.failed},
                   {"warn", counts.warnings},
                   {"info", counts.informational},
                   {"skip", counts.skipped + counts.not_run},
                   {"error", counts.errors}};
  // Starting from json::object() makes an empty rule list come out as {} and not as null.
  json rules = json::object();
  for (const Rule& rule : AllRules()) {
    rules[std::string(rule.id)] = std::string(rule.sentence);
  }
  // A run stopped by a signal reports 128 plus its number, as shells do: SIGINT, 2, gives 130,
  // whatever the counts say.
  const int status = result.interrupted_by != 0 ? 128 + result.interrupted_by : ExitStatus(counts);
  json doc = {{"schema_version", kJsonSchemaVersion},
              {"options", std::move(options)},
              {"started", result.started},
              {"counts", std::move(outcomes)},
              {"warnings", counts.warnings},
              {"informational", counts.informational},
              {"skipped", counts.skipped},
              {"rules", std::move(rules)},
              {"suite", "pisuite"},
              {"server", result.server},
              {"relayed", result.relayed},
              {"time", result.seconds},
              {"passed", counts.passed},
              {"failed", counts.failed},
              {"errors", counts.errors},
              {"not_run", counts.not_run},
              {"status", status},
              {"summary", SummaryLine(counts)},
              {"interrupted", result.interrupted_by != 0},
              {"cases", std::move(cases)},
              {"setup", std::move(setup)}};
  if (result.interrupted_by != 0) {
    doc["interrupted_by"] = SignalName(result.interrupted_by);
  }
  // dump throws on a string that isn't valid UTF-8, so a new field that carries bytes from the
  // wire has to be escaped before it gets here.
  return WriteWholeFile(path, doc.dump(2) + "\n", error);
}

}  // namespace pisuite
