#pragma once
// How a result is written where it leaves the laboratory (a calibration
// certificate): the expanded uncertainty to two significant digits and the
// value to the same decimal place, with a decimal comma.
//
// Sources (also in docs/CERTIFICATES.md):
//   JCGM 100:2008 (GUM) 7.2.6: U "to at most two significant digits"; the
//     estimate rounded to be consistent with it.
//   EA-4/02 M:2022 (and M:2013), section 6 (the statement of uncertainty in
//     certificates): at most two significant figures; the result rounded to
//     the least significant figure of U; the usual rounding rules, but a
//     rounded U never lower than the unrounded by more than 5 %. With two
//     figures the usual rounding lowers U by less than 4.8 % (10.5 -> 10),
//     so the usual rounding is the rule here.

#include <optional>
#include <string>

namespace librato::evaluation {

struct ReportedResult {
  std::string massG;          // the conventional mass in g
  std::string uncertaintyMg;  // U in mg, two significant digits
  int massDecimals = 0;       // decimals of massG
  int uncertaintyDecimals = 0;
};

// Both texts from the mass in g and U in mg; none when U is not a positive
// finite number or the mass is not finite.
std::optional<ReportedResult> ReportResult(double massG, double uMg);

}  // namespace librato::evaluation
