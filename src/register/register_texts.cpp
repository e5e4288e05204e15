#include "register/register_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace librato::registry {

std::optional<std::size_t> CharCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned cp = 0;
    if (c < 0x80)
      len = 1, cp = c;
    else if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return std::nullopt;
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // XML 1.0 admits no control characters but tab, line feed and return.
    if (cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) return std::nullopt;
    i += len;
  }
  return count;
}

std::string Trimmed(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  const std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

// Number texts go through to_chars and from_chars: the window's process runs
// under the user's locale, whose decimal separator printf and strtod follow.
std::string CommaNumber(double v, int decimals, bool sign) {
  char buf[128];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  std::replace(s.begin(), s.end(), '.', ',');
  const bool zero = s.find_first_not_of("-0,") == std::string::npos;
  if (zero && s[0] == '-') s.erase(0, 1);  // no "-0,000"
  if (sign && v > 0 && !zero) s.insert(0, "+");
  return s;
}

std::string ShortNumber(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 3);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::optional<double> ReadDecimal(std::string_view text) {
  std::string s = Trimmed(text);
  if (s.empty()) return std::nullopt;
  std::replace(s.begin(), s.end(), ',', '.');
  // Digits, one point and a leading sign only: strtod would also take
  // exponents, hexadecimal and "inf".
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digit = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9')
      digit = true;
    else if (s[i] == '.' && !point)
      point = true;
    else
      return std::nullopt;
  }
  if (!digit) return std::nullopt;
  const char* first = s.c_str() + (s[0] == '+' ? 1 : 0);
  double v = 0;
  auto [p, ec] = std::from_chars(first, s.c_str() + s.size(), v);
  if (ec != std::errc() || p != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::string PressureUnitOf(std::string_view listText) {
  const std::string t = Trimmed(listText);
  return t == "мбар (гПа)" ? "гПа" : t;
}

std::string CombinedCondition(const std::vector<std::pair<std::string, std::string>>& valueUnit) {
  std::vector<std::pair<std::string, std::string>> distinct;
  for (const auto& [value, unit] : valueUnit) {
    std::pair<std::string, std::string> vu{Trimmed(value), Trimmed(unit)};
    if (vu.first.empty()) continue;
    if (std::find(distinct.begin(), distinct.end(), vu) == distinct.end()) distinct.push_back(vu);
  }
  auto withUnit = [](const std::pair<std::string, std::string>& vu) {
    return vu.second.empty() ? vu.first : vu.first + " " + vu.second;
  };
  if (distinct.empty()) return {};
  if (distinct.size() == 1) return withUnit(distinct[0]);
  const bool oneUnit = std::all_of(distinct.begin(), distinct.end(),
                                   [&](const auto& vu) { return vu.second == distinct[0].second; });
  const bool numbers = std::all_of(distinct.begin(), distinct.end(), [](const auto& vu) {
    return ReadDecimal(vu.first).has_value();
  });
  if (oneUnit && numbers) {
    auto less = [](const auto& a, const auto& b) {
      return *ReadDecimal(a.first) < *ReadDecimal(b.first);
    };
    const auto [lo, hi] = std::minmax_element(distinct.begin(), distinct.end(), less);
    if (*ReadDecimal(lo->first) != *ReadDecimal(hi->first))
      return "от " + lo->first + " до " + withUnit(*hi);
  }
  std::string out;
  for (const auto& vu : distinct) out += (out.empty() ? "" : "; ") + withUnit(vu);
  return out;
}

}  // namespace librato::registry
