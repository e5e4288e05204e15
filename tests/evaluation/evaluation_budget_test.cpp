// The budget and the verdict of every test weight, on runs written out by
// hand: each branch (correction applied and not, several cycles and one
// with a known s, group cycles), each verdict and its edges, a nominal value
// the table lacks, no class. Expected values are worked out by hand in the
// comments or computed here from the published formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "evaluation/evaluation.h"
#include "evaluation/test_weights.h"
#include "evaluation_test_support.h"
#include "results/results_table.h"
#include "support/sample_run.h"

namespace librato::evaluation {
namespace {

using testing::FillSampleTable;
using testing::PaperAirWithUncertainty;
using testing::SampleParams;
using testing::ShippedMpeTable;
using testing::WorkedExampleInputs;

const BudgetLine& Line(const WeightEvaluation& w, Component c) {
  for (const BudgetLine& l : w.budget)
    if (l.component == c) return l;
  ADD_FAILURE() << "no budget line " << static_cast<int>(c);
  static const BudgetLine none{};
  return none;
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FillSampleTable(table_);
    run_.params = SampleParams();
    run_.table = &table_;
    run_.decimals = 4;
    mpe_ = ShippedMpeTable();
  }
  EvaluationResult evaluate(const EvaluationInputs& in) { return Evaluate(run_, in, &mpe_); }

