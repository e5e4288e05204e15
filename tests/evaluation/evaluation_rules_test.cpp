// The rules a verdict rests on, each against values worked out by hand or
// from the published formulas written again here: k from ν_eff (Student's
// t of GUM Table G.2), a fixed k and its range, inputs no laboratory could
// mean (each refused with its own sentence), verdicts that follow from the
// numbers whatever U, X̄ from the differences, u(x_CO2), the air density
// at the reference's calibration, the balance's s pooled within the groups
// of a determination run, and the messages of the input files.
#include <gtest/gtest.h>

#include <cmath>

#include "evaluation/evaluation.h"
#include "evaluation/evaluation_text.h"
#include "evaluation/test_weights.h"
#include "evaluation_test_support.h"
#include "results/results_calc.h"
#include "results/results_table.h"
#include "support/sample_run.h"

namespace librato::evaluation {
namespace {

using testing::FillSampleTable;
using testing::PaperAirWithUncertainty;
using testing::SampleParams;
using testing::ShippedMpeTable;
using testing::WorkedExampleInputs;

const BudgetLine* LineOf(const WeightEvaluation& w, Component c) {
  for (const BudgetLine& l : w.budget)
    if (l.component == c) return &l;
  return nullptr;
}

bool Says(const std::vector<Problem>& problems, const std::string& ru) {
  for (const Problem& p : problems)
    if (p.ru.find(ru) != std::string::npos) return true;
  return false;
}

std::string All(const std::vector<Problem>& problems) {
  std::string s;
  for (const Problem& p : problems) s += p.ru + " | ";
  return s;
}

class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    FillSampleTable(table_);
    run_.params = SampleParams();
    run_.table = &table_;
    run_.decimals = 4;
    mpe_ = ShippedMpeTable();
  }
  EvaluationResult evaluate(const EvaluationInputs& in) { return Evaluate(run_, in, &mpe_); }

  // u_c² of the sample's weights from the published formulas (the first
  // worked example of docs/EVALUATION.md): the common terms, then u_w².
  double commonVariance() const {
    const auto air = PaperAirWithUncertainty(20.0, 1013.25, 50, 0.1, 0.5, 2);
    const double mcr = 100000.12;
    const double dA = mcr * (1 / 7950.0 - 1 / 8000.0);
    const double dT = mcr * (air.rho - 1.2) / (7950.0 * 7950.0);
    const double dR = mcr * (air.rho - 1.2) / (8000.0 * 8000.0);
    return 0.025 * 0.025 + 0.02 * 0.02 / 3 + 0.01 / 6 + 0.005 * 0.005 + 0.003 * 0.003 +
           std::pow(dA * air.u, 2) + std::pow(dT * 70, 2) + std::pow(dR * 30, 2);
  }

  ResultsTable table_;
  RunOfEvaluation run_;
  MpeTable mpe_;
};

