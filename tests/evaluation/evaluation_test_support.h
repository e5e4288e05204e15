#pragma once
// Shared pieces of the evaluation tests: the shipped δm table, inputs a
// laboratory might enter, and the sensitivities of the paper's equation.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cipm_reference.h"
#include "evaluation/data_tables.h"
#include "evaluation/evaluation.h"

namespace librato::testing {

inline evaluation::MpeTable ShippedMpeTable() {
  const std::string path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
  const auto text = evaluation::ReadTextFile(path);
  EXPECT_TRUE(text.has_value()) << path;
  auto parsed = evaluation::ParseMpeTable(text.value_or(""));
  EXPECT_TRUE(parsed.value.has_value()) << parsed.error;
  evaluation::MpeTable t = parsed.value.value_or(evaluation::MpeTable{});
  t.path = path;
  return t;
}

// The inputs of the first worked example (docs/EVALUATION.md), with its
// fixed k = 2.
inline evaluation::EvaluationInputs WorkedExampleInputs() {
  using namespace evaluation;
  EvaluationInputs in;
  in.weightClass = WeightClass::F2;
  in.referenceUmg = 0.05;
  in.referenceK = 2;
  in.referenceInstabilityMg = 0.02;
  in.referenceDensity.source = DensitySource::Value;
  in.referenceDensity.rho = 8000;
  in.referenceDensity.u = 30;
  in.testDensity.source = DensitySource::Material;
  in.testDensity.material = "Сталь нержавеющая";
  in.testDensity.rho = 7950;
  in.testDensity.u = 70;
  in.temperatureU = 0.1;
  in.pressureU = 0.5;
  in.humidityU = 2;
  in.sensitivityUmg = 0.005;
  in.eccentricityUmg = 0.003;
  in.k = 2.0;
  return in;
}

// ρ_a and u(ρ_a) of the paper's equation at t °C, p hPa, h % RH with the
// sensors' standard uncertainties, the sensitivities by a five-point
// stencil (another scheme than the program's).
struct PaperAir {
  double rho, u;
};
inline PaperAir PaperAirWithUncertainty(double t, double p, double h, double ut, double up,
                                        double uh, double xco2 = 0.0004) {
  auto f = [&](double tt, double pp, double hh) {
    return PaperAirDensity(tt, pp * 100, hh / 100, xco2);
  };
  auto d5 = [](auto g, double x, double s) {
    return (-g(x + 2 * s) + 8 * g(x + s) - 8 * g(x - s) + g(x - 2 * s)) / (12 * s);
  };
  const double ct = d5([&](double x) { return f(x, p, h); }, t, 0.05);
  const double cp = d5([&](double x) { return f(t, x, h); }, p, 0.5);
  const double ch = d5([&](double x) { return f(t, p, x); }, h, 0.5);
  const double rho = f(t, p, h);
  const double u = std::sqrt(std::pow(22e-6 * rho, 2) + std::pow(ct * ut, 2) +
                             std::pow(cp * up, 2) + std::pow(ch * uh, 2));
  return {rho, u};
}

}  // namespace librato::testing
