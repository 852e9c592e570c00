// --baseline FILE: the cases a run is expected to fail, one id a line, and
// the judgement of a run against them.
#pragma once

#include <string>
#include <vector>

#include "results.h"

namespace pisuite {

// Reads the ids: '#' starts a comment, blanks around an id and empty lines
// are dropped. False with "can't read baseline PATH" in *error when the file
// can't be read, or with the line when a line holds more than one word.
bool ReadBaseline(const std::string& path, std::vector<std::string>* ids, std::string* error);

struct BaselineJudgement {
  std::vector<std::string> new_failures;  // failed, not listed
  std::vector<std::string> stale;         // listed, ran and did not fail
  std::vector<std::string> unknown;       // listed, no case of the suite
};

// Every case id of the suite, piclient's and the deep ones, slow ones too.
std::vector<std::string> AllCaseIds();

// known: every case id of the suite, to tell a misspelt or retired entry
// from one that only was not selected.
BaselineJudgement JudgeBaseline(const std::vector<std::string>& listed,
                                const std::vector<std::string>& known, const SuiteResult& result);

// The lines that name each entry out of place ("baseline: new failure ID",
// "baseline: stale entry ID (it no longer fails)", "baseline: stale entry
// ID (no case of the suite)"), each with its line end.
std::string BaselineLines(const BaselineJudgement& judgement);

// The exit status with a baseline: status when it is 2 (the suite could not
// run everything), else 0 when the failures are exactly the listed ones
// and 1 otherwise.
int BaselineStatus(int status, const BaselineJudgement& judgement);

}  // namespace pisuite