// The worked example with a dominant type-A term (docs/EVALUATION.md):
// two cycles per weight, u_w with one degree of freedom, every other term
// of type B. ν_eff = u_c⁴/(u_w⁴/1); k from GUM Table G.2.
TEST_F(Sample, KFromNuEffOfADominantTypeATerm) {
  EvaluationInputs in = WorkedExampleInputs();
  in.k.reset();
  const EvaluationResult r = evaluate(in);
  ASSERT_TRUE(r.problems.empty()) << All(r.problems);
  ASSERT_EQ(r.weights.size(), 2u);
  struct Want {
    double uw;
    int nu;    // ν_eff truncated, worked by hand below
    double k;  // GUM Table G.2, p = 95.45 %
    Verdict verdict;
  };
  // Weight 1: u_c = 0.07042, (0.07042/0.05)⁴ = 3.93 → ν 3, k 3.31,
  //   U = 0.2331: 3U = 0.70 ≤ 1.6 and 1.320 ≤ 1.6 − 0.233 = 1.367: conforms.
  // Weight 2: u_c = 0.15798, (0.15798/0.15)⁴ = 1.23 → ν 1, k 13.97,
  //   U = 2.207: 3U > 1.6 and 0.880 − 2.207 < 1.6: undetermined.
  const Want want[] = {{0.05, 3, 3.31, Verdict::Conforms}, {0.15, 1, 13.97, Verdict::Undetermined}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("weight " + std::to_string(i + 1));
    const WeightEvaluation& w = r.weights[i];
    const double uc = std::sqrt(commonVariance() + want[i].uw * want[i].uw);
    const double nuEff = std::pow(uc / want[i].uw, 4);
    EXPECT_EQ(static_cast<int>(nuEff), want[i].nu);
    ASSERT_TRUE(w.ucMg && w.UMg && w.k);
    EXPECT_NEAR(*w.ucMg, uc, uc * 1e-9);
    EXPECT_NEAR(w.nuEff, nuEff, nuEff * 1e-6);
    EXPECT_TRUE(w.kFromNuEff);
    EXPECT_DOUBLE_EQ(*w.k, want[i].k);
    EXPECT_NEAR(*w.UMg, want[i].k * uc, uc * 1e-8);
    EXPECT_EQ(w.verdict, want[i].verdict) << w.reasonEn;
    EXPECT_EQ(LineOf(w, Component::Weighing)->dof, 1.0);
    EXPECT_TRUE(std::isinf(LineOf(w, Component::Reference)->dof));
  }
  EXPECT_NEAR(*r.weights[0].UMg, 0.23309, 5e-6);
  EXPECT_NEAR(*r.weights[1].UMg, 2.20704, 5e-6);
  // The tools say which k each U used.
  const std::vector<std::string> lines = EvaluationLines(r, false);
  EXPECT_EQ(lines[0], "1\t100.0\t100.001320\t1.320\t0.233\t1.600\tconforms\t3.31\tnu_eff\t3.9");
  EXPECT_EQ(lines[1],
            "2\t100.0\t99.999120\t-0.880\t2.207\t1.600\tundetermined\t13.97\tnu_eff\t1.2");

  // Degrees of freedom of the reference's certificate enter ν_eff:
  // weight 1 with ν_ref = 8: 0.07042⁴/(0.05⁴/1 + 0.025⁴/8) = 3.90.
  in.referenceDof = 8;
  const EvaluationResult withRef = evaluate(in);
  const double uc1 = std::sqrt(commonVariance() + 0.05 * 0.05);
  const double nu1 = std::pow(uc1, 4) / (std::pow(0.05, 4) + std::pow(0.025, 4) / 8);
  EXPECT_NEAR(withRef.weights[0].nuEff, nu1, nu1 * 1e-6);
  EXPECT_EQ(LineOf(withRef.weights[0], Component::Reference)->dof, 8.0);
}

