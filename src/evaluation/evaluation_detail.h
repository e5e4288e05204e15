#pragma once
// The evaluation's own pieces shared by its files: number texts for the
// sentences, the checks of the inputs, the verdict by either rules.

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "evaluation/evaluation.h"

namespace librato::evaluation::detail {

// Numbers named in a source text, six significant digits (as printf's %.6g
// in the "C" locale, whatever the process's locale): a decimal comma for the
// operator, a point for the tools.
inline std::string EnG(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}
inline std::string RuG(double v) {
  std::string s = EnG(v);
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}
// Fixed decimals with a point.
inline std::string EnF(double v, int decimals) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}
inline std::string RuF(double v, int decimals) {
  std::string s = EnF(v, decimals);
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

inline Problem P(std::string en, std::string ru) { return {std::move(en), std::move(ru)}; }

inline bool Finite(double v) { return std::isfinite(v); }

inline bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// A density value that cannot be a weight's: the current rules refuse it
// (CheckInputs says why), so it is never used.
bool ImplausibleDensity(const DensityInput& d);

// Why the run's ambient values are outside their hard limits, naming the
// field and the unit mistake that would explain it; none when inside.
std::optional<Problem> OutsideLimits(double t, double h, double p, double hpa, bool mmHg);

// The inputs' own problems by the rules given, each its sentence.
void CheckInputs(const EvaluationInputs& in, Rules rules, std::vector<Problem>& out);

// The verdict by either rules, with the inequality that decided it.
Decision Decided(double deviationMg, double UMg, double mpeMg, double uncorrectedMg, Rules rules);

}  // namespace librato::evaluation::detail
