/*
 * Checks and converts the texts of register records. CharCount validates UTF-8 and counts code
 * points, and the number functions print with a comma and read a comma or a point without going
 * through the locale. ConditionValue splits a typed condition into value and unit: it uses
 * ReadDecimal to spot plain numbers, and Folded with SameUnit to accept other spellings of the
 * field's unit. CombinedCondition then merges those pairs over several runs.
 */
#include "register/register_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace librato::registry {

// count rises in the loop header, once per decoded character, so an empty text gives 0. Example:
// bytes C3 A9 take the two-byte branch, and cp = (0x03 << 6) | 0x29 = 0xE9, which is at least
// 0x80, so they count as one character.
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
    // kMin is indexed by len, so C0 80 decodes to 0, which is below 0x80, and is refused as
    // overlong.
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
  // Example: v = -0.0004 with 3 decimals prints "-0.000", becomes "-0,000", counts as zero and
  // loses its sign. 1.5 with 2 decimals and sign set gives "+1,50".
  const bool zero = s.find_first_not_of("-0,") == std::string::npos;
  if (zero && s[0] == '-') s.erase(0, 1);  // no "-0,000"
  if (sign && v > 0 && !zero) s.insert(0, "+");
  return s;
}

std::string ShortNumber(double v) {
  char buf[64];
  // Precision 3 in general format drops trailing zeros and switches to an exponent at large
  // magnitudes: 2.0 gives "2", and 12345 gives "1,23e+04".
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
  // from_chars accepts a minus but not a plus, so parsing starts past a leading "+".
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

namespace {

// Lower case (ASCII and Russian), without blanks and dots, the Russian "с"
// as the Latin one: how two spellings of a unit are compared.
std::string Folded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '.') continue;
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    // For pairs led by 0xD0, second bytes 0x90–0x9F become 0xD0 0xB0–0xBF and 0xA0–0xAF become
    // 0xD1 0x80–0x8F, so upper-case Cyrillic folds to lower case. The second byte is consumed in
    // every branch.
    if (c == 0xD0 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      ++i;
      if (d >= 0x90 && d <= 0x9F) {
        out += '\xD0';
        out += static_cast<char>(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {
        out += '\xD1';
        out += static_cast<char>(d - 0x20);
      } else {
        out += '\xD0';
        out += static_cast<char>(d);
      }
      continue;
    }
    out += static_cast<char>(c);
  }
  // "с" (U+0441) as "c".
  for (std::size_t at; (at = out.find("\xD1\x81")) != std::string::npos;) out.replace(at, 2, "c");
  return out;
}

// Whether `typed` names the same unit as `unit`, the one the record writes.
bool SameUnit(std::string_view typed, std::string_view unit) {
  const std::string t = Folded(typed), u = Folded(unit);
  if (t == u) return true;
  // The lists hold folded spellings, compared as they stand with the folded typed text. Each
  // spelling counts only for its own canonical unit, so "мм" matches "мм рт.ст." but not "гПа".
  static const std::vector<std::pair<std::string, std::vector<std::string>>> spellings = {
      {Folded("°C"), {"c", "\xE2\x84\x83", "°", "град", "градc", "градус", "градуса"}},
      {Folded("гПа"), {"hpa", "мбар", "mbar"}},
      {Folded("мм рт.ст."), {"мм", "mm", "mmhg", "ммртутнст"}},
      {Folded("%"), {"%rh", "%отн"}},
  };
  for (const auto& [canonical, others] : spellings)
    if (u == canonical && std::find(others.begin(), others.end(), t) != others.end()) return true;
  return false;
}

bool HasDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::pair<std::string, std::string> ConditionValue(std::string_view typed, std::string_view unit) {
  const std::string t = Trimmed(typed);
  // An empty text comes back with the field's unit, and CombinedCondition later drops it. A plain
  // number such as "20,5" takes the unit as it is.
  if (t.empty() || ReadDecimal(t)) return {t, std::string(unit)};
  // A number and the unit typed after it.
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  const std::size_t digits = i;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == ',' || t[i] == '.')) ++i;
  const std::string number = t.substr(0, i);
  const std::string rest = Trimmed(t.substr(i));
  // Example: "20,5 град" with unit "°C" splits into "20,5" and "град", which SameUnit accepts,
  // giving ("20,5", "°C"). "20 ± 1 °C" leaves a rest that holds a digit, so it falls through.
  if (i > digits && ReadDecimal(number) && !rest.empty() && !HasDigit(rest))
    return {number, SameUnit(rest, unit) ? std::string(unit) : rest};
  // Other text: written as typed when it ends in a unit of its own.
  const std::size_t last = t.find_last_of("0123456789");
  // For "20 ± 1 °C" the text after the last digit is " °C", so it is kept whole with no unit.
  // "около 20" ends in a digit and takes the field's unit.
  const bool ownUnit = last != std::string::npos && !Trimmed(t.substr(last + 1)).empty();
  return {t, ownUnit ? std::string() : std::string(unit)};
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
  // Example: ("20,1","°C"), ("20,5","°C"), ("20,1","°C") leave two distinct pairs in one unit,
  // giving "от 20,1 до 20,5 °C".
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
    // Texts such as "20,1" and "20,10" are distinct pairs but equal numbers, so they are joined by
    // "; " instead of forming a range.
    if (*ReadDecimal(lo->first) != *ReadDecimal(hi->first))
      return "от " + lo->first + " до " + withUnit(*hi);
  }
  std::string out;
  for (const auto& vu : distinct) out += (out.empty() ? "" : "; ") + withUnit(vu);
  return out;
}

}  // namespace librato::registry
