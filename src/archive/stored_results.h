#pragma once
// A stored run's results as the window held them at its end: the table, the
// lblSKO label and the counters; in the text forms of the tools; and the
// check that recomputes them.

#include <string>
#include <vector>

#include "archive/archive_types.h"
#include "results/results_table.h"

namespace librato::archive {

struct StoredTable {
  ResultsTable table;  // rows written and cells changed, in order
  std::string skoCaption;
  bool skoVisible = false;
  // From the last reading.
  int readingCount = 0, aCount = 0, bCount = 0;
  int lAp = 0;  // row of the last A reading
  int decimals = -1;
};
StoredTable TableOf(const StoredRun& run);

// The results table in the harness's text form: the header line, one line
// per row with the nine cells tab-separated, "# lblSKO: <caption>" and
// "# end: <outcome>".
std::string ResultsText(const StoredRun& run);

// The results table for spreadsheets: UTF-8 with a byte order mark, cells
// separated by ';', lines ended by CR LF, decimal comma as in the table.
std::string CsvText(const ResultsTable& table);

// What a check found wrong with one run; empty when nothing.
struct RunCheck {
  RunId id = 0;
  std::vector<std::string> problems;
  bool ok() const { return problems.empty(); }
};

// The chain (header, every entry in order, the run's head), the run's copy
// of its list line, the order of the rows against the plan, and every row
// and computed cell recomputed from the stored readings with the program's
// own row writer, CalcMultiple and Calc.
RunCheck VerifyRun(const StoredRun& run);

}  // namespace librato::archive
