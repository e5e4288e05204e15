#include "evaluation/air_density.h"

#include <cmath>

namespace librato::evaluation {

namespace {

// Constants of the CIPM-2007 equation (Picard et al. 2008, §2 and the
// appendix), in SI units.
constexpr double kR = 8.314472;       // J/(mol K), molar gas constant
constexpr double kMv = 18.01528e-3;   // kg/mol, molar mass of water
constexpr double kMaBase = 28.96546;  // g/mol, dry air at x_CO2 = 0.0004
constexpr double kMaPerCo2 = 12.011;  // g/mol per unit of x_CO2 - 0.0004
// Saturation vapour pressure p_sv = exp(A T² + B T + C + D/T) Pa.
constexpr double kA = 1.2378847e-5;   // K⁻²
constexpr double kB = -1.9121316e-2;  // K⁻¹
constexpr double kC = 33.93711047;
constexpr double kD = -6.3431645e3;  // K
// Enhancement factor f = α + β p + γ t².
constexpr double kAlpha = 1.00062;
constexpr double kBeta = 3.14e-8;  // Pa⁻¹
constexpr double kGamma = 5.6e-7;  // K⁻²
// Compressibility factor Z.
constexpr double kA0 = 1.58123e-6;  // K Pa⁻¹
constexpr double kA1 = -2.9331e-8;  // Pa⁻¹
constexpr double kA2 = 1.1043e-10;  // K⁻¹ Pa⁻¹
constexpr double kB0 = 5.707e-6;    // K Pa⁻¹
constexpr double kB1 = -2.051e-8;   // Pa⁻¹
constexpr double kC0 = 1.9898e-4;   // K Pa⁻¹
constexpr double kC1 = -2.376e-6;   // Pa⁻¹
constexpr double kDz = 1.83e-11;    // K² Pa⁻²
constexpr double kEz = -0.765e-8;   // K² Pa⁻²

}  // namespace

double Cipm2007Density(double t, double p, double h, double xco2) {
  const double T = t + 273.15;
  const double ma = (kMaBase + kMaPerCo2 * (xco2 - 0.0004)) * 1e-3;
  const double psv = std::exp(kA * T * T + kB * T + kC + kD / T);
  const double f = kAlpha + kBeta * p + kGamma * t * t;
  const double xv = h * f * psv / p;
  const double z =
      1 - p / T * (kA0 + kA1 * t + kA2 * t * t + (kB0 + kB1 * t) * xv + (kC0 + kC1 * t) * xv * xv) +
      p * p / (T * T) * (kDz + kEz * xv * xv);
  return p * ma / (z * kR * T) * (1 - xv * (1 - kMv / ma));
}

AirDensityEstimate EstimateAirDensity(const AirMeasurement& m) {
  // The measurement's own units in, the equation's out.
  auto rho = [&](double t, double p_hpa, double h_pct, double x) {
    return Cipm2007Density(t, p_hpa * 100.0, h_pct / 100.0, x);
  };
  constexpr double kStepT = 0.01, kStepP = 0.01, kStepH = 0.01, kStepX = 1e-5;
  AirDensityEstimate e;
  const double x = m.xco2;
  e.rho = rho(m.t, m.p, m.h, x);
  e.c_t = (rho(m.t + kStepT, m.p, m.h, x) - rho(m.t - kStepT, m.p, m.h, x)) / (2 * kStepT);
  e.c_p = (rho(m.t, m.p + kStepP, m.h, x) - rho(m.t, m.p - kStepP, m.h, x)) / (2 * kStepP);
  e.c_h = (rho(m.t, m.p, m.h + kStepH, x) - rho(m.t, m.p, m.h - kStepH, x)) / (2 * kStepH);
  e.c_x = (rho(m.t, m.p, m.h, x + kStepX) - rho(m.t, m.p, m.h, x - kStepX)) / (2 * kStepX);
  e.u_formula = kCipmRelativeUncertainty * e.rho;
  e.u_from_t = std::abs(e.c_t) * m.u_t;
  e.u_from_p = std::abs(e.c_p) * m.u_p;
  e.u_from_h = std::abs(e.c_h) * m.u_h;
  e.u_from_x = std::abs(e.c_x) * m.u_x;
  // Without u(x_CO2) the sum is the one the evaluation always took.
  double u2 = e.u_formula * e.u_formula + e.u_from_t * e.u_from_t + e.u_from_p * e.u_from_p +
              e.u_from_h * e.u_from_h;
  if (m.u_x != 0) u2 += e.u_from_x * e.u_from_x;
  e.u = std::sqrt(u2);
  e.inRange = m.t >= kCipmMinCelsius && m.t <= kCipmMaxCelsius && m.p >= kCipmMinHectopascal &&
              m.p <= kCipmMaxHectopascal;
  return e;
}

}  // namespace librato::evaluation
