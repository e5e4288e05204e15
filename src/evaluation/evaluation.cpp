/*
 * Evaluates each test weight of a run. Air density, both weight densities and the display step are
 * worked out once into a shared Context. Each test weight found in the results table then gets its
 * conventional mass, its deviation from nominal, the buoyancy correction, an uncertainty budget
 * with u_c, ν_eff, k and U, and a verdict against the MPE table. Problems are collected, not
 * thrown: those in the result's list concern the whole run and stop every u_c, while those in a
 * weight's list concern that weight only. ResultPairs flattens the result into key/value text.
 */
#include "evaluation/evaluation.h"

#include <charconv>
#include <cmath>

#include "evaluation/evaluation_detail.h"
#include "evaluation/test_weights.h"
#include "link/mass_text.h"
#include "results/results_calc.h"

namespace librato::evaluation {

namespace {

using detail::EnG;
using detail::Finite;
using detail::P;
using detail::RuG;

// A density as the evaluation uses it, or why there is none.
struct Density {
  // Empty when there is no usable density.
  std::optional<double> rho, u;
  bool known = false;  // a value or a material, not the class limits
  std::string whatRu, whatEn;
};

// Under V2 an implausible density gives an empty Density, with no problem added here.
Density DensityOf(const DensityInput& d, const char* en, const char* ru, Rules rules,
                  std::vector<Problem>& problems) {
  Density out;
  if (rules == Rules::V2 && detail::ImplausibleDensity(d)) return out;
  if (d.source == DensitySource::ClassLimits) {
    if (!d.halfWidth || *d.halfWidth < 0) {
      problems.push_back(P(std::string("no half-width of the class density limits for the ") + en,
                           std::string("не задана полуширина границ плотности класса для ") + ru));
      return out;
    }
    out.rho = kClassLimitsDensity;
    // Class limits are taken as rectangular, so a half-width a gives u = a/√3: a = 60 kg/m³ gives
    // about 34.6. `known` stays false, so Auto buoyancy does not apply the correction.
    out.u = *d.halfWidth / std::sqrt(3.0);
    out.whatRu = "8000 ± " + RuG(*d.halfWidth) + " кг/м³, границы класса, прямоугольное";
    out.whatEn = "8000 ± " + EnG(*d.halfWidth) + " kg/m3, class limits, rectangular";
    return out;
  }
  // The density must be positive, while u may be zero.
  if (!d.rho || !d.u || *d.rho <= 0 || *d.u < 0) {
    problems.push_back(P(std::string("no density with its uncertainty for the ") + en,
                         std::string("не задана плотность с неопределённостью для ") + ru));
    return out;
  }
  out.rho = d.rho;
  out.u = d.u;
  out.known = true;
  const bool material = d.source == DensitySource::Material;
  out.whatRu = RuG(*d.rho) + " кг/м³" + (material ? ", " + d.material : std::string());
  out.whatEn = EnG(*d.rho) + " kg/m3" + (material ? ", " + d.material : std::string());
  return out;
}

std::optional<double> Field(const std::string& text) {
  // Text that is empty or only blanks is no value; anything else is left to ParseDecimal.
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  double v = 0;
  if (!ParseDecimal(text, v)) return std::nullopt;
  return v;
}

// ρ_a from the run's ambient fields and the sensors' uncertainties.
std::optional<AirDensityEstimate> AirOf(const SessionParameters& s, const EvaluationInputs& in,
                                        Rules rules, EvaluationResult& r) {
  // All three ambient fields must be numbers, or there is no air density for the run.
  const std::optional<double> t = Field(s.Temperature), h = Field(s.Humidity),
                              p = Field(s.Pressure);
  if (!t || !h || !p) {
    r.problems.push_back(
        P("the run's temperature, humidity and pressure are not all numbers",
          "температура, влажность и давление прогона заданы не все или не числом"));
    return std::nullopt;
  }
  double hpa = *p;
  // The unit is matched on its exact displayed text: mmHg is converted to hPa, "мбар (гПа)" is
  // used as it is, and any other text stops the evaluation of ρ_a.
  const bool mmHg = s.PressureUnitText == "мм рт.ст.";
  if (mmHg) {
    hpa = *p * kHectopascalPerMmHg;
  } else if (s.PressureUnitText != "мбар (гПа)") {
    r.problems.push_back(P("unknown pressure unit \"" + s.PressureUnitText + "\"",
                           "неизвестная единица давления «" + s.PressureUnitText + "»"));
    return std::nullopt;
  }
  // V1 checks only coarse physical bounds. V2 leaves the check to OutsideLimits, which gets the
  // pressure both as entered and in hPa.
  if (rules == Rules::V1) {
    if (*h < 0 || *h > 100 || hpa <= 0 || *t <= -273.15) {
      r.problems.push_back(P("the run's ambient values are outside any physical range",
                             "условия прогона вне физически возможных значений"));
      return std::nullopt;
    }
  } else if (std::optional<Problem> why = detail::OutsideLimits(*t, *h, *p, hpa, mmHg)) {
    r.problems.push_back(std::move(*why));
    return std::nullopt;
  }
  AirMeasurement m;
  m.t = *t;
  m.p = hpa;
  m.h = *h;
  m.xco2 = in.co2;
  // A sensor uncertainty that was not entered counts as zero.
  m.u_t = in.temperatureU.value_or(0);
  m.u_p = in.pressureU.value_or(0);
  m.u_h = in.humidityU.value_or(0);
  m.u_x = in.co2U.value_or(0);
  AirDensityEstimate e = EstimateAirDensity(m);
  // Under V2 a ρ_a or u(ρ_a) that is not finite, or a ρ_a that is not positive, gives no air
  // density.
  if (rules == Rules::V2 && !(Finite(e.rho) && e.rho > 0 && Finite(e.u))) {
    r.problems.push_back(P("the air density " + EnG(e.rho) + " kg/m3 is not positive",
                           "плотность воздуха " + RuG(e.rho) + " кг/м³ не положительна"));
    return std::nullopt;
  }
  // Outside the formula's range the estimate is still returned, with a warning instead of a
  // problem.
  if (!e.inRange)
    r.warnings.push_back(
        P("air outside the CIPM-2007 range (15-27 C, 600-1100 hPa): used with that warning",
          "условия вне области формулы CIPM-2007 (15–27 °C, 600–1100 гПа): применена с "
          "предупреждением"));
  return e;
}

// Per-run values that Budget and Decide share. It holds references to the run, the inputs and the
// result, so it must not outlive them; Budget reads r.problems to decide whether u_c may be
// formed.
struct Context {
  const RunOfEvaluation& run;
  const EvaluationInputs& in;
  const MpeTable* mpe;
  Rules rules;
  EvaluationResult& r;
  std::optional<double> rho_a, u_rho_a;
  Density ref, test;
  double display_g = 0;
};

// Lines are added in a fixed order, and exactly 10 arise only when weighing, reference and all
// three buoyancy lines are present; the other five are always added.
void Budget(Context& c, const TestWeightRows& t, WeightEvaluation& w) {
  const EvaluationInputs& in = c.in;
  const bool v2 = c.rules == Rules::V2;
  // The reference weight's mass in grams, times 1000, gives mg, the unit of every budget line.
  const double mcrMg = c.run.params.RealMass * 1000;
  std::vector<BudgetLine> b;
  auto add = [&](Component comp, double u, std::string ru, std::string en,
                 double dof = kInfiniteDof) {
    BudgetLine l{comp, u, 0, std::move(ru), std::move(en), dof, false};
    b.push_back(std::move(l));
  };
  auto dofRu = [](const std::optional<double>& v) {
    return v ? "ν = " + RuG(*v) : std::string("ν не задано: ∞");
  };
  auto dofEn = [](const std::optional<double>& v) {
    return v ? "nu = " + EnG(*v) : std::string("nu not given: infinite");
  };
  // The weighing.
  const int n = static_cast<int>(t.differences.size());
  // The standard deviation of the mean is √(Σ(x−x̄)²/(n(n−1))) in g, times 1000 for mg. For
  // differences 0.001 and 0.003 g: x̄ = 0.002, Σ = 2e-6, divided by 2·1 gives 1e-6, so 0.001 g = 1
  // mg with ν = 1.
  if (n > 1) {
    double mean = 0;
    for (double x : t.differences) mean += x;
    mean /= n;
    double q = 0;
    for (double x : t.differences) q += (x - mean) * (x - mean);
    const double s = std::sqrt(q / (static_cast<double>(n) * (n - 1))) * 1000;
    add(Component::Weighing, s,
        "СКО среднего " + std::to_string(n) + " разностей, ν = " + std::to_string(n - 1),
        "standard deviation of the mean of " + std::to_string(n) +
            " differences, nu = " + std::to_string(n - 1),
        n - 1);
  } else if (in.balanceSmg) {
    const std::string from = in.balanceSsource.empty() ? "" : " (" + in.balanceSsource + ")";
    // A single difference (n is 1 here; an empty list never reaches Budget) takes the balance's
    // known s instead.
    add(Component::Weighing, *in.balanceSmg / std::sqrt(static_cast<double>(n)),
        "s весов " + RuG(*in.balanceSmg) + " мг / √" + std::to_string(n) + from + ", " +
            dofRu(in.balanceSdof),
        "balance s " + EnG(*in.balanceSmg) + " mg / sqrt(" + std::to_string(n) + ")" + from + ", " +
            dofEn(in.balanceSdof),
        in.balanceSdof.value_or(kInfiniteDof));
  } else {
    // No weighing line is added, so the budget stays incomplete and this weight gets no u_c.
    w.problems.push_back(P("one difference and no known s of the balance (balance_s_mg)",
                           "одна разность, а СКО весов s не задано"));
  }
  // The reference weight.
  if (in.referenceUmg && in.referenceK > 0)
    add(Component::Reference, *in.referenceUmg / in.referenceK,
        "U_r = " + RuG(*in.referenceUmg) + " мг, k_r = " + RuG(in.referenceK) + ", " +
            dofRu(in.referenceDof),
        "U_r = " + EnG(*in.referenceUmg) + " mg, k_r = " + EnG(in.referenceK) + ", " +
            dofEn(in.referenceDof),
        in.referenceDof.value_or(kInfiniteDof));
  // The instability line is always present, with zero when no limit is given; a limit ±a counts as
  // rectangular, so a/√3.
  const double inst = in.referenceInstabilityMg.value_or(0);
  add(Component::Instability, inst / std::sqrt(3.0),
      in.referenceInstabilityMg ? "нестабильность ±" + RuG(inst) + " мг, прямоугольное"
                                : "не задана",
      in.referenceInstabilityMg ? "instability limit " + EnG(inst) + " mg, rectangular"
                                : "not given");
  // The buoyancy correction, its three terms written out.
  if (c.rho_a && c.u_rho_a && c.ref.rho && c.test.rho) {
    // These are the sensitivities of C = m_cr(ρ_a−ρ₀)(1/ρ_t−1/ρ_r) to ρ_a, ρ_t and ρ_r, in mg per
    // kg/m³. For m_cr = 1000 g, ρ_t = 7950 and ρ_r = 8000: dA = 1e6·(1/7950−1/8000) ≈ 0.786.
    const double ra = *c.rho_a, rt = *c.test.rho, rr = *c.ref.rho;
    const double dA = mcrMg * (1 / rt - 1 / rr);
    const double dT = -mcrMg * (ra - kReferenceAirDensity) / (rt * rt);
    const double dR = mcrMg * (ra - kReferenceAirDensity) / (rr * rr);
    const std::string co2Ru =
        in.co2U ? "; u(x_CO₂) = " + RuG(*in.co2U) + " учтена" : "; u(x_CO₂) не задана — не учтена";
    const std::string co2En = in.co2U ? "; u(x_CO2) = " + EnG(*in.co2U) + " counted"
                                      : "; u(x_CO2) not given: not counted";
    add(Component::BuoyancyAir, std::abs(dA) * *c.u_rho_a,
        "u(ρ_a) = " + RuG(*c.u_rho_a) + " кг/м³ (CIPM-2007" + co2Ru + ")",
        "u(rho_a) = " + EnG(*c.u_rho_a) + " kg/m3 (CIPM-2007" + co2En + ")");
    add(Component::BuoyancyTest, std::abs(dT) * *c.test.u,
        "u(ρ_t) = " + RuG(*c.test.u) + " кг/м³; ρ_t = " + c.test.whatRu,
        "u(rho_t) = " + EnG(*c.test.u) + " kg/m3; rho_t = " + c.test.whatEn);
    // V1 always uses the full ρ_r term; V2 does the same when no ρ_al is given.
    if (!v2 || !in.referenceAirDensity) {
      add(Component::BuoyancyRef, std::abs(dR) * *c.ref.u,
          "u(ρ_r) = " + RuG(*c.ref.u) + " кг/м³; ρ_r = " + c.ref.whatRu +
              (v2 ? "; ρ_al = ρ₀ = 1,2 кг/м³" : ""),
          "u(rho_r) = " + EnG(*c.ref.u) + " kg/m3; rho_r = " + c.ref.whatEn +
              (v2 ? "; rho_al = rho_0 = 1.2 kg/m3" : ""));
    } else {
      // m_cr²(ρ_a − ρ₀)(ρ_a − ρ₀ − 2(ρ_al − ρ₀))·u²(ρ_r)/ρ_r⁴: the part of
      // u(ρ_r) the reference's certificate did not already count.
      const double al = *in.referenceAirDensity;
      // v is negative when ρ_a−ρ₀ and ρ_a−ρ₀−2(ρ_al−ρ₀) have opposite signs. The line then shows
      // √|v| and is flagged so that the sum subtracts it.
      const double q = mcrMg * *c.ref.u / (rr * rr);
      const double v = (ra - kReferenceAirDensity) *
                       (ra - kReferenceAirDensity - 2 * (al - kReferenceAirDensity)) * q * q;
      add(Component::BuoyancyRef, std::sqrt(std::abs(v)),
          "u(ρ_r) = " + RuG(*c.ref.u) + " кг/м³; ρ_r = " + c.ref.whatRu + "; ρ_al = " + RuG(al) +
              " кг/м³" + (v < 0 ? " (член уменьшает u_c²)" : ""),
          "u(rho_r) = " + EnG(*c.ref.u) + " kg/m3; rho_r = " + c.ref.whatEn +
              "; rho_al = " + EnG(al) + " kg/m3" + (v < 0 ? " (the term lowers u_c^2)" : ""));
      b.back().negative = v < 0;
    }
  }
  // The balance.
  add(Component::Display, c.display_g * 1000 / std::sqrt(6.0),
      "d = " + RuG(c.display_g) + " г, d/√6 на разность",
      "d = " + EnG(c.display_g) + " g, d/sqrt(6) per difference");
  // Sensitivity, eccentricity and magnetism always get a line, zero when not entered; the display
  // line before them is d/√6 in mg.
  auto optional = [&](Component comp, const std::optional<double>& v) {
    add(comp, v.value_or(0), v ? "введено" : "не задано", v ? "entered" : "not given");
  };
  optional(Component::Sensitivity, in.sensitivityUmg);
  optional(Component::Eccentricity, in.eccentricityUmg);
  optional(Component::Magnetism, in.magnetismUmg);

  // Every contribution must be there for u_c.
  const bool complete = b.size() == 10 && c.r.problems.empty();
  // Any run-wide problem, or a missing line, leaves the weight without budget, u_c, ν_eff, k and
  // U, and Decide then gives no verdict.
  if (!complete) return;
  double sum = 0;
  // A flagged line lowers u_c² by its square instead of raising it.
  for (const BudgetLine& l : b) sum += (l.negative ? -1 : 1) * l.u_mg * l.u_mg;
  // Under V2 a sum that is not positive and finite gives no u_c.
  if (v2 && !(sum > 0 && Finite(sum))) {
    w.problems.push_back(P("the combined uncertainty is not a positive number (" + EnG(sum) +
                               " mg^2): an uncertainty entered is out of all proportion",
                           "суммарная неопределённость не положительное число (" + RuG(sum) +
                               " мг²): введённая неопределённость несоразмерна"));
    return;
  }
  const double uc = std::sqrt(sum);
  std::vector<DofTerm> terms;
  for (BudgetLine& l : b) {
    // share is each line's signed fraction of u_c², so the shares add up to 1.
    l.share = sum > 0 ? (l.negative ? -1 : 1) * l.u_mg * l.u_mg / sum : 0;
    // A subtracting line is left out of ν_eff; lines with infinite degrees of freedom are passed
    // in and skipped by WelchSatterthwaite.
    if (!l.negative) terms.push_back({l.u_mg, l.dof});
  }
  w.budget = std::move(b);
  w.ucMg = uc;
  w.nuEff = WelchSatterthwaite(uc, terms);
  // A fixed k from the inputs takes precedence over the k derived from ν_eff.
  if (in.k) {
    w.k = *in.k;
  } else {
    w.k = CoverageFactorOf(w.nuEff);
    w.kFromNuEff = true;
  }
  w.UMg = *w.k * uc;
}

// The first value of a weight that is not a finite number of sensible size,
// by name; empty when all are.
std::string NotFinite(const WeightEvaluation& w, const std::optional<double>& rho_a) {
  // Checked in this order, and the first bad value is named; 1e12 bounds each value in its own
  // unit, and ρ_a is included because it feeds the correction.
  const std::pair<const char*, std::optional<double>> values[] = {
      {"m_ct", w.mctGrams},  {"m_ct − m₀", w.deviationMg},
      {"C", w.correctionMg}, {"u_c", w.ucMg},
      {"U", w.UMg},          {"δm", w.mpeMg},
      {"ρ_a", rho_a}};
  for (const auto& [name, v] : values)
    if (v && !(Finite(*v) && std::abs(*v) < 1e12)) return name;
  return {};
}

// Each missing piece leaves one problem and no verdict; the checks run in order from class to
// table, row, δm and finite values.
void Decide(Context& c, WeightEvaluation& w) {
  if (c.in.weightClass == WeightClass::None) {
    w.problems.push_back(P("no class chosen: uncertainty only", "класс не выбран: только U"));
    return;
  }
  const std::string cls = ClassName(c.in.weightClass);
  if (!c.mpe) {
    w.problems.push_back(P("the table of maximum permissible errors could not be read",
                           "таблица пределов допускаемой погрешности не прочитана"));
    return;
  }
  // The nominal comes from the session and is matched with rowFor's 1e-9 relative tolerance.
  const MpeRow* row = c.mpe->rowFor(w.nominalGrams);
  const std::string nomEn = EnG(w.nominalGrams) + " g";
  const std::string nomRu = RuG(w.nominalGrams) + " г";
  if (!row) {
    w.problems.push_back(P("the table has no nominal value " + nomEn,
                           "в таблице нет номинального значения " + nomRu));
    return;
  }
  w.mpeLine = row->line;
  w.mpeNominalText = row->nominalText;
  w.mpeMg = MpeOf(*row, c.in.weightClass);
  if (!w.mpeMg) {
    w.problems.push_back(P("class " + cls + " has no weight of " + nomEn + " in the table",
                           "в таблице у класса " + cls + " нет гири " + nomRu));
    return;
  }
  // Without U or a deviation, the δm found is kept but no verdict is given, and no problem is
  // added here.
  if (!w.UMg || !w.deviationMg) return;
  // Never a verdict from a value that is no number.
  if (const std::string bad = NotFinite(w, c.rho_a); !bad.empty()) {
    w.problems.push_back(
        P("the value " + bad + " is not a finite number of sensible size: no verdict",
          "значение " + bad + " не является конечным числом разумной величины: заключения нет"));
    return;
  }
  // The first rules count no uncorrected C.
  if (c.rules == Rules::V2 && !w.correctionApplied && w.correctionMg)
    w.uncorrectedMg = std::abs(*w.correctionMg);
  // Under V2, when the correction was computed but not applied, |C| is passed to Decided as
  // uncorrected_mg; otherwise uncorrectedMg keeps the value it was created with.
  const Decision d = detail::Decided(*w.deviationMg, *w.UMg, *w.mpeMg, w.uncorrectedMg, c.rules);
  w.verdict = d.verdict;
  w.reasonRu = d.ru;
  w.reasonEn = d.en;
}

}  // namespace

// Run-wide checks, densities, air and the display step all fill r.problems before the loop,
// because Budget gives no u_c while any of them is present.
EvaluationResult Evaluate(const RunOfEvaluation& run, const EvaluationInputs& in,
                          const MpeTable* mpe, Rules rules) {
  EvaluationResult r;
  r.rules = rules;
  r.fixedK = in.k;
  r.weightClass = in.weightClass;
  if (mpe) r.mpePath = mpe->path;
  if (!run.table) {
    r.problems.push_back(P("no results table", "нет таблицы результатов"));
    return r;
  }
  const SessionParameters& s = run.params;
  // A negative run.decimals means the count of decimals is taken from the table's readings; a
  // result still below zero means the display step is unknown.
  r.decimals = run.decimals >= 0 ? run.decimals : DecimalsOfReadings(*run.table);
  detail::CheckInputs(in, rules, r.problems);
  // Context holds references to run, in and r, which live through the whole call.
  Context c{run, in, mpe, rules, r, {}, {}, {}, {}, 0};
  c.ref = DensityOf(in.referenceDensity, "reference weight", "эталонной гири", rules, r.problems);
  c.test = DensityOf(in.testDensity, "test weights", "поверяемых гирь", rules, r.problems);
  // A reference given by class limits is a run-wide problem, even though DensityOf has filled its
  // ρ and u.
  if (in.referenceDensity.source == DensitySource::ClassLimits)
    r.problems.push_back(P("the reference weight's density must be a value or a material",
                           "плотность эталона задаётся значением или материалом"));
  r.air = AirOf(s, in, rules, r);
  if (r.air) {
    c.rho_a = r.air->rho;
    c.u_rho_a = r.air->u;
  }
  if (r.decimals < 0) {
    r.problems.push_back(
        P("the balance's display step is unknown", "шаг дискретности весов неизвестен"));
  } else {
    // d = 10^−decimals g: 4 decimals give 0.0001 g, which appears in the budget as 0.1 mg/√6 ≈
    // 0.041 mg.
    c.display_g = std::pow(10.0, -r.decimals);
  }
  switch (in.buoyancy) {
    case BuoyancyChoice::Applied:
      r.correctionApplied = true;
      break;
    case BuoyancyChoice::NotApplied:
      r.correctionApplied = false;
      break;
    case BuoyancyChoice::Auto:
      // Auto applies the correction only when both densities are values or materials, not class
      // limits.
      r.correctionApplied = c.ref.known && c.test.known;
      break;
  }

  const CalcOptions opt = CalcOptionsOf(s);
  // One entry per test weight that TestWeightsOf finds in the table.
  for (const TestWeightRows& t : TestWeightsOf(*run.table, opt)) {
    WeightEvaluation w;
    w.number = t.number;
    w.weightNumber = t.weightNumber;
    w.lastRow = t.lastRow;
    // Every weight gets the session's single nominal value.
    w.nominalGrams = s.NominalMass;
    w.differences = static_cast<int>(t.differences.size());
    w.correctionApplied = r.correctionApplied;
    // C is computed whenever its inputs exist, even when it is not applied, so that Decide can
    // count it as uncorrected. For m_cr = 1000 g, ρ_a = 1.1, ρ_t = 7950 and ρ_r = 8000:
    // 1e6·(−0.1)·7.86e-7 ≈ −0.0786 mg.
    if (c.rho_a && c.ref.rho && c.test.rho)
      w.correctionMg = s.RealMass * 1000 * (*c.rho_a - kReferenceAirDensity) *
                       (1 / *c.test.rho - 1 / *c.ref.rho);
    // An unreadable value records the weight with that problem only: no masses, budget or verdict.
    if (!t.mean || t.differences.empty()) {
      w.problems.push_back(P("a value of the table does not read: " + t.unreadable,
                             "значение таблицы не читается: " + t.unreadable));
      r.weights.push_back(std::move(w));
      continue;
    }
    // X̄ from the differences themselves: the mean's text is truncated and
    // rounded to the table's digits.
    double mean = *t.mean;
    if (rules == Rules::V2) {
      mean = 0;
      for (double x : t.differences) mean += x;
      mean /= static_cast<double>(t.differences.size());
    }
    w.meanDifferenceGrams = mean;
    // m_ct and the deviation are formed when the correction is not applied (C = 0), or when it is
    // applied and C exists; otherwise both stay empty.
    if (!r.correctionApplied || w.correctionMg) {
      const double cMg = r.correctionApplied ? *w.correctionMg : 0;
      w.mctGrams = s.RealMass + mean + cMg / 1000;
      // (m_cr − m₀ + X̄) is in g and becomes mg before C is added: m_cr = 1000.0003, m₀ = 1000, X̄
      // = 0.0002 and C = −0.08 give 0.5 − 0.08 = 0.42 mg.
      w.deviationMg = ((s.RealMass - s.NominalMass) + mean) * 1000 + cMg;
    }
    Budget(c, t, w);
    Decide(c, w);
    r.weights.push_back(std::move(w));
  }
  return r;
}

// Keys come in a fixed order with an empty text for a missing value; the warning, k, ν_eff,
// uncorrected and reason keys appear only under V2.
Pairs ResultPairs(const EvaluationResult& r) {
  Pairs out;
  const bool v2 = r.rules == Rules::V2;
  auto opt = [](const std::optional<double>& v) { return v ? ExactText(*v) : std::string(); };
  // Either the fixed k or the kKFromNuEff text, which marks a k taken from ν_eff per weight.
  out.emplace_back("k", r.fixedK ? ExactText(*r.fixedK) : std::string(kKFromNuEff));
  out.emplace_back("class", ClassName(r.weightClass));
  out.emplace_back("air_density", r.air ? ExactText(r.air->rho) : std::string());
  out.emplace_back("air_density_u", r.air ? ExactText(r.air->u) : std::string());
  out.emplace_back("buoyancy_correction_applied", r.correctionApplied ? "1" : "0");
  out.emplace_back("mpe_table", r.mpePath);
  out.emplace_back("decimals", std::to_string(r.decimals));
  if (v2) {
    std::string warnings;
    for (const Problem& p : r.warnings) warnings += (warnings.empty() ? "" : "; ") + p.ru;
    out.emplace_back("warnings", warnings);
  }
  for (const WeightEvaluation& w : r.weights) {
    const std::string p = "weight." + std::to_string(w.number) + ".";
    out.emplace_back(p + "row", std::to_string(w.lastRow));
    out.emplace_back(p + "nominal_g", ExactText(w.nominalGrams));
    out.emplace_back(p + "mct_g", opt(w.mctGrams));
    out.emplace_back(p + "deviation_mg", opt(w.deviationMg));
    out.emplace_back(p + "correction_mg", opt(w.correctionMg));
    out.emplace_back(p + "uc_mg", opt(w.ucMg));
    out.emplace_back(p + "U_mg", opt(w.UMg));
    if (v2) {
      out.emplace_back(p + "k", opt(w.k));
      out.emplace_back(p + "k_rule", w.k ? (w.kFromNuEff ? "nu_eff" : "fixed") : "");
      // Empty without u_c, "inf" for infinite ν_eff.
      out.emplace_back(
          p + "nu_eff",
          w.ucMg ? (std::isinf(w.nuEff) ? std::string("inf") : ExactText(w.nuEff)) : std::string());
      out.emplace_back(p + "uncorrected_mg", ExactText(w.uncorrectedMg));
    }
    out.emplace_back(p + "mpe_mg", opt(w.mpeMg));
    out.emplace_back(p + "mpe_line", w.mpeLine > 0 ? std::to_string(w.mpeLine) : std::string());
    // "none" stays when the verdict is none of the three below.
    const char* v = "none";
    if (w.verdict == Verdict::Conforms) v = "conforms";
    if (w.verdict == Verdict::Fails) v = "fails";
    if (w.verdict == Verdict::Undetermined) v = "undetermined";
    out.emplace_back(p + "verdict", v);
    if (v2) out.emplace_back(p + "reason", w.reasonRu);
    // Why there is no U or no verdict, as the operator reads it: the
    // evaluation's own reasons, then the weight's.
    std::string note;
    // Run-wide problems come first, then the weight's own, in Russian only and joined with "; ".
    for (const std::vector<Problem>* list : {&r.problems, &w.problems})
      for (const Problem& pr : *list) note += (note.empty() ? "" : "; ") + pr.ru;
    out.emplace_back(p + "note", note);
  }
  return out;
}

}  // namespace librato::evaluation