TEST_F(Sample, AFixedKOnlyFromOneToFive) {
  struct Case {
    double k;
    bool accepted;
  };
  const Case cases[] = {{1.0, true},   {5.0, true}, {2.5, true}, {0.99, false},
                        {5.01, false}, {0, false},  {-2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    EvaluationInputs in = WorkedExampleInputs();
    in.k = c.k;
    const EvaluationResult r = evaluate(in);
    if (c.accepted) {
      ASSERT_TRUE(r.problems.empty()) << All(r.problems);
      ASSERT_TRUE(r.weights[0].UMg);
      EXPECT_NEAR(*r.weights[0].UMg, c.k * *r.weights[0].ucMg, 1e-15);
      EXPECT_FALSE(r.weights[0].kFromNuEff);
    } else {
      EXPECT_TRUE(Says(r.problems, "вне 1,0–5,0")) << All(r.problems);
      for (const WeightEvaluation& w : r.weights) {
        EXPECT_FALSE(w.UMg);
        EXPECT_EQ(w.verdict, Verdict::None);
      }
    }
  }
}

// Air no laboratory has and densities no weight has: no ρ_a, no U, no
// verdict, and a sentence naming the field and the likely unit mistake.
TEST_F(Sample, ImplausibleInputsGetNoVerdictAndTheirOwnSentence) {
  struct Case {
    const char* what;
    const char* t;
    const char* p;
    const char* unit;
    const char* h;
    void (*change)(EvaluationInputs&);
    const char* says;
    bool air;  // ρ_a is still had (an input other than the air refused)
  };
  auto none = [](EvaluationInputs&) {};
  const Case cases[] = {
      {"100 °C", "100", "1013,25", "мбар (гПа)", "50", none,
       "температура прогона 100 °C вне 0–40 °C", false},
      {"kelvin", "293,15", "1013,25", "мбар (гПа)", "50", none,
       "введена в кельвинах? 293,15 K = 20 °C", false},
      {"below zero", "-5", "1013,25", "мбар (гПа)", "50", none, "вне 0–40 °C", false},
      {"Pa in the hPa field", "20", "101325", "мбар (гПа)", "50", none,
       "давление прогона 101325 гПа вне 500–1200 гПа: введено в Па? 101325 Па = 1013,25 гПа",
       false},
      {"kPa in the hPa field", "20", "101,3", "мбар (гПа)", "50", none,
       "введено в кПа? 101,3 кПа = 1013 гПа", false},
      {"hPa with mm Hg", "20", "1013", "мм рт.ст.", "50", none,
       "давление прогона 1013 мм рт.ст. = 1350,56 гПа вне 500–1200 гПа: введено в гПа при "
       "единице «мм рт.ст.»?",
       false},
      {"humidity 120 %", "20", "1013,25", "мбар (гПа)", "120", none,
       "влажность прогона 120 % вне 0–100 %", false},
      {"g/cm³ for the test weights", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) {
         in.testDensity.source = DensitySource::Value;
         in.testDensity.rho = 8.4;
       },
       "плотность поверяемых гирь ρ_t = 8,4 кг/м³ вне 1 000–25 000 кг/м³: введено в кг/м³? 8,4 — "
       "это г/см³",
       true},
      {"a negative reference density", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.referenceDensity.rho = -8000; },
       "плотность эталона ρ_r = -8000 кг/м³ отрицательна", true},
      {"a zero test density", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) {
         in.testDensity.source = DensitySource::Value;
         in.testDensity.rho = 0;
       },
       "плотность поверяемых гирь ρ_t равна нулю", true},
      {"30 000 kg/m³", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.referenceDensity.rho = 30000; },
       "ρ_r = 30000 кг/м³ вне 1 000–25 000 кг/м³", true},
      {"k_r zero", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.referenceK = 0; },
       "коэффициент охвата эталона k_r = 0 должен быть больше нуля", true},
      {"U_r negative", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.referenceUmg = -0.05; }, "U_r = -0,05 мг отрицательна", true},
      {"u(t) negative", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.temperatureU = -0.1; }, "u(t) = -0,1 К отрицательна", true},
      {"u(ρ_r) negative", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.referenceDensity.u = -30; }, "u(ρ_r) = -30 кг/м³ отрицательна",
       true},
      {"ρ_al zero", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.referenceAirDensity = 0; }, "ρ_al = 0 кг/м³ не положительна",
       true},
      {"ν of s below one", "20", "1013,25", "мбар (гПа)", "50",
       [](EvaluationInputs& in) { in.balanceSdof = 0.5; }, "должно быть не меньше 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_.params.Temperature = c.t;
    run_.params.Pressure = c.p;
    run_.params.PressureUnitText = c.unit;
    run_.params.Humidity = c.h;
    EvaluationInputs in = WorkedExampleInputs();
    c.change(in);
    const EvaluationResult r = evaluate(in);
    EXPECT_TRUE(Says(r.problems, c.says)) << All(r.problems);
    if (!c.air) {
      EXPECT_FALSE(r.air.has_value());
    }
    ASSERT_EQ(r.weights.size(), 2u);
    for (const WeightEvaluation& w : r.weights) {
      EXPECT_FALSE(w.UMg.has_value());
      EXPECT_EQ(w.verdict, Verdict::None);
    }
  }
  // Inside the hard limits, outside the equation's range: U and a verdict,
  // with the warning that the protocol, the window and the tools print.
  run_ = RunOfEvaluation{SampleParams(), &table_, 4, {}};
  run_.params.Temperature = "30";
  const EvaluationResult warm = evaluate(WorkedExampleInputs());
  EXPECT_TRUE(warm.problems.empty()) << All(warm.problems);
  EXPECT_TRUE(Says(warm.warnings, "вне области формулы CIPM-2007"));
  EXPECT_TRUE(warm.weights[0].UMg.has_value());
  EXPECT_NE(warm.weights[0].verdict, Verdict::None);
  const std::vector<std::string> notes = EvaluationNotes(warm);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back().rfind("warning: air outside the CIPM-2007 range", 0), 0u);
}

