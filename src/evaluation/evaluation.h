#pragma once
// The evaluation of a run: for every test weight its conventional mass with
// the air-buoyancy correction, the expanded uncertainty U of that mass from a
// full budget, the maximum permissible error δm of its class and the verdict
// of OIML R 111-1 §5.2 and §5.3.1. Everything is computed in double precision
// from the texts of the results table (the values the operator sees) and the
// run's parameters; nothing of the run's own results changes.
//
// Formulas, with their sources (also in docs/EVALUATION.md):
//   C     = m_cr·(ρ_a − ρ₀)·(1/ρ_t − 1/ρ_r), ρ₀ = 1.2 kg/m³   (OIML R 111-1 C.6.3)
//   m_ct  = m_cr + X̄ + C   (C = 0 when the correction is not applied)
//   u_w   = √(Σ(Xi − X̄)²/(n(n − 1))) for n > 1 cycles, else s/√n   (GUM 4.2.3)
//   u(m_cr) = √((U_r/k_r)² + (limit/√3)²)                 (GUM 4.3.7)
//   u_b²  = (∂C/∂ρ_a·u(ρ_a))² + (∂C/∂ρ_t·u(ρ_t))² + (∂C/∂ρ_r·u(ρ_r))²  (GUM 5.1.2)
//   u_ba² = (d/√6)² + u_sens² + u_ecc² + u_mag²            (OIML R 111-1 C.6.4)
//   u_c   = √(u_w² + u(m_cr)² + u_b² + u_ba²), U = k·u_c   (GUM 5.1.2, 6.2.1)
//   verdict: U ≤ δm/3 and |m_ct − m₀| ≤ δm − U            (OIML R 111-1 5.2, 5.3.1)

#include <optional>
#include <string>
#include <vector>

#include "evaluation/air_density.h"
#include "evaluation/data_tables.h"
#include "evaluation/evaluation_inputs.h"
#include "session/session.h"

namespace librato {
class ResultsTable;
}

namespace librato::evaluation {

inline constexpr double kReferenceAirDensity = 1.2;  // ρ₀, kg/m³ (OIML R 111-1 2.3)

// The run as the evaluation reads it.
struct RunOfEvaluation {
  SessionParameters params;  // the scheme, the reference masses, the ambient texts
  const ResultsTable* table = nullptr;
  // The balance's decimals (display step 10^−decimals g); below 0: read from
  // the first reading of the table.
  int decimals = -1;
};

enum class Verdict { Conforms, Fails, Undetermined, None };

// One line of a weight's budget: an independent contribution to u_c², in mg.
enum class Component {
  Weighing,      // u_w
  Reference,     // U_r/k_r
  Instability,   // instability limit/√3
  BuoyancyAir,   // |∂C/∂ρ_a|·u(ρ_a)
  BuoyancyTest,  // |∂C/∂ρ_t|·u(ρ_t)
  BuoyancyRef,   // |∂C/∂ρ_r|·u(ρ_r)
  Display,       // d/√6
  Sensitivity,
  Eccentricity,
  Magnetism,
};
struct BudgetLine {
  Component component;
  double u_mg = 0;
  double share = 0;                // u²/u_c², 0 when u_c is 0
  std::string sourceRu, sourceEn;  // where the value comes from, with its numbers
};

// Why something could not be computed or decided; English and Russian.
struct Problem {
  std::string en, ru;
};

struct WeightEvaluation {
  int number = 0;                  // the test weight's place in the run, from 1
  std::string weightNumber;        // its own number ("№ гири"), when entered
  int lastRow = 0;                 // the table row of its mass
  double nominalGrams = 0;         // m₀
  int differences = 0;             // n
  double meanDifferenceGrams = 0;  // X̄ as the table shows it
  // Buoyancy correction C (computed even when not applied), and whether
  // m_ct includes it; none when ρ_a could not be had.
  std::optional<double> correctionMg;
  bool correctionApplied = false;
  std::optional<double> mctGrams;
  std::optional<double> deviationMg;  // m_ct − m₀
  std::optional<double> ucMg, UMg;
  std::optional<double> mpeMg;  // δm
  int mpeLine = 0;              // the table's line it came from
  std::string mpeNominalText;
  Verdict verdict = Verdict::None;
  std::vector<BudgetLine> budget;  // empty when u_c could not be had
  std::vector<Problem> problems;   // why there is no U or no verdict
};

struct EvaluationResult {
  double k = 2;
  WeightClass weightClass = WeightClass::None;
  std::optional<AirDensityEstimate> air;
  bool correctionApplied = false;
  std::string mpePath;  // the δm table used ("" when none was needed or read)
  int decimals = -1;
  std::vector<WeightEvaluation> weights;
  // Problems of the whole evaluation (inputs, ambient fields) and warnings
  // (air outside the equation's range).
  std::vector<Problem> problems;
  std::vector<Problem> warnings;
};

// The evaluation of one run. `mpe` may be null: then no weight gets a δm
// (and the problem says the table could not be read). Never throws for
// texts that do not read: they become problems.
EvaluationResult Evaluate(const RunOfEvaluation& run, const EvaluationInputs& in,
                          const MpeTable* mpe);

// The verdict rule with its edges, on values in mg: decided on whole
// nanograms (1e-6 mg, far below any stated digit and far above the
// rounding noise of doubles for masses up to 50 kg), each edge counting as
// met (R 111-1 writes "≤"): U ≤ δm/3 as 3·U ≤ δm, |m_ct − m₀| ≤ δm − U.
Verdict Judge(double deviationMg, double UMg, double mpeMg);

// The evaluation's own results as name/value pairs (for the run's record):
// the air density, the table used, and per weight "weight.<n>.<name>"
// (row, nominal_g, mct_g, deviation_mg, correction_mg, uc_mg, U_mg, mpe_mg,
// mpe_line, verdict, and note: every reason for a missing U or verdict, in
// Russian, "; " between them).
Pairs ResultPairs(const EvaluationResult& r);

}  // namespace librato::evaluation