  ResultsTable table_;
  RunOfEvaluation run_;
  MpeTable mpe_;
};

// The worked example of docs/EVALUATION.md, every number of it.
TEST_F(SampleRun, WorkedExampleOfTheDocumentation) {
  const EvaluationResult r = evaluate(WorkedExampleInputs());
  ASSERT_TRUE(r.problems.empty()) << r.problems.front().en;
  ASSERT_EQ(r.weights.size(), 2u);
  EXPECT_TRUE(r.correctionApplied);  // both densities known

  // Air: 20,0 °C, 1013,25 hPa, 50 %, u = 0.1 K, 0.5 hPa, 2 % RH.
  const auto air = PaperAirWithUncertainty(20.0, 1013.25, 50, 0.1, 0.5, 2);
  ASSERT_TRUE(r.air.has_value());
  EXPECT_NEAR(r.air->rho, air.rho, 1e-12);
  EXPECT_NEAR(r.air->u, air.u, air.u * 1e-6);
  EXPECT_NEAR(r.air->rho, 1.199314, 1e-6);  // the documentation's rounded value

  const double mcr = 100000.12;  // mg
  const double C = mcr * (air.rho - 1.2) * (1 / 7950.0 - 1 / 8000.0);
  // Sensitivities of C, mg per kg/m³.
  const double dA = mcr * (1 / 7950.0 - 1 / 8000.0);
  const double dT = mcr * (air.rho - 1.2) / (7950.0 * 7950.0);
  const double dR = mcr * (air.rho - 1.2) / (8000.0 * 8000.0);
  const double ub2 = std::pow(dA * air.u, 2) + std::pow(dT * 70, 2) + std::pow(dR * 30, 2);
  // The contributions that do not depend on the weight, mg²:
  // (0.05/2)², (0.02/√3)², (0.1 mg/√6)², 0.005², 0.003².
  const double common =
      0.025 * 0.025 + 0.02 * 0.02 / 3 + 0.01 / 6 + 0.005 * 0.005 + 0.003 * 0.003 + ub2;

  struct Want {
    double mean_mg, uw_mg;
  };
  // Weight 1: X = 1.15, 1.25 mg, X̄ 1.20, Σ(X − X̄)² = 0.005, u_w = √(0.005/2) = 0.05.
  // Weight 2: X = −1.15, −0.85 mg, X̄ −1.00, Σ = 0.045, u_w = √(0.045/2) = 0.15.
  const Want want[] = {{1.20, 0.05}, {-1.00, 0.15}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("weight " + std::to_string(i + 1));
    const WeightEvaluation& w = r.weights[static_cast<std::size_t>(i)];
    EXPECT_EQ(w.number, i + 1);
    EXPECT_EQ(w.differences, 2);
    ASSERT_TRUE(w.correctionMg && w.mctGrams && w.deviationMg && w.ucMg && w.UMg && w.mpeMg);
    EXPECT_NEAR(*w.correctionMg, C, 1e-12);
    EXPECT_NEAR(*w.mctGrams, 100.00012 + want[i].mean_mg / 1000 + C / 1000, 1e-11);
    EXPECT_NEAR(*w.deviationMg, 0.12 + want[i].mean_mg + C, 1e-9);
    EXPECT_NEAR(Line(w, Component::Weighing).u_mg, want[i].uw_mg, 1e-12);
    EXPECT_NEAR(Line(w, Component::Reference).u_mg, 0.025, 1e-15);
    EXPECT_NEAR(Line(w, Component::Instability).u_mg, 0.02 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(Line(w, Component::BuoyancyAir).u_mg, dA * air.u, dA * air.u * 1e-6);
    EXPECT_NEAR(Line(w, Component::BuoyancyTest).u_mg, std::abs(dT) * 70, 1e-12);
    EXPECT_NEAR(Line(w, Component::BuoyancyRef).u_mg, std::abs(dR) * 30, 1e-12);
    EXPECT_NEAR(Line(w, Component::Display).u_mg, 0.1 / std::sqrt(6.0), 1e-15);
    const double uc = std::sqrt(common + want[i].uw_mg * want[i].uw_mg);
    EXPECT_NEAR(*w.ucMg, uc, 1e-12);
    EXPECT_NEAR(*w.UMg, 2 * uc, 2e-12);
    double shares = 0;
    for (const BudgetLine& l : w.budget) shares += l.share;
    EXPECT_NEAR(shares, 1.0, 1e-12);
    EXPECT_NEAR(Line(w, Component::Weighing).share, want[i].uw_mg * want[i].uw_mg / (uc * uc),
                1e-12);
    // F2 at 100 g: δm = 1.6 mg; 3U ≤ 1.6 and |Δ| ≤ 1.6 − U.
    EXPECT_EQ(*w.mpeMg, 1.6);
    EXPECT_EQ(w.verdict, Verdict::Conforms);
  }
  // Rounded as the documentation shows them.
  EXPECT_NEAR(*r.weights[0].UMg, 0.14084, 5e-6);
  EXPECT_NEAR(*r.weights[1].UMg, 0.31597, 5e-6);
  EXPECT_NEAR(*r.weights[0].deviationMg, 1.31995, 5e-6);
  EXPECT_NEAR(*r.weights[1].deviationMg, -0.88005, 5e-6);
  EXPECT_NEAR(*r.weights[0].mctGrams, 100.0013199, 5e-8);
  EXPECT_NEAR(Line(r.weights[0], Component::Weighing).share, 0.5041, 5e-5);
  EXPECT_NEAR(Line(r.weights[0], Component::Display).share, 0.3361, 5e-5);
}

TEST_F(SampleRun, EachClassGivesItsOwnVerdict) {
  struct Case {
    WeightClass c;
    double mpe;
    Verdict first, second;
  };
  // U is about 0.141 and 0.316 mg, |Δ| about 1.320 and 0.880 mg.
  const Case cases[] = {
      // F1, δm 0.5: 3U = 0.42 ≤ 0.5 but 1.32 > 0.5 − 0.14; weight 2's
      // 3U = 0.95 > 0.5, yet |Δ| − U = 0.564 > 0.5: outside whatever U.
      {WeightClass::F1, 0.5, Verdict::Fails, Verdict::Fails},
      // E2, δm 0.16: U > δm/3 for both, and both certainly outside
      // (1.320 − 0.141 and 0.880 − 0.316 above 0.16).
      {WeightClass::E2, 0.16, Verdict::Fails, Verdict::Fails},
      // F2 with a larger δm would conform; M1, δm 5.0: both well inside.
      {WeightClass::M1, 5.0, Verdict::Conforms, Verdict::Conforms},
  };
  for (const Case& c : cases) {
    EvaluationInputs in = WorkedExampleInputs();
    in.weightClass = c.c;
    const EvaluationResult r = evaluate(in);
    ASSERT_EQ(r.weights.size(), 2u);
    EXPECT_EQ(r.weights[0].mpeMg, c.mpe) << ClassName(c.c);
    EXPECT_EQ(r.weights[0].verdict, c.first) << ClassName(c.c);
    EXPECT_EQ(r.weights[1].verdict, c.second) << ClassName(c.c);
    EXPECT_EQ(r.weights[0].mpeLine, 21) << "the line of 100 g in the shipped file";
  }
}

TEST(Judge, EdgesCountAsMetAndFloatingPointDoesNotMoveThem) {
  struct Case {
    double dev, U, mpe;
    Verdict want;
  };
  const Case cases[] = {
      // |Δ| exactly δm − U and U exactly δm/3: in doubles 0.3/3 < 0.1 and
      // 0.3 − 0.1 < 0.2, yet both edges are met.
      {0.2, 0.1, 0.3, Verdict::Conforms},
      {-0.2, 0.1, 0.3, Verdict::Conforms},
      // The same from masses: (100.0002 g − 100 g) in mg is 0.2000000000033.
      {(100.0002 - 100) * 1000, 0.1, 0.3, Verdict::Conforms},
      {0.002, 0.001, 0.003, Verdict::Conforms},  // E1, 1 mg
      // One nanogram beyond either edge.
      {0.200001, 0.1, 0.3, Verdict::Fails},
      {-0.200001, 0.1, 0.3, Verdict::Fails},
      {0.0, 0.100001, 0.3, Verdict::Undetermined},
      // U above δm/3 decides first, however small the deviation.
      {1.0, 0.2, 0.3, Verdict::Undetermined},
      {0.0, 0.2, 0.3, Verdict::Undetermined},
      // 50 kg, M3.
      {20000.0, 5000.0, 25000.0, Verdict::Conforms},
      {20000.01, 5000.0, 25000.0, Verdict::Fails},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Judge(c.dev, c.U, c.mpe), c.want) << c.dev << " " << c.U << " " << c.mpe;
}

// A correction not applied is a known effect left uncorrected (GUM, JCGM 100
// F.2.4.5): m_ct leaves it out, u_b is counted all the same, and the verdict
// decides on |m_ct − m₀| + |C| ≤ δm − U, so that switching the correction
// off never turns a weight that fails with it into one that conforms.
TEST_F(SampleRun, CorrectionNotAppliedIsCountedInTheVerdict) {
  // Aluminium weights at 900 hPa: C is a few milligrams.
  run_.params.Pressure = "900";
  EvaluationInputs in = WorkedExampleInputs();
  in.testDensity = DensityInput{};
  in.testDensity.rho = 2700;
  in.testDensity.u = 65;
  const auto air = PaperAirWithUncertainty(20.0, 900, 50, 0.1, 0.5, 2);
  const double mcr = 100000.12;  // mg
  const double C = mcr * (air.rho - 1.2) * (1 / 2700.0 - 1 / 8000.0);
  ASSERT_LT(C, -3.0);  // ρ_a ≈ 1.07: −3.32 mg
  // u_c from the published formulas, the same either way.
  const double dA = mcr * (1 / 2700.0 - 1 / 8000.0);
  const double dT = mcr * (air.rho - 1.2) / (2700.0 * 2700.0);
  const double dR = mcr * (air.rho - 1.2) / (8000.0 * 8000.0);
  const double common = 0.025 * 0.025 + 0.02 * 0.02 / 3 + 0.01 / 6 + 0.005 * 0.005 + 0.003 * 0.003 +
                        std::pow(dA * air.u, 2) + std::pow(dT * 65, 2) + std::pow(dR * 30, 2);
  const double uw[] = {0.05, 0.15}, mean[] = {1.20, -1.00};

  struct Case {
    WeightClass c;
    double mpe;
    BuoyancyChoice b;
    Verdict first, second;
  };
  // U = 2·u_c ≈ 0.282 and 0.400 mg. Applied: Δ = 0.12 + X̄ + C ≈ −2.00 and
  // −4.20 mg. Not applied: Δ ≈ 1.32 and −0.88 mg, and |C| = 3.32 mg counts.
  const Case cases[] = {
      // F2, δm 1.6: applied, 2.00 − 0.28 > 1.6 and 4.20 − 0.40 > 1.6:
      // outside whatever U. Not applied: 1.32 + 3.32 > 1.6 − 0.28 and
      // 0.88 + 3.32 > 1.6 − 0.40 fail too (the first rules let weight 2
      // conform: 0.88 ≤ 1.2).
      {WeightClass::F2, 1.6, BuoyancyChoice::Applied, Verdict::Fails, Verdict::Fails},
      {WeightClass::F2, 1.6, BuoyancyChoice::NotApplied, Verdict::Fails, Verdict::Fails},
      // M1, δm 5: applied 2.00 ≤ 4.72, 4.20 ≤ 4.60; not applied 1.32 + 3.32
      // = 4.64 ≤ 4.72, 0.88 + 3.32 = 4.20 ≤ 4.60.
      {WeightClass::M1, 5.0, BuoyancyChoice::Applied, Verdict::Conforms, Verdict::Conforms},
      {WeightClass::M1, 5.0, BuoyancyChoice::NotApplied, Verdict::Conforms, Verdict::Conforms},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(ClassName(k.c) + (k.b == BuoyancyChoice::Applied ? " applied" : " not applied"));
    in.weightClass = k.c;
    in.buoyancy = k.b;
    const EvaluationResult r = evaluate(in);
    ASSERT_TRUE(r.problems.empty()) << r.problems.front().en;
    ASSERT_EQ(r.weights.size(), 2u);
    const bool applied = k.b == BuoyancyChoice::Applied;
    EXPECT_EQ(r.correctionApplied, applied);
    for (std::size_t i = 0; i < 2; ++i) {
      const WeightEvaluation& w = r.weights[i];
      ASSERT_TRUE(w.correctionMg && w.deviationMg && w.UMg);
      EXPECT_NEAR(*w.correctionMg, C, 1e-9);  // computed either way
      const double dev = 0.12 + mean[i] + (applied ? C : 0);
      EXPECT_NEAR(*w.deviationMg, dev, 1e-9);
      EXPECT_NEAR(*w.mctGrams, 100.00012 + mean[i] / 1000 + (applied ? C / 1000 : 0), 1e-11);
      const double U = 2 * std::sqrt(common + uw[i] * uw[i]);
      EXPECT_NEAR(*w.UMg, U, U * 1e-9);  // u(ρ_a) by another difference scheme
      EXPECT_EQ(w.uncorrectedMg, applied ? 0.0 : std::abs(*w.correctionMg));
      EXPECT_EQ(w.verdict, i == 0 ? k.first : k.second) << w.reasonEn;
      // The reason names the inequality with |C| when it counts.
      EXPECT_EQ(w.reasonRu.find("|C|") != std::string::npos, !applied) << w.reasonRu;
    }
  }
  // The budget keeps u_b's air term whether applied or not.
  in.buoyancy = BuoyancyChoice::NotApplied;
  const EvaluationResult off = evaluate(in);
  EXPECT_NEAR(Line(off.weights[0], Component::BuoyancyAir).u_mg, dA * air.u, dA * air.u * 1e-6);

  // Auto applies only when both densities are known: not with the class limits.
  in.buoyancy = BuoyancyChoice::Auto;
  EXPECT_TRUE(evaluate(in).correctionApplied);
  in.testDensity = DensityInput{};
  in.testDensity.source = DensitySource::ClassLimits;
  in.testDensity.halfWidth = 200;
  const EvaluationResult limits = evaluate(in);
  EXPECT_FALSE(limits.correctionApplied);
  ASSERT_TRUE(limits.problems.empty());
  // u(ρ_t) = 200/√3 about 8000 kg/m³; C about 8000 kg/m³ still counts.
  const double dT8 = mcr * (air.rho - 1.2) / (8000.0 * 8000.0);
  EXPECT_NEAR(Line(limits.weights[0], Component::BuoyancyTest).u_mg,
              std::abs(dT8) * 200 / std::sqrt(3.0), 1e-12);
  const double C8 = mcr * (air.rho - 1.2) * (1 / 8000.0 - 1 / 8000.0);
  EXPECT_NEAR(limits.weights[0].uncorrectedMg, std::abs(C8), 1e-12);
}

// C = 1: the weight has one difference; u_w is the balance's known s.
TEST(OneCycle, KnownStandardDeviationOfTheBalanceOrNoU) {
  ResultsTable t;
  t.setRowCount(4);
  // The worked example of the mass determination: X = 0,00115, mass 100,00127.
  const char* rows[][9] = {
      {"1", "10:00", "A1", "", "100,0000", "", "", "", ""},
      {"2", "10:01", "B1", "", "100,0012", "0,00115", "0,00115", "100,00127", "0,00127"},
      {"3", "10:02", "A2", "", "100,0001", "", "", "", ""},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 9; ++c) t.setCell(c, r + 1, rows[r][c]);
  RunOfEvaluation run;
  run.params = testing::SampleParams();
  run.params.CyclesToWeight = 1;
  run.params.WeightCount = 1;
  run.table = &t;
  run.decimals = -1;  // read from the readings: 4
  EvaluationInputs in = WorkedExampleInputs();
  in.balanceSmg = 0.03;
  in.balanceSsource = "определение СКО от 03.02.2026";
  const MpeTable mpe = ShippedMpeTable();
  EvaluationResult r = Evaluate(run, in, &mpe);
  ASSERT_EQ(r.weights.size(), 1u);
  EXPECT_EQ(r.decimals, 4);
  const WeightEvaluation& w = r.weights[0];
  EXPECT_EQ(w.differences, 1);
  EXPECT_EQ(w.lastRow, 2);
  EXPECT_NEAR(Line(w, Component::Weighing).u_mg, 0.03, 1e-15);  // s/√1
  EXPECT_NE(Line(w, Component::Weighing).sourceRu.find("03.02.2026"), std::string::npos);
  EXPECT_NEAR(*w.mctGrams - 100.00012 - 0.00115, w.correctionMg.value() / 1000, 1e-11);
  ASSERT_TRUE(w.UMg.has_value());

  // Without s: the mass stands, U and the verdict do not, and the reason says why.
  in.balanceSmg.reset();
  r = Evaluate(run, in, &mpe);
  const WeightEvaluation& n = r.weights[0];
  EXPECT_TRUE(n.mctGrams.has_value());
  EXPECT_FALSE(n.UMg.has_value());
  EXPECT_TRUE(n.budget.empty());
  EXPECT_EQ(n.verdict, Verdict::None);
  ASSERT_FALSE(n.problems.empty());
  EXPECT_NE(n.problems[0].en.find("balance_s_mg"), std::string::npos);
}

TEST(GroupCycles, EveryTestRowIsAWeightWithItsOwnDifference) {
  ResultsTable t;
  t.setRowCount(5);
  // A1 100,0000, B 100,0012 and 99,9995, A2 100,0002: (A1 + A2)/2 = 100,0001,
  // X = 0,00110 and -0,00060.
  const char* rows[][9] = {
      {"1", "10:00", "A1", "Э-1", "100,0000", "", "", "", ""},
      {"2", "10:01", "B1", "5", "100,0012", "0,00110", "", "100,00122", "0,00122"},
      {"3", "10:02", "B2", "6", "99,9995", "-0,00060", "", "99,99952", "-0,00048"},
      {"4", "10:03", "A2", "Э-1", "100,0002", "", "", "", ""},
  };
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 9; ++c) t.setCell(c, r + 1, rows[r][c]);
  RunOfEvaluation run;
  run.params = testing::SampleParams();
  run.params.GroupCycle = true;
  run.params.LoadInCycle = 2;
  run.table = &t;
  run.decimals = 4;
  EvaluationInputs in = WorkedExampleInputs();
  in.balanceSmg = 0.02;
  in.buoyancy = BuoyancyChoice::NotApplied;
  const MpeTable mpe = ShippedMpeTable();
  const EvaluationResult r = Evaluate(run, in, &mpe);
  ASSERT_EQ(r.weights.size(), 2u);
  const double means[] = {0.00110, -0.00060};
  const char* numbers[] = {"5", "6"};
  for (std::size_t i = 0; i < 2; ++i) {
    const WeightEvaluation& w = r.weights[i];
    EXPECT_EQ(w.number, static_cast<int>(i) + 1);
    EXPECT_EQ(w.weightNumber, numbers[i]);
    EXPECT_EQ(w.differences, 1);
    EXPECT_NEAR(*w.mctGrams, 100.00012 + means[i], 1e-11);
    EXPECT_NEAR(Line(w, Component::Weighing).u_mg, 0.02, 1e-15);
  }
}

TEST_F(SampleRun, NominalValueOrClassCellTheTableLacksGivesNoVerdict) {
  struct Case {
    const char* table;
    WeightClass c;
    const char* reason;
  };
  const Case cases[] = {
      {"nominal,F1\n50 g,0.3\n200 g,1.0\n", WeightClass::F1, "no nominal value 100 g"},
      {"nominal,E1,M3\n100 g,0.05,\n", WeightClass::M3, "class M3 has no weight of 100 g"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseMpeTable(c.table);
    ASSERT_TRUE(parsed.value) << parsed.error;
    EvaluationInputs in = WorkedExampleInputs();
    in.weightClass = c.c;
    const EvaluationResult r = Evaluate(run_, in, &*parsed.value);
    for (const WeightEvaluation& w : r.weights) {
      EXPECT_TRUE(w.UMg.has_value());  // U is still given
      EXPECT_FALSE(w.mpeMg.has_value());
      EXPECT_EQ(w.verdict, Verdict::None);
      ASSERT_FALSE(w.problems.empty());
      EXPECT_NE(w.problems[0].en.find(c.reason), std::string::npos) << w.problems[0].en;
    }
  }
}

TEST_F(SampleRun, NoClassGivesTheUncertaintyOnly) {
  EvaluationInputs in = WorkedExampleInputs();
  in.weightClass = WeightClass::None;
  const EvaluationResult r = evaluate(in);
  ASSERT_EQ(r.weights.size(), 2u);
  for (const WeightEvaluation& w : r.weights) {
    EXPECT_TRUE(w.UMg.has_value());
    EXPECT_FALSE(w.mpeMg.has_value());
    EXPECT_EQ(w.verdict, Verdict::None);
    ASSERT_EQ(w.problems.size(), 1u);
    EXPECT_EQ(w.problems[0].ru, "класс не выбран: только U");
  }
}

TEST_F(SampleRun, MissingInputsAndUnreadableTextsAreNamedNotGuessed) {
  struct Case {
    const char* what;
    void (*change)(EvaluationInputs&, RunOfEvaluation&, ResultsTable&);
    const char* reason;
  };
  const Case cases[] = {
      {"no U_r",
       [](EvaluationInputs& in, RunOfEvaluation&, ResultsTable&) { in.referenceUmg.reset(); },
       "reference_U_mg"},
      {"no sensor u",
       [](EvaluationInputs& in, RunOfEvaluation&, ResultsTable&) { in.humidityU.reset(); },
       "humidity"},
      {"no reference density",
       [](EvaluationInputs& in, RunOfEvaluation&, ResultsTable&) { in.referenceDensity.u.reset(); },
       "reference weight"},
      {"empty humidity field",
       [](EvaluationInputs&, RunOfEvaluation& run, ResultsTable&) { run.params.Humidity = ""; },
       "humidity"},
      {"unknown pressure unit",
       [](EvaluationInputs&, RunOfEvaluation& run, ResultsTable&) {
         run.params.PressureUnitText = "Па";
       },
       "pressure unit"},
      {"negative u",
       [](EvaluationInputs& in, RunOfEvaluation&, ResultsTable&) { in.magnetismUmg = -0.1; },
       "negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultsTable t;
    FillSampleTable(t);
    RunOfEvaluation run = run_;
    run.table = &t;
    EvaluationInputs in = WorkedExampleInputs();
    c.change(in, run, t);
    const EvaluationResult r = Evaluate(run, in, &mpe_);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_NE(r.problems[0].en.find(c.reason), std::string::npos) << r.problems[0].en;
    for (const WeightEvaluation& w : r.weights) {
      EXPECT_FALSE(w.UMg.has_value());
      EXPECT_EQ(w.verdict, Verdict::None);
    }
  }
  // A difference that does not read: that weight has no mass, the other has.
  table_.setCell(ResultsTable::kDifference, 2, "0,0O115");
  const EvaluationResult r = evaluate(WorkedExampleInputs());
  ASSERT_EQ(r.weights.size(), 2u);
  EXPECT_FALSE(r.weights[0].mctGrams.has_value());
  EXPECT_NE(r.weights[0].problems[0].ru.find("0,0O115"), std::string::npos);
  EXPECT_TRUE(r.weights[1].UMg.has_value());
}

// EA-4/02 M: 2022, example S2 (calibration of a 10 kg weight): the
// contributions 22.5 (reference, U = 45 mg at k = 2), 8.66 (drift limit
// 15 mg, rectangular), 14.2 (weighing), 5.77 and 5.77 mg combine to
// u_c ≈ 29.1 mg and U ≈ 58 mg at k = 2.
TEST(Combination, EaExampleS2) {
  ResultsTable t;
  t.setRowCount(4);
  const char* rows[][9] = {
      {"1", "10:00", "A1", "", "10000,00000", "", "", "", ""},
      {"2", "10:01", "B1", "", "10000,02000", "0,020000", "0,020000", "", ""},
      {"3", "10:02", "A2", "", "10000,00000", "", "", "", ""},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 9; ++c) t.setCell(c, r + 1, rows[r][c]);
  RunOfEvaluation run;
  run.params = testing::SampleParams();
  run.params.RealMass = 10000.005;
  run.params.NominalMass = 10000;
  run.params.CyclesToWeight = 1;
  run.table = &t;
  run.decimals = 5;
  EvaluationInputs in;
  in.referenceUmg = 45;
  in.referenceK = 2;
  in.referenceInstabilityMg = 15;
  in.balanceSmg = 14.2;
  // Equal densities known exactly: the buoyancy terms vanish, and the two
  // further 5.77 mg contributions stand in the balance's optional lines.
  in.referenceDensity.rho = 8000;
  in.referenceDensity.u = 0;
  in.testDensity.rho = 8000;
  in.testDensity.u = 0;
  in.temperatureU = in.pressureU = in.humidityU = 0;
  in.sensitivityUmg = 5.77;
  in.eccentricityUmg = 5.77;
  const EvaluationResult r = Evaluate(run, in, nullptr);
  ASSERT_TRUE(r.problems.empty()) << r.problems.front().en;
  ASSERT_EQ(r.weights.size(), 1u);
  const WeightEvaluation& w = r.weights[0];
  ASSERT_TRUE(w.ucMg && w.UMg);
  const double d = 0.01 / std::sqrt(6.0);  // 1e-5 g display step, in mg
  const double want =
      std::sqrt(22.5 * 22.5 + 15.0 * 15.0 / 3 + 14.2 * 14.2 + 5.77 * 5.77 + 5.77 * 5.77 + d * d);
  EXPECT_NEAR(*w.ucMg, want, 1e-12);
  EXPECT_NEAR(*w.ucMg, 29.1, 0.05);
  EXPECT_NEAR(*w.UMg, 58.0, 0.5);
  EXPECT_NEAR(*w.mctGrams, 10000.025, 1e-9);  // as the example: 10 000.025 g
}

TEST(TestWeights, RowsOfEachSchemeAsTheMassDeterminationLaysThemOut) {
  struct Case {
    const char* name;
    bool aba, depend;
    int cycles;
    const char* labels;                  // one letter per row
    std::vector<std::vector<int>> rows;  // difference rows per weight, last = mean row
  };
  const Case cases[] = {
      {"ABA dependent C=2", true, true, 2, "ABABABABA", {{2, 4}, {6, 8}}},
      {"ABA independent C=1", true, false, 1, "ABAABA", {{2}, {5}}},
      {"ABBA independent C=2", false, false, 2, "ABBAABBA", {{3, 7}}},
      {"ABBA dependent C=1", false, true, 1, "ABBABBA", {{3}, {6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsTable t;
    const int n = static_cast<int>(std::string(c.labels).size());
    t.setRowCount(n + 1);
    for (int r = 1; r <= n; ++r) {
      t.setCell(ResultsTable::kLabel, r, std::string(1, c.labels[r - 1]) + "1");
      t.setCell(ResultsTable::kReading, r, "1,0000");
    }
    for (const auto& w : c.rows) {
      for (int r : w) t.setCell(ResultsTable::kDifference, r, "0,00001");
      t.setCell(ResultsTable::kMean, w.back(), "0,00001");
    }
    CalcOptions opt;
    opt.GroupCycle = false;
    opt.MethodABA = c.aba;
    opt.Depend = c.depend;
    opt.CyclesToWeight = c.cycles;
    const auto weights = TestWeightsOf(t, opt);
    ASSERT_EQ(weights.size(), c.rows.size());
    for (std::size_t i = 0; i < weights.size(); ++i) {
      EXPECT_EQ(weights[i].differenceRows, c.rows[i]);
      EXPECT_EQ(weights[i].lastRow, c.rows[i].back());
    }
  }
  // The determination mode determines no masses.
  CalcOptions sko;
  sko.DetermineSKO = true;
  ResultsTable t;
  FillSampleTable(t);
  EXPECT_TRUE(TestWeightsOf(t, sko).empty());
}

}  // namespace
}  // namespace librato::evaluation