TEST(Decision, VerdictsFollowFromTheNumbers) {
  struct Case {
    double dev, U, mpe, e;
    Verdict want;
    const char* reason;  // in the Russian reason
  };
  const Case cases[] = {
      // Certainly outside: |Δ| − U > δm, whatever U (here U > δm/3).
      {1.0, 0.2, 0.3, 0, Verdict::Fails, "|m_ct − m₀| − U = 0,800 мг > δm = 0,300 мг"},
      {-1.0, 0.5, 0.3, 0, Verdict::Fails, "вне класса при любой U"},
      // Just not certainly: 0.5 − 0.2 = 0.3 is not above 0.3: undetermined.
      {0.5, 0.2, 0.3, 0, Verdict::Undetermined, "3U = 0,600 мг > δm = 0,300 мг"},
      {0.0, 0.2, 0.3, 0, Verdict::Undetermined, "3U"},
      // The edges of the first rules stay: met when equal.
      {0.2, 0.1, 0.3, 0, Verdict::Conforms, "|m_ct − m₀| = 0,200 мг ≤ δm − U = 0,200 мг"},
      {0.200001, 0.1, 0.3, 0, Verdict::Fails, "0,200001 мг > δm − U = 0,200000 мг"},
      // |C| of a correction not applied: 0.15 + 0.05 ≤ 0.2 conforms, 0.15 +
      // 0.06 does not; certainly outside only beyond |C| too.
      {0.15, 0.1, 0.3, 0.05, Verdict::Conforms, "|m_ct − m₀| + |C| = 0,200 мг ≤"},
      {0.15, 0.1, 0.3, 0.06, Verdict::Fails, "|m_ct − m₀| + |C| = 0,210 мг > δm − U = 0,200 мг"},
      {1.0, 0.2, 0.3, 0.5, Verdict::Undetermined, "3U"},
      {1.2, 0.2, 0.3, 0.5, Verdict::Fails, "|m_ct − m₀| − |C| − U = 0,500 мг > δm"},
      // No number, no verdict.
      {std::nan(""), 0.1, 0.3, 0, Verdict::None, ""},
      {0.1, HUGE_VAL, 0.3, 0, Verdict::None, ""},
      {0.1, 0.1, 0.3, std::nan(""), Verdict::None, ""},
  };
  for (const Case& c : cases) {
    const Decision d = DecideVerdict(c.dev, c.U, c.mpe, c.e);
    EXPECT_EQ(d.verdict, c.want) << c.dev << " " << c.U << " " << c.mpe << " " << c.e;
    EXPECT_NE(d.ru.find(c.reason), std::string::npos) << d.ru;
  }
}

