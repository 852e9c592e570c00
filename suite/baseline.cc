/*
 * Compares the failures of a run with a list of expected ones kept in a text file. The ids read
 * from it and the full list of case ids go into the judgement together with the results of the
 * run, and the judgement then yields both the report lines and the exit status. A listed case that
 * failed as expected appears in none of its three lists.
 */
#include "baseline.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "cases.h"
#include "deep_run.h"

namespace pisuite {

// Ids gather in a local list that replaces *ids only at the end, so a failed read leaves the
// caller's list as it was.
bool ReadBaseline(const std::string& path, std::vector<std::string>* ids, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "can't read baseline " + path;
    return false;
  }
  std::vector<std::string> out;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    // The carriage return counts as a blank because a binary stream leaves it at the end of CRLF
    // lines.
    const char* blanks = " \t\r";
    size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) {
      continue;
    }
    std::string id = line.substr(first, line.find_last_not_of(blanks) + 1 - first);
    if (id.find_first_of(blanks) != std::string::npos) {
      *error = "baseline " + path + ":" + std::to_string(number) + ": one case id a line, not '" +
               id + "'";
      return false;
    }
    out.push_back(id);
  }
  // The loop ends both at the end of the file and on a read error; only bad() tells the second
  // apart.
  if (in.bad()) {
    *error = "can't read baseline " + path;
    return false;
  }
  *ids = std::move(out);
  return true;
}

std::vector<std::string> AllCaseIds() {
  std::vector<std::string> ids;
  for (const Case& c : AllCases()) {
    ids.emplace_back(c.id);
  }
  for (const DeepCase* c : PlanDeepCases({}, true)) {
    ids.push_back(c->id);
  }
  return ids;
}

BaselineJudgement JudgeBaseline(const std::vector<std::string>& listed,
                                const std::vector<std::string>& known, const SuiteResult& result) {
  const std::set<std::string> expected(listed.begin(), listed.end());
  const std::set<std::string> cases(known.begin(), known.end());
  std::map<std::string, Status> ran;
  BaselineJudgement judgement;
  for (const CaseResult& c : result.cases) {
    // A setup step neither adds a new failure nor makes its listed entry stale.
    if (c.setup) {
      continue;
    }
    const std::string id(c.Id());
    ran[id] = c.status;
    if (c.status == Status::kFail && expected.count(id) == 0) {
      judgement.new_failures.push_back(id);
    }
  }
  std::set<std::string> seen;
  for (const std::string& id : listed) {
    // An id listed twice is judged once.
    if (!seen.insert(id).second) {
      continue;
    }
    auto it = ran.find(id);
    if (it != ran.end()) {
      if (it->second == Status::kPass || it->second == Status::kWarn ||
          it->second == Status::kInfo) {
        judgement.stale.push_back(id);
      }
    } else if (cases.count(id) == 0) {
      // A known case that did not run as a case of its own, left out by the selection for example,
      // keeps its entry without complaint.
      judgement.unknown.push_back(id);
    }
  }
  return judgement;
}

std::string BaselineLines(const BaselineJudgement& judgement) {
  std::string out;
  for (const std::string& id : judgement.new_failures) {
    out += "baseline: new failure " + id + "\n";
  }
  for (const std::string& id : judgement.stale) {
    out += "baseline: stale entry " + id + " (it no longer fails)\n";
  }
  for (const std::string& id : judgement.unknown) {
    out += "baseline: stale entry " + id + " (no case of the suite)\n";
  }
  return out;
}

int BaselineStatus(int status, const BaselineJudgement& judgement) {
  if (status == 2) {
    return 2;
  }
  const bool exact =
      judgement.new_failures.empty() && judgement.stale.empty() && judgement.unknown.empty();
  // A run with status 1 whose failures are all listed gives 0, while a run with status 0 and one
  // stale entry gives 1.
  return exact ? 0 : 1;
}

}  // namespace pisuite
