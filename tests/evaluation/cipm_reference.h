#pragma once
// The CIPM-2007 equation written again for the tests, term by term from the
// paper (Picard, Davis, Gläser, Fujii, Metrologia 45 (2008) 149, equations
// (1) to (5) and Table 1 of the appendix), with the constants typed here
// from the paper and shared with nothing in the program. Long double, and a
// different arrangement of the terms, so that a typo in either copy shows.

#include <cmath>

namespace librato::testing {

// t in °C, p in Pa, h relative humidity as a fraction, x_CO2 mole fraction.
inline double PaperAirDensity(double t_in, double p_in, double h_in, double xco2_in) {
  using L = long double;
  const L t = t_in, p = p_in, h = h_in, xco2 = xco2_in;
  const L T = 273.15L + t;
  // Saturation vapour pressure, Pa (Davis 1992, kept in CIPM-2007).
  const L A = 1.2378847e-5L, B = -1.9121316e-2L, C = 33.93711047L, D = -6.3431645e3L;
  const L psv = std::exp(A * T * T + B * T + C + D / T);
  // Enhancement factor.
  const L alpha = 1.00062L, beta = 3.14e-8L, gamma = 5.6e-7L;
  const L f = alpha + beta * p + gamma * t * t;
  // Mole fraction of water vapour.
  const L xv = h * f * psv / p;
  // Compressibility factor.
  const L a0 = 1.58123e-6L, a1 = -2.9331e-8L, a2 = 1.1043e-10L;
  const L b0 = 5.707e-6L, b1 = -2.051e-8L;
  const L c0 = 1.9898e-4L, c1 = -2.376e-6L;
  const L d = 1.83e-11L, e = -0.765e-8L;
  const L pt = p / T;
  const L Z = 1 - pt * (a0 + a1 * t + a2 * t * t) - pt * (b0 + b1 * t) * xv -
              pt * (c0 + c1 * t) * xv * xv + pt * pt * (d + e * xv * xv);
  // Molar masses, kg/mol, and the gas constant.
  const L Ma = (28.96546L + 12.011L * (xco2 - 0.0004L)) / 1000;
  const L Mv = 18.01528e-3L;
  const L R = 8.314472L;
  const L rho = p * Ma / (Z * R * T) - p * Ma / (Z * R * T) * xv + p * Mv / (Z * R * T) * xv;
  return static_cast<double>(rho);
}

}  // namespace librato::testing
