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

// The balance's standard deviation s of one difference from a
// determination run ("Определение СКО", every B placement the reference
// again), for the evaluation of weights weighed with one difference:
// the differences pooled within the run's groups (a weight's C cycles in
// individual cycles, the placements between two A in group cycles),
//   s² = Σ_i Σ_j (x_ij − x̄_i)² / ν,  ν = Σ_i (n_i − 1)
// (the pooled estimate of JCGM 100:2008 H.3.6 and ISO 5725-2), never the
// spread of the group means, which is smaller by √C. Where every group holds
// one difference (one cycle per weight, one weight per group cycle) the
// series of differences is itself the group: ν = n − 1, the value the run's
// own label showed. ν = 0 gives no s, and says why.
struct PooledSko {
  std::optional<double> sGrams;
  int dof = 0;
  int groups = 0;
  int differences = 0;
  bool oneSeries = false;  // the series taken as one group
  std::string whyNoneRu, whyNoneEn;
};
PooledSko PooledBalanceSko(const ResultsTable& table, const CalcOptions& opt);

}  // namespace librato::evaluation
