// The verdict and the inequality that decided it, by the first rules and
// by the current ones (OIML R 111-1 5.2 and 5.3.1; JCGM 100 F.2.4.5).
#include "evaluation/evaluation_detail.h"

namespace librato::evaluation {

namespace detail {
namespace {

// Nanograms of a value in mg, for the verdict's comparisons.
long long Nanograms(double mg) { return std::llround(mg * 1e6); }

// Two values in mg as a reason names them: three decimals, more (up to
// six, the nanograms the comparison is made on) where three would show two
// different values as one.
int ReasonDecimals(long long a, long long b) {
  long long unit = 1000;  // nanograms in the last digit shown
  int d = 3;
  auto rounded = [&](long long v) { return (v >= 0 ? v + unit / 2 : v - unit / 2) / unit; };
  while (d < 6 && a != b && rounded(a) == rounded(b)) {
    unit /= 10;
    ++d;
  }
  return d;
}

}  // namespace

// The verdict by either rules, with the inequality that decided it.
Decision Decided(double deviationMg, double UMg, double mpeMg, double uncorrectedMg, Rules rules) {
  Decision out;
  for (double v : {deviationMg, UMg, mpeMg, uncorrectedMg})
    if (!(Finite(v) && std::abs(v) < 1e12)) return out;
  const long long dev = std::llabs(Nanograms(deviationMg));
  const long long u = Nanograms(UMg), mpe = Nanograms(mpeMg);
  const long long e = std::llabs(Nanograms(uncorrectedMg));
  // The two sides named and shown with the digits that tell them apart.
  auto say = [&](long long left, bool met, long long right, const std::string& lhsRu,
                 const std::string& lhsEn, const char* rhsRu, const char* rhsEn) {
    const int d = ReasonDecimals(left, right);
    out.ru = lhsRu + " = " + RuF(left / 1e6, d) + " мг " + (met ? "≤" : ">") + " " + rhsRu + " = " +
             RuF(right / 1e6, d) + " мг";
    out.en = lhsEn + " = " + EnF(left / 1e6, d) + " mg " + (met ? "<=" : ">") + " " + rhsEn +
             " = " + EnF(right / 1e6, d) + " mg";
  };
  const bool unc = e != 0;
  const std::string devRu = "|m_ct − m₀|", devEn = "|m_ct - m0|";
  if (rules == Rules::V2 && dev - e - u > mpe) {
    out.verdict = Verdict::Fails;
    say(dev - e - u, false, mpe, devRu + (unc ? " − |C|" : "") + " − U",
        devEn + (unc ? " - |C|" : "") + " - U", "δm", "mpe");
    out.ru += ": вне класса при любой U";
    out.en += ": outside the class whatever U";
    return out;
  }
  if (3 * u > mpe) {
    out.verdict = Verdict::Undetermined;
    say(3 * u, false, mpe, "3U", "3U", "δm", "mpe");
    return out;
  }
  const long long left = dev + e;
  const bool met = left <= mpe - u;
  out.verdict = met ? Verdict::Conforms : Verdict::Fails;
  say(left, met, mpe - u, devRu + (unc ? " + |C|" : ""), devEn + (unc ? " + |C|" : ""), "δm − U",
      "mpe - U");
  return out;
}

}  // namespace detail

Verdict Judge(double deviationMg, double UMg, double mpeMg) {
  const long long dev = std::llabs(detail::Nanograms(deviationMg));
  const long long u = detail::Nanograms(UMg), mpe = detail::Nanograms(mpeMg);
  if (3 * u > mpe) return Verdict::Undetermined;
  return dev <= mpe - u ? Verdict::Conforms : Verdict::Fails;
}

Decision DecideVerdict(double deviationMg, double UMg, double mpeMg, double uncorrectedMg) {
  return detail::Decided(deviationMg, UMg, mpeMg, uncorrectedMg, Rules::V2);
}

}  // namespace librato::evaluation
