/*
 * Lines up the outcomes of several JSON reports by case id and renders them as a text matrix and,
 * on request, as an HTML page. RunCompare drives it: ReadRunSummary turns each path into a
 * RunSummary, BuildMatrix merges those into rows, and MatrixText and MatrixHtml render the same
 * rows. A row's cells are indexed by the position of the run, so both renderers need the very
 * runs, in the same order, that BuildMatrix was given. Nothing is printed until all reports have
 * been read, so a bad one leaves no partial matrix.
 */
#include "compare.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "file_output.h"
#include "html_page.h"

namespace pisuite {
namespace {

using nlohmann::json;

// Width of one run's column in the text matrix: the longest outcome and a
// blank.
constexpr size_t kCellWidth = 6;

// A key that is absent and one whose value is not a string both give an empty string, so callers
// test for emptiness and no JSON type error is thrown.
std::string Text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The outcome of a report from before the deep cases, from its status.
std::string OutcomeOfStatus(const std::string& status) {
  static const std::map<std::string, std::string> kOutcomes = {
      {"passed", "pass"},  {"failed", "fail"},        {"error", "error"}, {"not run", "skip"},
      {"warning", "warn"}, {"informational", "info"}, {"skipped", "skip"}};
  // A status the table doesn't know passes through unchanged, so it still shows up in the matrix
  // under its own name.
  auto it = kOutcomes.find(status);
  return it != kOutcomes.end() ? it->second : status;
}

}  // namespace

bool ReadRunSummary(const std::string& path, RunSummary* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": can't be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The last argument turns exceptions off: bad input gives a discarded value, tested next,
  // instead of a throw.
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) {
    *error = path + ": not JSON";
    return false;
  }
  // The order of the tests matters: contains guards the [] after it, which on a non-const object
  // would insert a null "cases" when the key is missing.
  if (!doc.is_object() || !doc.contains("cases") || !doc["cases"].is_array()) {
    *error = path + ": not a pisuite JSON report (no \"cases\" list)";
    return false;
  }
  // Filled as a local and moved to *out at the end, so a failure halfway through the cases leaves
  // *out as it was.
  RunSummary run;
  run.path = path;
  run.server = Text(doc, "server");
  run.started = Text(doc, "started");
  run.summary = Text(doc, "summary");
  for (const json& c : doc["cases"]) {
    if (!c.is_object() || Text(c, "id").empty()) {
      *error = path + ": a case without an id";
      return false;
    }
    std::string outcome = Text(c, "outcome");
    if (outcome.empty()) {
      outcome = OutcomeOfStatus(Text(c, "status"));
    }
    run.cases.push_back({Text(c, "id"), Text(c, "class"), outcome});
  }
  *out = std::move(run);
  return true;
}

Matrix BuildMatrix(const std::vector<RunSummary>& runs) {
  Matrix matrix;
  // Maps a case id to its index in matrix.rows. An index stays valid when push_back reallocates
  // the rows; a pointer would not.
  std::map<std::string, size_t> row_of;
  for (size_t r = 0; r < runs.size(); ++r) {
    for (const RunSummary::Row& c : runs[r].cases) {
      // emplace inserts only a new id, and the size before the push is the index its row is about
      // to get. An id that comes twice in one run finds its row again, and the later outcome
      // replaces the earlier.
      auto [it, fresh] = row_of.emplace(c.id, matrix.rows.size());
      if (fresh) {
        matrix.rows.push_back({c.id, c.case_class, std::vector<std::string>(runs.size()), false});
      }
      Matrix::Row& row = matrix.rows[it->second];
      row.cells[r] = c.outcome;
      // A first report without classes leaves this empty; the first later run that names the class
      // fills it in.
      if (row.case_class.empty()) {
        row.case_class = c.case_class;
      }
    }
  }
  for (Matrix::Row& row : matrix.rows) {
    // Comparing neighbours is enough: if no adjacent pair differs, all cells are equal. An empty
    // cell counts as a value, so "pass" beside a missing case differs, while a single run never
    // does.
    row.differs = std::adjacent_find(row.cells.begin(), row.cells.end(), std::not_equal_to<>()) !=
                  row.cells.end();
  }
  return matrix;
}

std::string MatrixText(const std::vector<RunSummary>& runs, const Matrix& matrix,
                       bool only_differing) {
  std::string out;
  for (size_t r = 0; r < runs.size(); ++r) {
    out += std::to_string(r + 1) + "  " + runs[r].path;
    if (!runs[r].summary.empty()) {
      out += ": " + runs[r].summary;
    }
    out += "\n";
  }
  size_t width = 4;
  for (const Matrix::Row& row : matrix.rows) {
    width = std::max(width, row.id.size());
  }
  // Pads but never cuts: the max keeps a text longer than its column whole, at the price of
  // shifting the rest of that line.
  auto pad = [](std::string text, size_t to) {
    text.resize(std::max(text.size(), to), ' ');
    return text;
  };
  std::string head = pad("case", width + 2);
  for (size_t r = 0; r < runs.size(); ++r) {
    head += pad(std::to_string(r + 1), kCellWidth);
  }
  while (head.ends_with(' ')) {
    head.pop_back();
  }
  out += head + "\n";
  size_t differing = 0;
  for (const Matrix::Row& row : matrix.rows) {
    // Counted before the filter, so the closing line gives the same totals with or without
    // only_differing.
    differing += row.differs ? 1 : 0;
    if (only_differing && !row.differs) {
      continue;
    }
    std::string line = pad(row.id, width + 2);
    for (const std::string& cell : row.cells) {
      line += pad(cell.empty() ? "-" : cell, kCellWidth);
    }
    if (row.differs) {
      line += "*";
    }
    while (line.ends_with(' ')) {
      line.pop_back();
    }
    out += line + "\n";
  }
  out += std::to_string(matrix.rows.size()) + " cases, " + std::to_string(differing) + " differ\n";
  return out;
}

