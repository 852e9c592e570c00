// The HTML report of a run: one self-contained page for a person to read.
#pragma once

#include <string>

#include "results.h"

namespace pisuite {

// The page: summary tiles by outcome and by group, a table of every case
// (filterable by outcome, class and group when scripts run), and for each
// case its cited rules, expected and actual side by side, and its
// transcript as a sequence of arrows between client and server; a chart of
// what the timing cases measured; the rules of the protocol reference.
std::string HtmlReport(const SuiteResult& result);

// Writes HtmlReport to path; false, with the reason in *error, when the
// file can't be written.
bool WriteHtml(const std::string& path, const SuiteResult& result, std::string* error);

}  // namespace pisuite
