#include "evaluation/coverage.h"

#include <cmath>

namespace librato::evaluation {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A(t|ν) of Abramowitz & Stegun 26.7.3/26.7.4 as a function of
// θ = arctan(t/√ν), increasing from 0 at θ = 0 to 1 at θ = π/2.
double TwoSidedOfAngle(double theta, int nu) {
  const double s = std::sin(theta), c = std::cos(theta), c2 = c * c;
  if (nu % 2 == 0) {
    // sinθ·(1 + ½cos²θ + (1·3)/(2·4)cos⁴θ + … + (1·3…(ν−3))/(2·4…(ν−2))cos^(ν−2)θ)
    double term = 1, sum = 1;
    for (int j = 2; j <= nu - 2; j += 2) {
      term *= c2 * (j - 1) / j;
      sum += term;
    }
    return s * sum;
  }
  if (nu == 1) return 2 * theta / kPi;
  // (2/π)·(θ + sinθ·(cosθ + (2/3)cos³θ + … + (2·4…(ν−3))/(1·3…(ν−2))cos^(ν−2)θ))
  double term = c, sum = c;
  for (int j = 3; j <= nu - 2; j += 2) {
    term *= c2 * (j - 1) / j;
    sum += term;
  }
  return 2 / kPi * (theta + s * sum);
}

}  // namespace

double StudentTwoSided(double t, int nu) {
  if (nu < 1 || !(t >= 0)) return std::nan("");
  return TwoSidedOfAngle(std::atan(t / std::sqrt(static_cast<double>(nu))), nu);
}

double StudentT9545(int nu) {
  if (nu < 1) return std::nan("");
  if (nu >= kNormalDof) return 2.0;
  const double p = std::erf(std::sqrt(2.0));
  // Bisection on θ: the series is monotone in θ and every step halves the
  // bracket, so 200 steps reach the last bit of a double.
  double lo = 0, hi = kPi / 2;
  for (int i = 0; i < 200 && hi - lo > 0; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    (TwoSidedOfAngle(mid, nu) < p ? lo : hi) = mid;
  }
  return std::sqrt(static_cast<double>(nu)) * std::tan(0.5 * (lo + hi));
}

double WelchSatterthwaite(double uc, const std::vector<DofTerm>& terms) {
  if (!(uc > 0) || !std::isfinite(uc)) return kInfiniteDof;
  double sum = 0;
  for (const DofTerm& t : terms) {
    if (!std::isfinite(t.dof) || t.u == 0) continue;
    const double r = t.u / uc;
    sum += r * r * r * r / t.dof;
  }
  if (!(sum > 0)) return kInfiniteDof;
  const double nu = 1 / sum;
  return nu < 1 ? 1.0 : nu;
}

double CoverageFactorOf(double nuEff) {
  if (std::isnan(nuEff)) return std::nan("");
  // From ν = 1000 on t is below 2.003 and rounds to 2.00: the series is
  // spared its longest sums.
  if (!std::isfinite(nuEff) || nuEff >= kRoundsToTwoDof) return 2.0;
  // A ν_eff that is a whole number but for the last bits of its arithmetic
  // (4 computed as 3.999…) is that number, not the one below.
  const int nu = nuEff < 1 ? 1 : static_cast<int>(std::floor(nuEff + 1e-9));
  return std::round(StudentT9545(nu) * 100) / 100;
}

}  // namespace librato::evaluation
