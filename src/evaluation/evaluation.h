#pragma once
// The evaluation of a run: for every test weight its conventional mass with
// the air-buoyancy correction, the expanded uncertainty U of that mass from a
// full budget with the degrees of freedom of every contribution, the maximum
// permissible error δm of its class and the verdict. Everything is computed
// in double precision from the texts of the results table (the values the
// operator sees) and the run's parameters; nothing of the run's own results
// changes.
//
// Formulas, with their sources (also in docs/EVALUATION.md):
//   C     = m_cr·(ρ_a − ρ₀)·(1/ρ_t − 1/ρ_r), ρ₀ = 1.2 kg/m³   (OIML R 111-1 C.6.3)
//   m_ct  = m_cr + X̄ + C   (C = 0 when the correction is not applied)
//   u_w   = √(Σ(Xi − X̄)²/(n(n − 1))) for n > 1 cycles, ν = n − 1;
//           else s/√n with the ν of s                          (GUM 4.2.3)
//   u(m_cr) = √((U_r/k_r)² + (limit/√3)²)                     (GUM 4.3.7)
//   u_b²  = (∂C/∂ρ_a·u(ρ_a))² + (∂C/∂ρ_t·u(ρ_t))²
//           + m_cr²(ρ_a − ρ₀)(ρ_a − ρ₀ − 2(ρ_al − ρ₀))·u²(ρ_r)/ρ_r⁴
//                                                  (OIML R 111-1 C.6.3, GUM 5.1.2)
//   u_ba² = (d/√6)² + u_sens² + u_ecc² + u_mag²                (OIML R 111-1 C.6.4)
//   u_c   = √(u_w² + u(m_cr)² + u_b² + u_ba²)                  (GUM 5.1.2)
//   ν_eff by Welch–Satterthwaite (GUM G.4.1), k = t_95.45(ν_eff) (GUM G.3,
//   EA-4/02) or a fixed k; U = k·u_c                           (GUM 6.2.1)
//   verdict: U ≤ δm/3 and |m_ct − m₀| + |C_not applied| ≤ δm − U
//            (OIML R 111-1 5.2, 5.3.1; GUM F.2.4.5 for a known effect left
//            uncorrected); |m_ct − m₀| − |C_not applied| − U > δm fails
//            whatever U.

#include <optional>
#include <string>
#include <vector>

#include "evaluation/air_density.h"
#include "evaluation/coverage.h"
#include "evaluation/data_tables.h"
#include "evaluation/evaluation_inputs.h"
#include "session/session.h"

namespace librato {
class ResultsTable;
}

