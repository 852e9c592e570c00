// pisuite compare: the outcomes of several runs side by side, read from
// their JSON reports, as a text matrix and as an HTML page. It compares and
// does not judge: its exit status says only whether every report was read.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pisuite {

// What a comparison needs of one JSON report.
struct RunSummary {
  std::string path;  // as given
  std::string server;
  std::string started;
  std::string summary;  // the report's closing line
  struct Row {
    std::string id;
    std::string case_class;  // "must", "client", ...; empty in reports before classes
    std::string outcome;     // "pass", "fail", "warn", "info", "skip" or "error"
  };
  std::vector<Row> cases;
};

// Reads a JSON report of pisuite (schema 1, or one from before the deep
// cases, whose "status" gives the outcome). False with "PATH: REASON" in
// *error when the file can't be read or is not such a report.
bool ReadRunSummary(const std::string& path, RunSummary* out, std::string* error);

// One row per case id, in the order the runs first name them; a cell per
// run, empty where that run has no such case. A row differs when any two of
// its cells do.
struct Matrix {
  struct Row {
    std::string id;
    std::string case_class;
    std::vector<std::string> cells;
    bool differs = false;
  };
  std::vector<Row> rows;
};

Matrix BuildMatrix(const std::vector<RunSummary>& runs);

// The runs numbered with their files, then a line per row: the id, a
// column per run ("-" for a case the run lacks) and "*" on a row that
// differs; then "N cases, N differ". only_differing: the rows that differ.
std::string MatrixText(const std::vector<RunSummary>& runs, const Matrix& matrix,
                       bool only_differing);

// The same as a self-contained page: a tile per run, the matrix with cells
// coloured by outcome and a filter for the rows that differ.
std::string MatrixHtml(const std::vector<RunSummary>& runs, const Matrix& matrix);

// The command: reads every report, prints the matrix, writes the page when
// html is not empty. 0, or 2 with the reason on err when a report can't be
// read or the page can't be written.
int RunCompare(const std::vector<std::string>& paths, const std::string& html, bool only_differing,
               std::FILE* out, std::FILE* err);

}  // namespace pisuite
