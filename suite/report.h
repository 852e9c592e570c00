// The three outputs of a run: the text on standard output, the JUnit XML
// file and the JSON file.
#pragma once

#include <cstdio>
#include <string>

#include "results.h"

namespace pisuite {

// The line of one case or setup step ("PASS id", "FAIL id" and what failed,
// "ERROR id" and the reason, "SKIP id"), and under verbose piclient's lines
// and the transcript.
// With color, the status word is in the colour of its status (for a
// terminal).
void PrintCase(std::FILE* out, const CaseResult& result, bool verbose, bool color = false);

// The line of a setup step, without its line end: "SETUP id passed", or
// the name of its status in place of "passed".
std::string SetupLine(const CaseResult& result);

// "N passed, N failed" and ", N warnings", ", N informational", ", N skipped",
// ", N errors", ", N not run" when there are any.
std::string SummaryLine(const Counts& counts);

// Write the report; false, with the reason in *error, when the file can't
// be written.
bool WriteJunit(const std::string& path, const SuiteResult& result, std::string* error);
bool WriteJson(const std::string& path, const SuiteResult& result, std::string* error);

}  // namespace pisuite
