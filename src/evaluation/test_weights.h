#pragma once
// The test weights of a run as the results table holds them: which rows
// carry each weight's differences and its mean, read back from the texts the
// operator sees, in the order of the run.

#include <optional>
#include <string>
#include <vector>

#include "results/results_calc.h"
#include "results/results_table.h"

namespace librato::evaluation {

struct TestWeightRows {
  int number = 0;            // from 1, in the order of the run
  std::string weightNumber;  // "№ гири" of its rows, when entered
  int lastRow = 0;           // the row of its mass (and of its mean)
  std::vector<int> differenceRows;
  // The differences and X̄ in grams as the table shows them; none when a
  // text does not read (`unreadable` then names it).
  std::vector<double> differences;
  std::optional<double> mean;
  std::string unreadable;
};

// Individual cycles: every weight whose mean has been written (rows as the
// mass determination lays them out: F..L per weight, one difference every J
// rows); group cycles: every test row holding a difference, one weight each.
// None in the determination mode (no masses are determined there).
std::vector<TestWeightRows> TestWeightsOf(const ResultsTable& table, const CalcOptions& opt);

// Decimals of the first reading of the table; -1 when there is none.
int DecimalsOfReadings(const ResultsTable& table);

}  // namespace librato::evaluation