namespace librato::evaluation {

inline constexpr double kReferenceAirDensity = 1.2;  // ρ₀, kg/m³ (OIML R 111-1 2.3)

// Which rules an evaluation follows. An evaluation kept with a run is
// computed again by the rules it was made with: V1, the first rules (a
// correction not applied left out of the verdict, U > δm/3 never a "fails",
// X̄ read from the mean's text, a fixed k, no limits on the inputs), for the
// evaluations runs already keep; V2 for every new one.
enum class Rules { V1 = 1, V2 = 2 };
inline constexpr Rules kCurrentRules = Rules::V2;

// Hard limits of the ambient values: outside them a value is a typing or
// unit mistake, not air in a laboratory, and gets no ρ_a.
inline constexpr double kMinCelsius = 0, kMaxCelsius = 40;
inline constexpr double kMinHectopascal = 500, kMaxHectopascal = 1200;
// Densities of weights a laboratory compares, kg/m³.
inline constexpr double kMinWeightDensity = 1000, kMaxWeightDensity = 25000;
// Air density at the reference's calibration, kg/m³ (the air of the limits
// above: about 0.55 to 1.53).
inline constexpr double kMinAirDensity = 0.5, kMaxAirDensity = 1.6;
// A fixed coverage factor.
inline constexpr double kMinFixedK = 1.0, kMaxFixedK = 5.0;

// The run as the evaluation reads it.
struct RunOfEvaluation {
  SessionParameters params;  // the scheme, the reference masses, the ambient texts
  const ResultsTable* table = nullptr;
  // The balance's decimals (display step 10^−decimals g); below 0: read from
  // the first reading of the table.
  int decimals = -1;
  // Where the ambient texts of `params` come from, as the window says it
  // ("записанные при пуске поверки", ...); empty when nobody said.
  std::string conditionsFrom;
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
  double dof = kInfiniteDof;       // its degrees of freedom (type B: infinite)
  // The third term of u_b lowers u_c² when the air now is nearer the air of
  // the reference's calibration than ρ₀ is: its u_mg is √|term|, its share
  // negative.
  bool negative = false;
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
  double meanDifferenceGrams = 0;  // X̄: the mean of the differences (V1: the mean's text)
  // Buoyancy correction C (computed even when not applied), and whether
  // m_ct includes it; none when ρ_a could not be had.
  std::optional<double> correctionMg;
  bool correctionApplied = false;
  std::optional<double> mctGrams;
  std::optional<double> deviationMg;  // m_ct − m₀
  std::optional<double> ucMg, UMg;
  // The coverage factor U used, whether it came from ν_eff, and ν_eff of
  // u_c (Welch–Satterthwaite; kInfiniteDof when every term is of type B).
  std::optional<double> k;
  bool kFromNuEff = false;
  double nuEff = kInfiniteDof;
  std::optional<double> mpeMg;  // δm
  int mpeLine = 0;              // the table's line it came from
  std::string mpeNominalText;
  // |C| that the verdict counts because C was not applied (0 otherwise).
  double uncorrectedMg = 0;
  Verdict verdict = Verdict::None;
  // The inequality that decided the verdict, with its numbers in mg
  // ("|m_ct − m₀| = 1,320 мг > δm − U = 0,359 мг"); empty without a verdict.
  std::string reasonRu, reasonEn;
  std::vector<BudgetLine> budget;  // empty when u_c could not be had
  std::vector<Problem> problems;   // why there is no U or no verdict
};

struct EvaluationResult {
  Rules rules = kCurrentRules;
  // The laboratory's fixed k; none: k from ν_eff (each weight's own).
  std::optional<double> fixedK;
  WeightClass weightClass = WeightClass::None;
  std::optional<AirDensityEstimate> air;
  bool correctionApplied = false;
  std::string mpePath;  // the δm table used ("" when none was needed or read)
  // Why the δm table could not be read, naming its file, as the caller
  // that read it says (Evaluate leaves it empty).
  std::string mpeError;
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
                          const MpeTable* mpe, Rules rules = kCurrentRules);

// The verdict and the inequality that decided it, on values in mg, decided
// on whole nanograms (1e-6 mg, far below any stated digit and far above the
// rounding noise of doubles for masses up to 50 kg), each edge counting as
// met (R 111-1 writes "≤"). `uncorrectedMg` is |C| of a correction not
// applied (GUM F.2.4.5: a known effect left uncorrected widens the interval
// the true value lies in), 0 otherwise. In this order:
//   |Δ| − |C| − U > δm           fails: outside the class whatever U is
//   3·U > δm                     undetermined
//   |Δ| + |C| ≤ δm − U           conforms
//   otherwise                    fails
// Values that are not finite (or beyond 10^12 mg) give no verdict.
struct Decision {
  Verdict verdict = Verdict::None;
  std::string ru, en;
};
Decision DecideVerdict(double deviationMg, double UMg, double mpeMg, double uncorrectedMg);

// The first rules (V1), as the evaluations kept with format 1 were decided:
// U > δm/3 undetermined, else |m_ct − m₀| ≤ δm − U conforms, else fails.
Verdict Judge(double deviationMg, double UMg, double mpeMg);

// The evaluation's own results as name/value pairs (for the run's record):
// the air density, the table used, and per weight "weight.<n>.<name>"
// (row, nominal_g, mct_g, deviation_mg, correction_mg, uc_mg, U_mg, mpe_mg,
// mpe_line, verdict, and note: every reason for a missing U or verdict, in
// Russian, "; " between them). By the V2 rules also "warnings" and per
// weight k, k_rule (fixed, nu_eff), nu_eff, uncorrected_mg and reason; by
// the V1 rules exactly the pairs those evaluations were kept with.
Pairs ResultPairs(const EvaluationResult& r);

}  // namespace librato::evaluation