// An uncertainty out of all proportion: a value no double holds squared.
// No verdict, never "conforms", and the reason named.
TEST_F(Sample, ANonFiniteValueGivesNoVerdictAndSaysSo) {
  EvaluationInputs in = WorkedExampleInputs();
  in.sensitivityUmg = 1e200;
  const EvaluationResult r = evaluate(in);
  for (const WeightEvaluation& w : r.weights) {
    EXPECT_EQ(w.verdict, Verdict::None);
    EXPECT_FALSE(w.UMg.has_value());
    EXPECT_TRUE(Says(w.problems, "суммарная неопределённость не положительное число"))
        << All(w.problems);
  }
  in = WorkedExampleInputs();
  in.k = 5;
  in.referenceUmg = 1e153;  // u_c finite, U = 5·u_c beyond 10^12 mg
  const EvaluationResult big = evaluate(in);
  for (const WeightEvaluation& w : big.weights) {
    EXPECT_EQ(w.verdict, Verdict::None);
    EXPECT_TRUE(Says(w.problems, "значение u_c не является конечным числом разумной величины"))
        << All(w.problems);
  }
}

// X̄ is the mean of the differences, not the mean's text (truncated to whole
// fine counts and rounded to d + 1 decimals by the table).
TEST(MeanDifference, FromTheDifferencesNotTheRoundedText) {
  ResultsTable t;
  FillSampleTable(t);
  // Weight 1 measured 0,00115 and 0,00120: (1150 + 1200)/2 = 1175 fine
  // counts, shown as 0,00118; the differences' own mean is 0,001175 g.
  t.setCell(ResultsTable::kDifference, 4, "0,00120");
  t.setCell(ResultsTable::kMean, 4, "0,00118");
  const RunOfEvaluation run{SampleParams(), &t, 4, {}};
  const MpeTable mpe = ShippedMpeTable();
  EvaluationInputs in = WorkedExampleInputs();
  in.buoyancy = BuoyancyChoice::NotApplied;
  const EvaluationResult now = Evaluate(run, in, &mpe);
  ASSERT_TRUE(now.weights[0].mctGrams);
  EXPECT_NEAR(now.weights[0].meanDifferenceGrams, 0.001175, 1e-15);
  EXPECT_NEAR(*now.weights[0].mctGrams, 100.00012 + 0.001175, 1e-12);
  EXPECT_NEAR(*now.weights[0].deviationMg, 0.12 + 1.175, 1e-9);
  // Kept evaluations of the first rules read the text, as they were made.
  const EvaluationResult first = Evaluate(run, in, &mpe, Rules::V1);
  EXPECT_NEAR(*first.weights[0].mctGrams, 100.00012 + 0.00118, 1e-12);
}

// u(x_CO2) enters u(ρ_a) through ∂ρ/∂x_CO2 (the paper's equation, M_a
// linear in x_CO2); without it the budget says it is not counted.
TEST_F(Sample, TheUncertaintyOfCo2WhenGiven) {
  EvaluationInputs in = WorkedExampleInputs();
  const EvaluationResult without = evaluate(in);
  const BudgetLine* air = LineOf(without.weights[0], Component::BuoyancyAir);
  ASSERT_NE(air, nullptr);
  EXPECT_NE(air->sourceRu.find("u(x_CO₂) не задана — не учтена"), std::string::npos);

  in.co2U = 0.0001;
  const EvaluationResult with = evaluate(in);
  const auto base = PaperAirWithUncertainty(20.0, 1013.25, 50, 0.1, 0.5, 2);
  // ∂ρ/∂x by a wide step of the paper's equation: it is linear in x.
  const double cx = (testing::PaperAirDensity(20.0, 101325, 0.5, 0.0014) -
                     testing::PaperAirDensity(20.0, 101325, 0.5, 0.0004)) /
                    0.001;
  // About ρ·12.011/28.96546 = 1.1993·0.4147 = 0.497, less a little for the
  // water vapour's share.
  EXPECT_NEAR(cx, 0.494, 2e-3);
  const double u = std::sqrt(base.u * base.u + cx * cx * 1e-8);
  ASSERT_TRUE(with.air.has_value());
  EXPECT_NEAR(with.air->u, u, u * 1e-6);
  EXPECT_GT(with.air->u, without.air->u);
  EXPECT_NE(LineOf(with.weights[0], Component::BuoyancyAir)->sourceRu.find("учтена"),
            std::string::npos);
}

