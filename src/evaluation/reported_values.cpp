#include "evaluation/reported_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace librato::evaluation {

namespace {

// Fixed text with a decimal comma; "-0" is a plain zero.
std::string Fixed(double v, int decimals) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

}  // namespace

std::optional<ReportedResult> ReportResult(double massG, double uMg) {
  if (!std::isfinite(massG) || !std::isfinite(uMg) || uMg <= 0) return std::nullopt;
  // Two significant digits, correctly rounded from the binary value:
  // "1.2e-02"; the exponent after rounding (9.96e-3 becomes 1.0e-02).
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, uMg, std::chars_format::scientific, 1);
  if (ec != std::errc()) return std::nullopt;
  // Read back with from_chars: strtod would follow the process's locale,
  // whose decimal separator may be a comma.
  double uRounded = 0;
  int exponent = 0;
  const char* e = std::find(buf, end, 'e');
  if (std::from_chars(buf, end, uRounded).ec != std::errc() ||
      std::from_chars(e + 1 + (e[1] == '+'), end, exponent).ec != std::errc())
    return std::nullopt;
  const int place = exponent - 1;  // U's last digit is at 10^place mg
  ReportedResult r;
  r.uncertaintyDecimals = std::max(0, -place);
  r.uncertaintyMg = Fixed(uRounded, r.uncertaintyDecimals);
  // The mass to the same place: 10^place mg is 10^(place - 3) g.
  const int gPlace = place - 3;
  r.massDecimals = std::max(0, -gPlace);
  if (gPlace > 0) {
    const double unit = std::pow(10.0, gPlace);
    r.massG = Fixed(std::round(massG / unit) * unit, 0);
  } else {
    r.massG = Fixed(massG, r.massDecimals);
  }
  return r;
}

}  // namespace librato::evaluation
