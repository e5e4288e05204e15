// The coverage factor from the effective degrees of freedom: Student's t
// for 95.45 % against the published table (JCGM 100:2008 Table G.2, the
// same values as EA-4/02 M:2022's table of k against ν_eff), against the
// closed forms for one and two degrees of freedom, and against a numerical
// integration of Student's density written here; the Welch–Satterthwaite
// formula on cases worked by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "evaluation/coverage.h"

namespace librato::evaluation {
namespace {

constexpr double kPi = 3.14159265358979323846;

// P(|T| ≤ t) by Simpson's rule over Student's density, Γ through lgamma:
// another road to the same probability than the program's series.
double IntegratedTwoSided(double t, int nu) {
  const double n = nu;
  const double logc = std::lgamma((n + 1) / 2) - std::lgamma(n / 2) - 0.5 * std::log(n * kPi);
  auto pdf = [&](double x) { return std::exp(logc - (n + 1) / 2 * std::log1p(x * x / n)); };
  const int steps = 20000;  // even
  const double h = t / steps;
  double sum = pdf(0) + pdf(t);
  for (int i = 1; i < steps; ++i) sum += (i % 2 ? 4 : 2) * pdf(i * h);
  return 2 * sum * h / 3;
}

TEST(StudentT, PublishedTableOfTheGum) {
  struct Row {
    int nu;
    double t;  // JCGM 100:2008 Table G.2, p = 95.45 %
  };
  const Row table[] = {{1, 13.97}, {2, 4.53},  {3, 3.31},  {4, 2.87},  {5, 2.65},  {6, 2.52},
                       {7, 2.43},  {8, 2.37},  {9, 2.32},  {10, 2.28}, {11, 2.25}, {12, 2.23},
                       {13, 2.21}, {14, 2.20}, {15, 2.18}, {16, 2.17}, {17, 2.16}, {18, 2.15},
                       {19, 2.14}, {20, 2.13}, {25, 2.11}, {30, 2.09}, {35, 2.07}, {40, 2.06},
                       {45, 2.06}, {50, 2.05}};
  for (const Row& r : table) {
    EXPECT_NEAR(StudentT9545(r.nu), r.t, 0.005 + 1e-12) << "nu = " << r.nu;
    // As the evaluation uses it: the table's two decimals exactly.
    EXPECT_DOUBLE_EQ(CoverageFactorOf(r.nu), r.t) << "nu = " << r.nu;
  }
  // The table's last rows: 100 gives 2.025, ∞ gives 2.000.
  EXPECT_NEAR(StudentT9545(100), 2.025, 0.0005);
  EXPECT_EQ(CoverageFactorOf(kInfiniteDof), 2.0);
  EXPECT_EQ(StudentT9545(kNormalDof), 2.0);
  // Where k is taken as 2.00 without the series, the series rounds to it.
  EXPECT_LT(StudentT9545(kRoundsToTwoDof), 2.005);
  EXPECT_EQ(std::round(StudentT9545(kRoundsToTwoDof - 1) * 100) / 100, 2.0);
  EXPECT_EQ(CoverageFactorOf(kRoundsToTwoDof - 1), 2.0);
  // Just below the switch to the normal value the series itself rounds to 2.00.
  EXPECT_LT(StudentT9545(kNormalDof - 1) - 2.0, 3e-4);
  EXPECT_GT(StudentT9545(kNormalDof - 1), 2.0);
}

TEST(StudentT, ClosedFormsAndAnIntegrationAgree) {
  const double p = std::erf(std::sqrt(2.0));
  // ν = 1 is Cauchy's distribution: t = tan(πp/2). ν = 2: P = t/√(t² + 2).
  EXPECT_NEAR(StudentT9545(1), std::tan(kPi * p / 2), 1e-9);
  EXPECT_NEAR(StudentT9545(2), p * std::sqrt(2 / (1 - p * p)), 1e-12);
  for (int nu : {3, 4, 5, 7, 10, 31, 200}) {
    SCOPED_TRACE("nu = " + std::to_string(nu));
    const double t = StudentT9545(nu);
    EXPECT_NEAR(IntegratedTwoSided(t, nu), p, 1e-10);
    EXPECT_NEAR(StudentTwoSided(t, nu), p, 1e-13);
  }
  // The probability itself at a few points, both parities.
  for (int nu : {1, 2, 3, 6, 9})
    for (double t : {0.5, 1.0, 2.0, 5.0})
      EXPECT_NEAR(StudentTwoSided(t, nu), IntegratedTwoSided(t, nu), 1e-10);
  // More degrees of freedom, a smaller t, down to 2.
  for (int nu = 1; nu < 60; ++nu) EXPECT_GT(StudentT9545(nu), StudentT9545(nu + 1));
  EXPECT_TRUE(std::isnan(StudentT9545(0)));
}

TEST(WelchSatterthwaite, CasesWorkedByHand) {
  struct Case {
    const char* what;
    double uc;
    std::vector<DofTerm> terms;
    double nuEff;
    double k;
  };
  const double inf = kInfiniteDof;
  const Case cases[] = {
      // Every term of type B: ν_eff infinite, k = 2.
      {"all type B", 5.0, {{3, inf}, {4, inf}}, inf, 2.00},
      // One term alone: ν_eff is its own ν.
      {"one term", 2.0, {{2, 4}}, 4, 2.87},
      // u_c² = 0.05² + 0.05² (one type A with ν = 1, one type B):
      // ν_eff = u_c⁴/(0.05⁴/1) = (2·0.0025)²/0.00000625 = 4.
      {"half type A", std::sqrt(0.005), {{0.05, 1}, {0.05, inf}}, 4, 2.87},
      // Two type A terms, 3 and 4 with ν 2 and 8, u_c = 5:
      // ν_eff = 625/(81/2 + 256/8) = 625/72.5 = 8.62, truncated to 8: k = 2.37.
      {"two type A", 5.0, {{3, 2}, {4, 8}}, 625 / 72.5, 2.37},
      // A zero term and a term with ν = 0.5 are below 1: clamped at 1.
      {"below one", 1.0, {{1, 0.5}, {0, 3}}, 1, 13.97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double nu = WelchSatterthwaite(c.uc, c.terms);
    if (std::isinf(c.nuEff))
      EXPECT_TRUE(std::isinf(nu));
    else
      EXPECT_NEAR(nu, c.nuEff, 1e-9);
    EXPECT_DOUBLE_EQ(CoverageFactorOf(nu), c.k);
  }
  // ν_eff 3.93 is truncated to 3, not rounded to 4.
  EXPECT_DOUBLE_EQ(CoverageFactorOf(3.93), 3.31);
  EXPECT_DOUBLE_EQ(CoverageFactorOf(4.0), 2.87);
}

}  // namespace
}  // namespace librato::evaluation
