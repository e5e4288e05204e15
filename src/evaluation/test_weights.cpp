/*
 * Finds in a weighing run's results table the rows of each test weight, the differences that give
 * the balance's pooled standard deviation, and the decimals of the readings. Two layouts are
 * walked: with GroupCycle, each row whose label starts with B and that has a difference closes one
 * weight, and groups split at rows starting with A; otherwise the rows follow fixed arithmetic
 * from MethodABA, Depend and CyclesToWeight. TestWeightsOf and PooledBalanceSko each compute those
 * row positions themselves, so a change to a layout must be made in both.
 */
#include "evaluation/test_weights.h"

#include <cmath>

#include "link/mass_text.h"

namespace librato::evaluation {

namespace {

using Col = ResultsTable::Column;

bool LabelStarts(const ResultsTable& t, int row, char c) {
  const std::string& label = t.cell(Col::kLabel, row);
  return !label.empty() && label[0] == c;
}

// Reads the cell into `v`; on failure names the cell in `w.unreadable`.
bool ReadCell(const ResultsTable& t, int col, int row, TestWeightRows& w, double& v) {
  const std::string& text = t.cell(col, row);
  if (ParseDecimal(text, v)) return true;
  if (w.unreadable.empty())
    w.unreadable = "«" + text + "» (строка " + std::to_string(row) + ", столбец «" +
                   ResultsTable::Headers()[static_cast<std::size_t>(col)] + "»)";
  return false;
}

void ReadValues(const ResultsTable& t, TestWeightRows& w, int meanCol) {
  bool ok = true;
  for (int r : w.differenceRows) {
    double x = 0;
    // ReadCell comes before && so every difference is read and pushed, as 0 where unreadable; the
    // mean is set only when every cell read.
    ok = ReadCell(t, Col::kDifference, r, w, x) && ok;
    w.differences.push_back(x);
  }
  double m = 0;
  if (ReadCell(t, meanCol, w.lastRow, w, m) && ok) w.mean = m;
}

}  // namespace

std::vector<TestWeightRows> TestWeightsOf(const ResultsTable& table, const CalcOptions& opt) {
  std::vector<TestWeightRows> out;
  // A run that determines the standard deviation holds no test weights.
  if (opt.DetermineSKO) return out;
  const int rows = table.rowCount();
  if (opt.GroupCycle) {
    int number = 0;
    for (int r = 1; r < rows; ++r) {
      // number counts every B row, open ones too, so a weight keeps the number of its place in the
      // run.
      if (!LabelStarts(table, r, 'B')) continue;
      ++number;
      if (table.cell(Col::kDifference, r).empty()) continue;  // its group is not closed yet
      TestWeightRows w;
      w.number = number;
      w.weightNumber = table.cell(Col::kWeightNo, r);
      w.lastRow = r;
      w.differenceRows = {r};
      ReadValues(table, w, Col::kDifference);
      out.push_back(std::move(w));
    }
    return out;
  }
  // With MethodABA, Depend and two cycles: k = 1, jump 2, last rows 4, 8, …, and the first
  // weight's differences sit at rows 2 and 4. With neither option and one cycle: k = 2, jump 4,
  // last rows 3, 7, ….
  const int k = opt.MethodABA ? 1 : 2;
  const int cycles = opt.CyclesToWeight;
  if (cycles < 1) return out;
  // Rows per cycle between one difference and the next (as the per-weight
  // standard deviation walks them).
  const int jump = 2 + (opt.MethodABA ? 0 : 1) + (opt.Depend ? 0 : 1);
  for (int w = 0;; ++w) {
    const int last = opt.Depend ? (k + 1) * cycles * (w + 1) : (k + 2) * cycles * (w + 1) - 1;
    // The walk stops at the first weight whose last row lies past the table or whose mean is still
    // empty; no weight after it is looked at.
    if (last >= rows || table.cell(Col::kMean, last).empty()) break;
    TestWeightRows t;
    t.number = w + 1;
    t.weightNumber = table.cell(Col::kWeightNo, last);
    t.lastRow = last;
    for (int r = last - (cycles - 1) * jump; r <= last; r += jump) t.differenceRows.push_back(r);
    ReadValues(table, t, Col::kMean);
    out.push_back(std::move(t));
  }
  return out;
}

PooledSko PooledBalanceSko(const ResultsTable& table, const CalcOptions& opt) {
  PooledSko out;
  const int rows = table.rowCount();
  std::vector<std::vector<int>> groups;
  if (opt.GroupCycle) {
    std::vector<int> group;
    for (int r = 1; r < rows; ++r) {
      if (LabelStarts(table, r, 'A')) {
        if (!group.empty()) groups.push_back(std::move(group));
        group.clear();
      } else if (LabelStarts(table, r, 'B') && !table.cell(Col::kDifference, r).empty()) {
        group.push_back(r);
      }
    }
    if (!group.empty()) groups.push_back(std::move(group));
  } else if (opt.CyclesToWeight >= 1) {
    const int k = opt.MethodABA ? 1 : 2;
    const int cycles = opt.CyclesToWeight;
    const int jump = 2 + (opt.MethodABA ? 0 : 1) + (opt.Depend ? 0 : 1);
    for (int w = 0;; ++w) {
      const int last = opt.Depend ? (k + 1) * cycles * (w + 1) : (k + 2) * cycles * (w + 1) - 1;
      const int first = last - (cycles - 1) * jump;
      if (first >= rows) break;
      // A weight cut short by the run's end keeps the cycles it has.
      std::vector<int> group;
      for (int r = first; r <= last && r < rows; r += jump)
        if (!table.cell(Col::kDifference, r).empty()) group.push_back(r);
      if (!group.empty()) groups.push_back(std::move(group));
    }
  }
  std::vector<std::vector<double>> values;
  for (const std::vector<int>& g : groups) {
    std::vector<double> v;
    for (int r : g) {
      double x = 0;
      const std::string& text = table.cell(Col::kDifference, r);
      // One unreadable difference ends the whole determination with no s; the counts gathered so
      // far stay in out.
      if (!ParseDecimal(text, x)) {
        out.whyNoneRu = "разность «" + text + "» (строка " + std::to_string(r) + ") не читается";
        out.whyNoneEn =
            "the difference \"" + text + "\" (row " + std::to_string(r) + ") does not read";
        return out;
      }
      v.push_back(x);
    }
    out.differences += static_cast<int>(v.size());
    values.push_back(std::move(v));
  }
  out.groups = static_cast<int>(values.size());
  out.oneSeries = true;
  for (const std::vector<double>& v : values)
    if (v.size() > 1) out.oneSeries = false;
  // When no group holds two differences, their single values are pooled as one series: three
  // one-difference groups give ν = 2 instead of 0.
  if (out.oneSeries && values.size() > 1) {
    std::vector<double> all;
    for (const std::vector<double>& v : values) all.push_back(v.front());
    values = {all};
  }
  // Pooled variance: squares about each group's own mean, over Σ(n − 1). Groups {1, 3} and {2, 2,
  // 5} give q = 2 + 6 = 8, ν = 3 and s = √(8/3).
  double q = 0;
  for (const std::vector<double>& v : values) {
    double mean = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    for (double x : v) q += (x - mean) * (x - mean);
    out.dof += static_cast<int>(v.size()) - 1;
  }
  // A table with no groups at all also lands here, since the count stays 0.
  if (out.differences == 0) {
    out.whyNoneRu = "в определении СКО нет разностей";
    out.whyNoneEn = "the determination holds no difference";
    return out;
  }
  if (out.dof == 0) {
    out.whyNoneRu = "в определении СКО одна разность: ν = 0, СКО по нему не определяется";
    out.whyNoneEn = "the determination holds one difference: nu = 0, no s";
    return out;
  }
  out.sGrams = std::sqrt(q / out.dof);
  return out;
}

// The first non-empty reading from row 1 decides: "12,3450" gives 4 and "100" gives 0; -1 when no
// reading has text.
int DecimalsOfReadings(const ResultsTable& table) {
  for (int r = 1; r < table.rowCount(); ++r) {
    const std::string& text = table.cell(Col::kReading, r);
    if (text.empty()) continue;
    const std::size_t sep = text.find_first_of(",.");
    return sep == std::string::npos ? 0 : static_cast<int>(text.size() - sep - 1);
  }
  return -1;
}

}  // namespace librato::evaluation
