// The inputs a laboratory could not mean, refused each with its own
// sentence: ambient values outside hard limits (with the unit mistake that
// would explain them), densities no weight has, negative uncertainties, a
// fixed k outside 1.0-5.0.
#include "evaluation/evaluation_detail.h"

namespace librato::evaluation::detail {

namespace {

// The V1 checks test presence and sign only, with one shared sentence for any negative uncertainty
// and no density checks. Tests written as !(x > 0) also refuse NaN, which fails every comparison.
void CheckInputsV1(const EvaluationInputs& in, std::vector<Problem>& problems) {
  // A missing value is not negative, so only values that were given can trip this.
  auto negative = [](const std::optional<double>& v) { return v && *v < 0; };
  if (in.k && !(*in.k > 0))
    problems.push_back(P("k must be positive", "k должен быть больше нуля"));
  if (!(in.referenceK > 0))
    problems.push_back(P("reference_k must be positive", "k_r должен быть больше нуля"));
  // A negative U_r shares the sentence of a missing one.
  if (!in.referenceUmg || *in.referenceUmg < 0)
    problems.push_back(P("no expanded uncertainty of the reference weight (reference_U_mg)",
                         "не задана расширенная неопределённость эталона U_r"));
  if (!in.temperatureU || !in.pressureU || !in.humidityU)
    problems.push_back(P("no standard uncertainty of temperature, pressure or humidity",
                         "не заданы неопределённости температуры, давления или влажности"));
  if (negative(in.referenceInstabilityMg) || negative(in.temperatureU) || negative(in.pressureU) ||
      negative(in.humidityU) || negative(in.balanceSmg) || negative(in.sensitivityUmg) ||
      negative(in.eccentricityUmg) || negative(in.magnetismUmg))
    problems.push_back(
        P("an uncertainty is negative", "неопределённость не может быть отрицательной"));
  // NaN fails both comparisons and is refused like a value out of range.
  if (!(in.co2 >= 0 && in.co2 <= 0.01))
    problems.push_back(P("co2 must lie between 0 and 0.01", "x_CO₂ должна быть от 0 до 0,01"));
}

// A density's own sentences: negative, zero, outside the weights' range
// (with the g/cm³ it was likely typed in), a negative uncertainty.
void CheckDensity(const DensityInput& d, const char* symEn, const char* symRu, const char* whoEn,
                  const char* whoRu, std::vector<Problem>& out) {
  const std::string en = std::string("the density of the ") + whoEn + " " + symEn;
  const std::string ru = std::string("плотность ") + whoRu + " " + symRu;
  // Class limits need no ρ or u(ρ): only the half-width is checked, and a missing one passes.
  if (d.source == DensitySource::ClassLimits) {
    if (d.halfWidth && !(*d.halfWidth >= 0))
      out.push_back(P(
          "the half-width of the class density limits " + EnG(*d.halfWidth) + " kg/m3 is negative",
          "полуширина границ плотности класса " + RuG(*d.halfWidth) + " кг/м³ отрицательна"));
    return;
  }
  // At most one sentence per ρ, the first that applies in this order: not a number, negative,
  // zero, outside the range.
  if (d.rho) {
    const double v = *d.rho;
    if (!Finite(v)) {
      out.push_back(P(en + " is not a number", ru + " не число"));
    } else if (v < 0) {
      out.push_back(P(en + " = " + EnG(v) + " kg/m3 is negative",
                      ru + " = " + RuG(v) + " кг/м³ отрицательна"));
    } else if (v == 0) {
      out.push_back(P(en + " is zero", ru + " равна нулю"));
    } else if (!Within(v, kMinWeightDensity, kMaxWeightDensity)) {
      std::string e = en + " = " + EnG(v) + " kg/m3 is outside 1000-25000 kg/m3";
      std::string r = ru + " = " + RuG(v) + " кг/м³ вне 1 000–25 000 кг/м³";
      // The g/cm³ hint is added only when v × 1000 falls inside the range, as it would for a
      // density typed in g/cm³ instead of kg/m³.
      if (Within(v * 1000, kMinWeightDensity, kMaxWeightDensity)) {
        e += ": typed in kg/m3? " + EnG(v) + " is g/cm3";
        r += ": введено в кг/м³? " + RuG(v) + " — это г/см³";
      }
      out.push_back(P(e, r));
    }
  }
  // u(ρ) is checked on its own, even after a sentence about ρ; NaN fails >= 0 and is refused here.
  if (d.u && !(*d.u >= 0))
    out.push_back(P(std::string("u(") + symEn + ") = " + EnG(*d.u) + " kg/m3 is negative",
                    std::string("u(") + symRu + ") = " + RuG(*d.u) + " кг/м³ отрицательна"));
}

void CheckInputsV2(const EvaluationInputs& in, std::vector<Problem>& out) {
  // Unlike V1, a fixed k must lie between kMinFixedK and kMaxFixedK, not merely be positive.
  if (in.k && !(Within(*in.k, kMinFixedK, kMaxFixedK)))
    out.push_back(
        P("the fixed k = " + EnG(*in.k) +
              " is outside 1.0-5.0: enter k from 1.0 to 5.0, or k from nu_eff",
          "k = " + RuG(*in.k) + " вне 1,0–5,0: задайте k от 1,0 до 5,0 или выберите k по ν_eff"));
  // k_r must be finite as well as positive; infinity passes > 0 but not Finite.
  if (!(Finite(in.referenceK) && in.referenceK > 0))
    out.push_back(
        P("the reference's coverage factor k_r = " + EnG(in.referenceK) + " must be above zero",
          "коэффициент охвата эталона k_r = " + RuG(in.referenceK) + " должен быть больше нуля"));
  // Here a missing U_r has its own sentence, and a negative one is named through the table below.
  if (!in.referenceUmg)
    out.push_back(P("no expanded uncertainty of the reference weight (reference_U_mg)",
                    "не задана расширенная неопределённость эталона U_r"));
  // Each uncertainty that is negative, by its own name.
  struct Named {
    // Named holds a reference to the inputs' optional, so the tables built from it are valid only
    // while in lives; here they end with the function.
    const std::optional<double>& v;
    const char *en, *ru, *unitEn, *unitRu;
  };
  const Named named[] = {
      {in.referenceUmg, "U_r", "U_r", "mg", "мг"},
      {in.referenceInstabilityMg, "the reference's instability", "нестабильность эталона", "mg",
       "мг"},
      {in.temperatureU, "u(t)", "u(t)", "K", "К"},
      {in.pressureU, "u(P)", "u(P)", "hPa", "гПа"},
      {in.humidityU, "u(h)", "u(ν)", "%", "%"},
      {in.co2U, "u(x_CO2)", "u(x_CO₂)", "", ""},
      {in.balanceSmg, "the balance's s", "СКО весов s", "mg", "мг"},
      {in.sensitivityUmg, "the balance's sensitivity u", "u чувствительности весов", "mg", "мг"},
      {in.eccentricityUmg, "the eccentricity u", "u эксцентриситета", "mg", "мг"},
      {in.magnetismUmg, "the magnetism u", "u магнетизма", "mg", "мг"},
  };
  // Each bad uncertainty gets its own sentence. A value below zero, minus infinity included, reads
  // "negative"; NaN and plus infinity read "not a number".
  for (const Named& n : named)
    if (n.v && !(*n.v >= 0 && Finite(*n.v)))
      out.push_back(P(std::string(n.en) + " = " + EnG(*n.v) + " " + n.unitEn +
                          (*n.v < 0 ? " is negative" : " is not a number"),
                      std::string(n.ru) + " = " + RuG(*n.v) + " " + n.unitRu +
                          (*n.v < 0 ? " отрицательна" : " не число")));
  if (!in.temperatureU || !in.pressureU || !in.humidityU)
    out.push_back(P("no standard uncertainty of temperature, pressure or humidity",
                    "не заданы неопределённости температуры, давления или влажности"));
  if (!(in.co2 >= 0 && in.co2 <= 0.01))
    out.push_back(P("co2 must lie between 0 and 0.01", "x_CO₂ должна быть от 0 до 0,01"));
  // Degrees of freedom given: at least one.
  const Named dofs[] = {
      {in.referenceDof, "the degrees of freedom of U_r", "число степеней свободы U_r", "", ""},
      {in.balanceSdof, "the degrees of freedom of the balance's s",
       "число степеней свободы s весов", "", ""}};
  // Degrees of freedom are checked only when given; a value below 1, NaN and infinity all get the
  // same sentence.
  for (const Named& n : dofs)
    if (n.v && !(*n.v >= 1 && Finite(*n.v)))
      out.push_back(P(std::string(n.en) + " = " + EnG(*n.v) + " must be 1 or more",
                      std::string(n.ru) + " = " + RuG(*n.v) + " должно быть не меньше 1"));
  if (in.referenceAirDensity) {
    const double v = *in.referenceAirDensity;
    // !(v > 0) puts NaN and zero under "not positive", so the range check below sees only positive
    // values.
    if (!(v > 0))
      out.push_back(P(
          "the air density at the reference's calibration rho_al = " + EnG(v) +
              " kg/m3 is not positive",
          "плотность воздуха при калибровке эталона ρ_al = " + RuG(v) + " кг/м³ не положительна"));
    else if (!Within(v, kMinAirDensity, kMaxAirDensity))
      out.push_back(P("the air density at the reference's calibration rho_al = " + EnG(v) +
                          " kg/m3 is outside 0.5-1.6 kg/m3",
                      "плотность воздуха при калибровке эталона ρ_al = " + RuG(v) +
                          " кг/м³ вне 0,5–1,6 кг/м³"));
  }
  // Both densities are checked with their own symbols, so one run can report problems with each.
  CheckDensity(in.referenceDensity, "rho_r", "ρ_r", "reference weight", "эталона", out);
  CheckDensity(in.testDensity, "rho_t", "ρ_t", "test weights", "поверяемых гирь", out);
}

}  // namespace

// A density value that cannot be a weight's: the current rules refuse it
// (CheckInputs says why), so it is never used.
bool ImplausibleDensity(const DensityInput& d) {
  // CheckDensity's refusals without the sentences: a missing value is never implausible, and with
  // class limits only the half-width counts.
  if (d.source == DensitySource::ClassLimits)
    return d.halfWidth && (!Finite(*d.halfWidth) || *d.halfWidth < 0);
  // Non-finite values are tested first because NaN fails both bound comparisons and would
  // otherwise pass as in range.
  return (d.rho && (!Finite(*d.rho) || *d.rho < kMinWeightDensity || *d.rho > kMaxWeightDensity)) ||
         (d.u && (!Finite(*d.u) || *d.u < 0));
}

// Why an ambient value is outside its hard limits, naming the field and the
// unit mistake that would explain it; empty when it is inside.
std::optional<Problem> OutsideLimits(double t, double h, double p, double hpa, bool mmHg) {
  // Temperature, humidity and pressure are checked in that order, and only the first one outside
  // its limits is reported.
  if (!Finite(t) || !Within(t, kMinCelsius, kMaxCelsius)) {
    std::string en = "the run's temperature " + EnG(t) + " C is outside 0-40 C";
    std::string ru = "температура прогона " + RuG(t) + " °C вне 0–40 °C";
    // The kelvin hint comes only when t − 273.15 lands inside the limits, as it does for 293.15,
    // whose difference is 20.
    if (Within(t - 273.15, kMinCelsius, kMaxCelsius)) {
      en += ": typed in kelvin? " + EnG(t) + " K = " + EnG(t - 273.15) + " C";
      ru += ": введена в кельвинах? " + RuG(t) + " K = " + RuG(t - 273.15) + " °C";
    }
    return P(en + "; no air density, U or verdict", ru + "; ρ_a, U и заключения нет");
  }
  if (!Finite(h) || !Within(h, 0, 100))
    return P("the run's humidity " + EnG(h) + " % is outside 0-100 %; no air density, U or verdict",
             "влажность прогона " + RuG(h) + " % вне 0–100 %; ρ_a, U и заключения нет");
  // The limits apply to hpa, the pressure already in hPa; p stays the value as typed in its own
  // unit, and with mmHg both are shown.
  if (!Finite(hpa) || !Within(hpa, kMinHectopascal, kMaxHectopascal)) {
    const std::string unitRu = mmHg ? " мм рт.ст." : " гПа";
    const std::string unitEn = mmHg ? " mm Hg" : " hPa";
    std::string en = "the run's pressure " + EnG(p) + unitEn;
    std::string ru = "давление прогона " + RuG(p) + unitRu;
    if (mmHg) {
      en += " = " + EnG(hpa) + " hPa";
      ru += " = " + RuG(hpa) + " гПа";
    }
    en += " is outside 500-1200 hPa";
    ru += " вне 500–1200 гПа";
    // At most one hint, and the first match wins: Pa (p / 100) only when the unit is hPa, then kPa
    // (p × 10), then a value labelled mm Hg that is already in range as hPa.
    if (!mmHg && Within(p / 100, kMinHectopascal, kMaxHectopascal)) {
      en += ": typed in Pa? " + EnG(p) + " Pa = " + EnG(p / 100) + " hPa";
      ru += ": введено в Па? " + RuG(p) + " Па = " + RuG(p / 100) + " гПа";
    } else if (Within(p * 10, kMinHectopascal, kMaxHectopascal)) {
      en += ": typed in kPa? " + EnG(p) + " kPa = " + EnG(p * 10) + " hPa";
      ru += ": введено в кПа? " + RuG(p) + " кПа = " + RuG(p * 10) + " гПа";
    } else if (mmHg && Within(p, kMinHectopascal, kMaxHectopascal)) {
      en += ": typed in hPa with the unit \"mm Hg\"?";
      ru += ": введено в гПа при единице «мм рт.ст.»?";
    }
    return P(en + "; no air density, U or verdict", ru + "; ρ_a, U и заключения нет");
  }
  return std::nullopt;
}

// Any rule set other than V1 gets the V2 checks.
void CheckInputs(const EvaluationInputs& in, Rules rules, std::vector<Problem>& out) {
  if (rules == Rules::V1)
    CheckInputsV1(in, out);
  else
    CheckInputsV2(in, out);
}

}  // namespace librato::evaluation::detail
