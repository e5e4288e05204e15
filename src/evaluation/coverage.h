#pragma once
// The coverage factor of an expanded uncertainty from the effective degrees
// of freedom of its budget:
//
//   ν_eff = u_c⁴ / Σ (u_i⁴ / ν_i)            Welch–Satterthwaite, JCGM 100:2008 G.4.1
//   k     = t_p(ν_eff), p = 95.45 %          JCGM 100:2008 G.3 and Table G.2;
//                                            EA-4/02 M:2022, annex on k from ν_eff
//
// ν_eff is truncated to the next lower integer before t_p is taken (G.4.1
// allows it, EA-4/02 prescribes it), and k is rounded to two decimals, as
// both tables state it, so that U = k·u_c can be checked from the k a
// certificate prints. p is the probability of the normal ±2σ interval,
// erf(√2) = 0.954 499 7…, which makes k = 2 exactly for ν = ∞.
//
// t_p(ν) is computed, not looked up: the two-sided probability of Student's
// distribution for integer ν has a finite series (Abramowitz & Stegun,
// Handbook of Mathematical Functions, 26.7.3 for odd ν and 26.7.4 for even
// ν), which is inverted by bisection.

#include <limits>
#include <vector>

namespace librato::evaluation {

inline constexpr double kInfiniteDof = std::numeric_limits<double>::infinity();

// P(|T| ≤ t) for Student's T with ν ≥ 1 degrees of freedom; t ≥ 0.
double StudentTwoSided(double t, int nu);

// The t with P(|T| ≤ t) = erf(√2) for ν ≥ 1; exact to the last few bits.
// For ν ≥ kNormalDof the normal value 2 (t − 2 < 3e-4 there, below the two
// decimals k is given with).
inline constexpr int kNormalDof = 10000;
double StudentT9545(int nu);

// One contribution u_i (mg, or any unit shared by all) with its degrees of
// freedom; kInfiniteDof for a type-B value known exactly enough.
struct DofTerm {
  double u = 0;
  double dof = kInfiniteDof;
};
// ν_eff of u_c from its terms; kInfiniteDof when every term has infinite
// degrees of freedom. Written as 1/Σ((u_i/u_c)⁴/ν_i), never below 1.
double WelchSatterthwaite(double uc, const std::vector<DofTerm>& terms);

// k from ν_eff: t_p of ν_eff truncated to an integer, rounded to two
// decimals (2.00 for infinite ν_eff, and from kRoundsToTwoDof on, where t
// rounds to 2.00).
inline constexpr int kRoundsToTwoDof = 1000;
double CoverageFactorOf(double nuEff);

}  // namespace librato::evaluation