// The third term of u_b with the air density at the reference's own
// calibration: m_cr²(ρ_a − ρ₀)(ρ_a − ρ₀ − 2(ρ_al − ρ₀))·u²(ρ_r)/ρ_r⁴.
TEST_F(Sample, TheThirdBuoyancyTermWithTheReferencesCalibrationAir) {
  run_.params.Pressure = "900";  // ρ_a ≈ 1.0704
  const auto air = PaperAirWithUncertainty(20.0, 900, 50, 0.1, 0.5, 2);
  const double mcr = 100000.12, q = mcr * 30 / (8000.0 * 8000.0);
  const double a = air.rho - 1.2;
  struct Case {
    std::optional<double> al;
    double term;  // signed, mg²
  };
  const Case cases[] = {
      {std::nullopt, a * a * q * q},               // ρ_al = ρ₀: the term as before
      {1.2, a * a * q * q},                        // the same, given
      {1.0, a * (a - 2 * (1.0 - 1.2)) * q * q},    // (−0.13)(0.27) < 0: lowers u_c²
      {1.15, a * (a - 2 * (1.15 - 1.2)) * q * q},  // (−0.13)(−0.03) > 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.al ? *c.al : 0.0);
    EvaluationInputs in = WorkedExampleInputs();
    in.referenceAirDensity = c.al;
    const EvaluationResult r = evaluate(in);
    ASSERT_TRUE(r.problems.empty()) << All(r.problems);
    const BudgetLine* l = LineOf(r.weights[0], Component::BuoyancyRef);
    ASSERT_NE(l, nullptr);
    EXPECT_NEAR((l->negative ? -1 : 1) * l->u_mg * l->u_mg, c.term, std::abs(c.term) * 1e-9);
    EXPECT_EQ(l->negative, c.term < 0);
    double sum = 0;
    for (const BudgetLine& b : r.weights[0].budget) sum += b.share;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

// The balance's s of a determination run: pooled within its groups, ν =
// Σ(n_i − 1); the series itself where every group holds one difference.
TEST(PooledSko, WithinTheGroupsOfADeterminationRun) {
  struct Case {
    const char* what;
    bool group, aba, depend;
    int cycles;
    const char* labels;
    std::vector<std::pair<int, const char*>> differences;  // row, text
    std::optional<double> s;                               // g
    int dof;
  };
  // ABA dependent, C = 3, two groups: 0,00010 0,00014 0,00012 (mean
  // 0,00012, Σ = 8e-10) and 0,00020 0,00016 0,00018 (mean 0,00018, Σ =
  // 8e-10): s = √(1.6e-9/4) = 2e-5 g. The spread of the two means (what the
  // run's label shows) would be 0,0000424.
  // C = 1, five weights: 0,00010 0,00012 0,00014 0,00016 0,00018, mean
  // 0,00014, Σ = (16 + 4 + 0 + 4 + 16)e-10 = 4e-9, s = √(4e-9/4) = 3.1623e-5 g.
  // Group cycles, two of two: (0,00010 0,00014) (0,00020 0,00026): Σ = 8e-10
  // + 1.8e-9 = 2.6e-9, ν = 2, s = √1.3e-9 = 3.6056e-5 g.
  // One weight with three cycles: ν = 2 (the spread of its one mean is 0).
  const Case cases[] = {
      {"ABA C=3",
       false,
       true,
       true,
       3,
       "ABABABABABABA",
       {{2, "0,00010"},
        {4, "0,00014"},
        {6, "0,00012"},
        {8, "0,00020"},
        {10, "0,00016"},
        {12, "0,00018"}},
       2e-5,
       4},
      {"ABA C=1",
       false,
       true,
       true,
       1,
       "ABABABABABA",
       {{2, "0,00010"}, {4, "0,00012"}, {6, "0,00014"}, {8, "0,00016"}, {10, "0,00018"}},
       std::sqrt(1e-9),
       4},
      {"group cycles",
       true,
       true,
       true,
       1,
       "ABBABBA",
       {{2, "0,00010"}, {3, "0,00014"}, {5, "0,00020"}, {6, "0,00026"}},
       std::sqrt(1.3e-9),
       2},
      {"one weight, three cycles",
       false,
       true,
       true,
       3,
       "ABABABA",
       {{2, "0,00010"}, {4, "0,00014"}, {6, "0,00012"}},
       std::sqrt(8e-10 / 2),
       2},
      {"one difference", false, true, true, 1, "ABA", {{2, "0,00010"}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultsTable t;
    const int n = static_cast<int>(std::string(c.labels).size());
    t.setRowCount(n + 1);
    for (int r = 1; r <= n; ++r) {
      t.setCell(ResultsTable::kLabel, r, std::string(1, c.labels[r - 1]) + "1");
      t.setCell(ResultsTable::kReading, r, "100,0000");
    }
    for (const auto& [row, text] : c.differences) t.setCell(ResultsTable::kDifference, row, text);
    CalcOptions opt;
    opt.DetermineSKO = true;
    opt.GroupCycle = c.group;
    opt.MethodABA = c.aba;
    opt.Depend = c.depend;
    opt.CyclesToWeight = c.cycles;
    const PooledSko s = PooledBalanceSko(t, opt);
    EXPECT_EQ(s.dof, c.dof);
    if (c.s) {
      ASSERT_TRUE(s.sGrams.has_value()) << s.whyNoneEn;
      EXPECT_NEAR(*s.sGrams, *c.s, *c.s * 1e-9);
    } else {
      EXPECT_FALSE(s.sGrams.has_value());
      EXPECT_NE(s.whyNoneRu.find("ν = 0"), std::string::npos) << s.whyNoneRu;
    }
  }
}

TEST(InputMessages, JsonErrorsSayWhereAndFilesAreNamedByPath) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"{\n  \"class\": \"F1\",\n  \"k\": ]\n}", "not valid JSON at line 3, column 8: "},
      {"{\"class\": \"F1\"", "at line 1, column 15: "},
      // Columns count characters, not bytes.
      {"{\n  \"test_material\": \"Сталь\",,\n}", "at line 2, column 28: "},
  };
  for (const Case& c : cases) {
    const auto p = ParseEvaluationJson(c.json, nullptr);
    EXPECT_FALSE(p.value);
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
  }
  // A material named while the list could not be read: the list's error,
  // which names where it was looked for.
  const std::string missing = NotFoundText("/nowhere/lab", kMaterialsFileName);
  EXPECT_EQ(missing.rfind("weight-materials.csv not found: looked for "
                          "/nowhere/lab/weight-materials.csv",
                          0),
            0u)
      << missing;
  const auto p = ParseEvaluationJson(R"({"test_material": "Сталь"})", nullptr, missing);
  EXPECT_FALSE(p.value);
  EXPECT_NE(p.error.find("\"test_material\" names a material, but the materials list could not "
                         "be read: weight-materials.csv not found: looked for /nowhere/lab/"),
            std::string::npos)
      << p.error;
  EXPECT_NE(
      NotFoundTextRu("/nowhere/lab", kMpeFileName)
          .find("файл oiml-r111-mpe-mg.csv не найден: искали /nowhere/lab/oiml-r111-mpe-mg.csv"),
      std::string::npos);
  // "k" as the JSON may write it.
  const MaterialList none;
  EXPECT_EQ(ParseEvaluationJson(R"({"k": 3})", &none).value->k, 3.0);
  EXPECT_FALSE(ParseEvaluationJson(R"({"k": "nu_eff"})", &none).value->k.has_value());
  EXPECT_FALSE(ParseEvaluationJson(R"({})", &none).value->k.has_value());
}

}  // namespace
}  // namespace librato::evaluation