std::string MatrixHtml(const std::vector<RunSummary>& runs, const Matrix& matrix) {
  const std::string nonce = NewNonce();
  std::string page = PageStart("pisuite comparison", nonce);
  page += "<header><h1>pisuite comparison</h1>\n<p class=\"meta\">" + std::to_string(runs.size()) +
          " runs \u00b7 " + std::to_string(matrix.rows.size()) +
          " cases</p></header>\n<main>\n<h2>Runs</h2>\n<div class=\"tiles\" id=\"runs\">\n";
  for (size_t r = 0; r < runs.size(); ++r) {
    std::map<std::string, int> counts;
    for (const RunSummary::Row& c : runs[r].cases) {
      ++counts[c.outcome];
    }
    std::string bar;
    std::string words;
    // Fixes the order of the bar's segments. An outcome outside these six gets no segment and no
    // count here, though its cells still appear in the table below.
    for (const char* outcome : {"pass", "fail", "warn", "info", "skip", "error"}) {
      auto it = counts.find(outcome);
      if (it == counts.end()) {
        continue;
      }
      char width[32];
      // No division by zero: a counted outcome means the run has at least one case. 3 of 8 cases
      // give "37.50%".
      std::snprintf(width, sizeof width, "%.2f%%", 100.0 * it->second / runs[r].cases.size());
      bar +=
          std::string("<span class=\"bg-") + outcome + "\" style=\"width:" + width + "\"></span>";
      words += (words.empty() ? "" : " \u00b7 ") + std::to_string(it->second) + " " + outcome;
    }
    page += "<div class=\"tile group run\"><span class=\"name\">" + std::to_string(r + 1) +
            "</span> <span class=\"mono\">" + HtmlEscaped(runs[r].path) +
            "</span><div class=\"counts\">" + HtmlEscaped(runs[r].server) +
            (runs[r].started.empty() ? "" : " \u00b7 " + HtmlEscaped(runs[r].started)) +
            "</div><div class=\"bar\">" + bar + "</div><div class=\"counts\">" + words +
            "</div></div>\n";
  }
  // Counted in a pass of its own because the filter's label, which states the number, comes before
  // the table.
  size_t differing = 0;
  for (const Matrix::Row& row : matrix.rows) {
    differing += row.differs ? 1 : 0;
  }
  page +=
      "</div>\n<h2>Cases</h2>\n<form class=\"filters\" data-for=\"matrix\" hidden><label>"
      "<input type=\"checkbox\" data-key=\"differs\"> only the " +
      std::to_string(differing) +
      " rows that differ</label><span class=\"shown\"></span></form>\n<table id=\"matrix\">"
      "<thead><tr><th>case</th><th>class</th>";
  for (size_t r = 0; r < runs.size(); ++r) {
    page += "<th class=\"cell\" title=\"" + HtmlEscaped(runs[r].path) + "\">" +
            std::to_string(r + 1) + "</th>";
  }
  page += "</tr></thead>\n<tbody>\n";
  for (const Matrix::Row& row : matrix.rows) {
    page += std::string("<tr data-row data-differs=\"") + (row.differs ? "1" : "0") + "\"" +
            (row.differs ? " class=\"differ\"" : "") + "><td class=\"id\">" + HtmlEscaped(row.id) +
            "</td><td class=\"cls\">" + HtmlEscaped(row.case_class) + "</td>";
    for (const std::string& cell : row.cells) {
      page += cell.empty() ? std::string("<td class=\"cell muted\">\u2014</td>")
                           : "<td class=\"cell\"><span class=\"badge bg-" + HtmlEscaped(cell) +
                                 "\">" + HtmlEscaped(cell) + "</span></td>";
    }
    page += "</tr>\n";
  }
  page += "</tbody></table>\n</main>\n" + PageEnd(nonce);
  return page;
}

int RunCompare(const std::vector<std::string>& paths, const std::string& html, bool only_differing,
               std::FILE* out, std::FILE* err) {
  std::vector<RunSummary> runs(paths.size());
  std::string error;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!ReadRunSummary(paths[i], &runs[i], &error)) {
      std::fprintf(err, "pisuite: %s\n", error.c_str());
      return 2;
    }
  }
  const Matrix matrix = BuildMatrix(runs);
  std::fputs(MatrixText(runs, matrix, only_differing).c_str(), out);
  std::fflush(out);
  if (!html.empty() && !WriteWholeFile(html, MatrixHtml(runs, matrix), &error)) {
    std::fprintf(err, "pisuite: %s\n", error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace pisuite
