#pragma once
// The density of moist air by the CIPM-2007 equation (A. Picard, R. S. Davis,
// M. Gläser, K. Fujii, "Revised formula for the density of moist air
// (CIPM-2007)", Metrologia 45 (2008) 149-155), with its standard uncertainty:
// the equation's own relative 22e-6 and the sensors' contributions through
// its sensitivity coefficients (GUM, JCGM 100:2008 §5.1.2).
//
// This is the evaluation's air density. The protocol's ambient table keeps
// its own approximate value; the two are never mixed.

namespace librato::evaluation {

// The equation's validity range as the paper states it.
inline constexpr double kCipmMinCelsius = 15.0;
inline constexpr double kCipmMaxCelsius = 27.0;
inline constexpr double kCipmMinHectopascal = 600.0;
inline constexpr double kCipmMaxHectopascal = 1100.0;
// Relative standard uncertainty of the equation itself (the paper, §4).
inline constexpr double kCipmRelativeUncertainty = 22e-6;

// Air density in kg/m³ from the temperature t in °C (ITS-90), the pressure p
// in Pa, the relative humidity h as a fraction (0.5 for 50 %) and the mole
// fraction of carbon dioxide x_CO2 (0.0004 in a typical laboratory).
double Cipm2007Density(double t, double p, double h, double xco2);

struct AirMeasurement {
  double t = 20;         // °C
  double u_t = 0;        // K, standard uncertainty
  double p = 1013.25;    // hPa
  double u_p = 0;        // hPa
  double h = 50;         // % RH
  double u_h = 0;        // % RH
  double xco2 = 0.0004;  // mole fraction
  double u_x = 0;        // its standard uncertainty, mole fraction
};

struct AirDensityEstimate {
  double rho = 0;        // kg/m³
  double u = 0;          // kg/m³, combined standard uncertainty
  double u_formula = 0;  // kg/m³, the equation's own part
  // Sensitivity coefficients ∂ρ/∂t (kg/m³ per K), ∂ρ/∂p (per hPa), ∂ρ/∂h
  // (per % RH), ∂ρ/∂x_CO2 (per unit mole fraction), and the contributions
  // |c|·u they give.
  double c_t = 0, c_p = 0, c_h = 0, c_x = 0;
  double u_from_t = 0, u_from_p = 0, u_from_h = 0, u_from_x = 0;
  // Inside 15-27 °C and 600-1100 hPa.
  bool inRange = true;
};

// ρ_a and u(ρ_a): u² = (22e-6·ρ_a)² + (c_t·u_t)² + (c_p·u_p)² + (c_h·u_h)²
// + (c_x·u_x)², the sensitivities taken by central differences of the
// equation (GUM §5.1.3, note 2: a partial derivative may be evaluated
// numerically). The steps (0.01 K, 0.01 hPa, 0.01 % RH, 1e-5 in x_CO2)
// leave a relative error below 1e-9 in the coefficients (ρ is linear in
// x_CO2 through M_a).
AirDensityEstimate EstimateAirDensity(const AirMeasurement& m);

// One conventional millimetre of mercury in hPa (ISO 80000-4: 133.322 387 415 Pa).
inline constexpr double kHectopascalPerMmHg = 1.33322387415;

}  // namespace librato::evaluation
