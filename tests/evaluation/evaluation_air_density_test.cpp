// The CIPM-2007 air density against the paper's equations written again in
// the test (cipm_reference.h), at the laboratory's standard point and at the
// corners of the validity range; its uncertainty against sensitivities the
// test takes itself.
#include <gtest/gtest.h>

#include <cmath>

#include "cipm_reference.h"
#include "evaluation/air_density.h"

namespace librato::evaluation {
namespace {

using testing::PaperAirDensity;

struct Point {
  double t, p_hpa, h_pct, xco2;
};

TEST(AirDensity, StandardPointAndTheCornersOfTheRangeAgreeWithThePaper) {
  const Point points[] = {
      {20, 1013.25, 50, 0.0004},
      // The corners of 15-27 °C and 600-1100 hPa, dry and saturated.
      {15, 600, 0, 0.0004},
      {15, 600, 100, 0.0004},
      {15, 1100, 0, 0.0004},
      {15, 1100, 100, 0.0004},
      {27, 600, 0, 0.0004},
      {27, 600, 100, 0.0004},
      {27, 1100, 0, 0.0004},
      {27, 1100, 100, 0.0004},
      // Another CO₂ fraction moves the molar mass of dry air.
      {20, 1013.25, 50, 0.0006},
  };
  for (const Point& pt : points) {
    SCOPED_TRACE(::testing::Message()
                 << pt.t << " °C, " << pt.p_hpa << " hPa, " << pt.h_pct << " %, x_CO2 " << pt.xco2);
    const double want = PaperAirDensity(pt.t, pt.p_hpa * 100, pt.h_pct / 100, pt.xco2);
    EXPECT_NEAR(Cipm2007Density(pt.t, pt.p_hpa * 100, pt.h_pct / 100, pt.xco2), want, want * 1e-12);
    AirMeasurement m;
    m.t = pt.t;
    m.p = pt.p_hpa;
    m.h = pt.h_pct;
    m.xco2 = pt.xco2;
    const AirDensityEstimate e = EstimateAirDensity(m);
    EXPECT_NEAR(e.rho, want, want * 1e-12);
    EXPECT_TRUE(e.inRange);
  }
}

TEST(AirDensity, AgreesWithWellKnownValuesWithinTheirOwnUncertainty) {
  // Dry air at 20 °C and 101 325 Pa: the ideal gas gives 1.2041 kg/m³
  // (M = 28.965 g/mol); real air is denser by its compressibility, 1 − Z
  // about 4e-4.
  const double dry = Cipm2007Density(20, 101325, 0, 0.0004);
  const double ideal = 101325 * 0.0289655 / (8.314472 * 293.15);
  EXPECT_NEAR(dry / ideal - 1, 4e-4, 1e-4);
  // The approximation of OIML R 111-1 (E.3-1), relative uncertainty 2e-4
  // near laboratory conditions: ρ = (0.34848 p − 0.009 h e^(0.061 t))/(273.15 + t).
  for (const Point& pt :
       {Point{20, 1013.25, 50, 0.0004}, Point{18, 980, 40, 0.0004}, Point{24, 1030, 65, 0.0004}}) {
    const double approx =
        (0.34848 * pt.p_hpa - 0.009 * pt.h_pct * std::exp(0.061 * pt.t)) / (273.15 + pt.t);
    const double rho = Cipm2007Density(pt.t, pt.p_hpa * 100, pt.h_pct / 100, pt.xco2);
    EXPECT_LT(std::abs(rho - approx) / rho, 3e-4) << pt.t << " °C";
  }
}

// Sensitivity by Richardson extrapolation of central differences of the
// paper's equation: a different scheme and other steps than the program's.
double Derivative(double (*f)(double), double x, double step) {
  const double d1 = (f(x + step) - f(x - step)) / (2 * step);
  const double d2 = (f(x + step / 2) - f(x - step / 2)) / step;
  return (4 * d2 - d1) / 3;
}

TEST(AirDensity, UncertaintyCombinesTheEquationAndTheSensors) {
  AirMeasurement m;
  m.t = 21.3;
  m.p = 995.0;
  m.h = 42.0;
  m.u_t = 0.1;
  m.u_p = 0.5;
  m.u_h = 2.0;
  const AirDensityEstimate e = EstimateAirDensity(m);

  static AirMeasurement at;
  at = m;
  const double ct = Derivative(
      [](double t) { return PaperAirDensity(t, at.p * 100, at.h / 100, at.xco2); }, m.t, 0.2);
  const double cp = Derivative(
      [](double p) { return PaperAirDensity(at.t, p * 100, at.h / 100, at.xco2); }, m.p, 2.0);
  const double ch = Derivative(
      [](double h) { return PaperAirDensity(at.t, at.p * 100, h / 100, at.xco2); }, m.h, 2.0);
  EXPECT_NEAR(e.c_t, ct, std::abs(ct) * 1e-6);
  EXPECT_NEAR(e.c_p, cp, std::abs(cp) * 1e-6);
  EXPECT_NEAR(e.c_h, ch, std::abs(ch) * 1e-6);
  // Signs and sizes as every mass laboratory knows them: denser with
  // pressure, lighter with warmth and with moisture, about 1e-3 per hPa,
  // -4e-3 per K and -1e-4 per % RH relative to ρ.
  EXPECT_NEAR(e.c_p / e.rho, 1e-3, 0.2e-3);
  EXPECT_NEAR(e.c_t / e.rho, -3.7e-3, 0.6e-3);
  EXPECT_NEAR(e.c_h / e.rho, -1e-4, 0.3e-4);

  const double formula = 22e-6 * e.rho;
  const double want = std::sqrt(formula * formula + std::pow(ct * 0.1, 2) + std::pow(cp * 0.5, 2) +
                                std::pow(ch * 2.0, 2));
  EXPECT_NEAR(e.u, want, want * 1e-6);
  EXPECT_NEAR(e.u_formula, formula, formula * 1e-12);

  // Perfect sensors leave the equation's own 22e-6.
  m.u_t = m.u_p = m.u_h = 0;
  EXPECT_NEAR(EstimateAirDensity(m).u, formula, formula * 1e-12);
}

TEST(AirDensity, OutsideTheRangeIsComputedAndMarked) {
  struct Case {
    double t, p;
    bool in;
  };
  for (const Case& c :
       {Case{15, 600, true}, Case{27, 1100, true}, Case{14.99, 1000, false},
        Case{27.01, 1000, false}, Case{20, 599.9, false}, Case{20, 1100.1, false}}) {
    AirMeasurement m;
    m.t = c.t;
    m.p = c.p;
    const AirDensityEstimate e = EstimateAirDensity(m);
    EXPECT_EQ(e.inRange, c.in) << c.t << " °C, " << c.p << " hPa";
    const double want = PaperAirDensity(c.t, c.p * 100, 0.5, 0.0004);
    EXPECT_NEAR(e.rho, want, want * 1e-12);
  }
}

}  // namespace
}  // namespace librato::evaluation
