// How a certificate reports a result: U to two significant digits (GUM
// 7.2.6, EA-4/02 section 6) and the conventional mass to the place of U's
// last digit; every case worked by hand. Under a locale with the decimal
// comma: ResultLines.TheSameUnderALocaleWithTheDecimalComma.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "evaluation/reported_values.h"

namespace librato::evaluation {
namespace {

TEST(ReportedValues, UncertaintyToTwoDigitsAndTheMassToItsPlace) {
  struct Case {
    double massG, uMg;
    const char* mass;
    const char* u;
    int massDecimals, uDecimals;
  };
  const Case cases[] = {
      // 0.0123 mg: last digit 0.001 mg = 1e-6 g.
      {100.0000123456, 0.0123, "100,000012", "0,012", 6, 3},
      // The worked example of docs/EVALUATION.md: 0.141 mg and 0.316 mg.
      {100.001320, 0.141, "100,00132", "0,14", 5, 2},
      {99.999120, 0.316, "99,99912", "0,32", 5, 2},
      // Rounding carries into a new digit: 0.996 mg is 1.0 mg, one decimal.
      {1000.003216, 0.996, "1000,0032", "1,0", 4, 1},
      {1000.00321, 0.96, "1000,00321", "0,96", 5, 2},
      // Whole milligrams, then tens: the mass to 1e-3 g and 1e-2 g.
      {20000.0123, 15.4, "20000,012", "15", 3, 0},
      {20000.0123, 154, "20000,01", "150", 2, 0},
      {50000.26, 2345, "50000,3", "2300", 1, 0},
      // A mass below a gram.
      {0.0010002, 0.00041, "0,00100020", "0,00041", 8, 5},
      // U at half a unit of its second digit rounds up (0.0275 lies a hair above it).
      {10.000125, 0.0275, "10,000125", "0,028", 6, 3},
      // A negative remainder stays without a minus zero.
      {0.0000004, 0.12, "0,00000", "0,12", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.massG) + " g, U " + std::to_string(c.uMg) + " mg");
    const std::optional<ReportedResult> r = ReportResult(c.massG, c.uMg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->massG, c.mass);
    EXPECT_EQ(r->uncertaintyMg, c.u);
    EXPECT_EQ(r->massDecimals, c.massDecimals);
    EXPECT_EQ(r->uncertaintyDecimals, c.uDecimals);
  }
}

TEST(ReportedValues, NoResultWithoutAPositiveUncertainty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [mass, u] : std::vector<std::pair<double, double>>{
           {100, 0}, {100, -0.1}, {100, nan}, {100, inf}, {nan, 0.1}, {inf, 0.1}})
    EXPECT_FALSE(ReportResult(mass, u)) << mass << " " << u;
}

}  // namespace
}  // namespace librato::evaluation
