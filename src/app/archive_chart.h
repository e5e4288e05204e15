#pragma once
// The archive window's chart: each test weight's differences Xi (Xj) in the
// order they were taken, their mean and the band mean ± s, so that an
// outlier or a drift within a weight shows at a glance.

#include <optional>
#include <string>
#include <vector>

#include "results/results_table.h"
#include "session/session.h"

class QChart;

namespace librato::app {

struct WeightDifferences {
  int weight = 0;           // 1-based, the row of the weight numbers grid
  std::string number;       // its number from that grid; empty: none entered
  std::vector<double> xi;   // grams, in the order of the table's rows
  double mean = 0;          // of xi
  std::optional<double> s;  // standard deviation of one difference; none below two
};

// The differences of every B row that holds one (column "Xi (Xj), г"),
// grouped by the test weight the plan gives that B row, weights in order,
// each with its number from `numbers` (weight w at [w - 1]) when the run
// used the numbers. A cell that does not read as a number is left out.
std::vector<WeightDifferences> DifferencesByWeight(const ResultsTable& table,
                                                   const SessionParameters& params,
                                                   const std::vector<std::string>& numbers = {});

// How the chart's axis names a weight: its number, else its place in the
// run in parentheses ("(2)"), so that the two are never taken for each other.
std::string WeightLabel(const WeightDifferences& w);

// Where the i-th of n differences of weight w stands on the chart's x axis:
// side by side around w, in the order they were taken.
double ChartX(int weight, int i, int n);

// Fills `chart` with the series (objectNames "seriesXi", "seriesMean", and
// "seriesS" for each weight's band from mean - s to mean + s) and its axes;
// values with `decimals` + 1 decimals, as in the table (none known: 5).
void FillDifferencesChart(QChart& chart, const std::vector<WeightDifferences>& weights,
                          int decimals);

}  // namespace librato::app
