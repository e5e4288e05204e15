/*
 * Cuts bytes into lines, splits text into blank-separated words, converts a printed number in a
 * mass unit into grams with its decimals, and reads a numeric serial. LineAssembler keeps a
 * reported line in line_ and clears it only on the next push, so line() stays readable until then.
 */
#include "link/text_line.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace librato::text_line {

LineAssembler::Result LineAssembler::push(std::uint8_t byte) {
  if (complete_) {
    line_.clear();
    complete_ = false;
  }
  if (byte == 0x0D || byte == 0x0A) {
    if (overlong_) {
      overlong_ = false;
      line_.clear();
      return Result::Overlong;
    }
    if (line_.empty()) return Result::More;  // the LF of a CR LF, or a blank line
    complete_ = true;
    return Result::Line;
  }
  if (overlong_) return Result::More;
  // With 160 bytes held, the 161st sets overlong_ and drops them all; later bytes are ignored
  // until an end byte reports Overlong.
  if (line_.size() >= kMaxLine) {
    overlong_ = true;
    line_.clear();
    return Result::More;
  }
  line_.push_back(static_cast<char>(byte));
  return Result::More;
}

void LineAssembler::clear() {
  line_.clear();
  complete_ = false;
  overlong_ = false;
}

// The words are views into text, which must outlive them: " a\tb " gives "a" and "b".
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<int> GramExponent(std::string_view unit) {
  if (unit == "g") return 0;
  if (unit == "mg") return -3;
  if (unit == "kg") return 3;
  if (unit == "\xC2\xB5g" || unit == "\xB5g" || unit == "ug") return -6;
  return std::nullopt;
}

std::optional<Grams> ToGrams(std::string_view number, int gramExponent, int maxDigits) {
  std::size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
    negative = number[i] == '-';
    ++i;
  }
  std::string digits;  // without the separator
  int decimals = 0;
  bool separator = false;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (separator) ++decimals;
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty() || static_cast<int>(digits.size()) > maxDigits) return std::nullopt;
  // In grams the value has decimals - gramExponent decimals: "0.0001" ug has 4 + 6 = 10, above 9,
  // so it is refused.
  if (decimals - gramExponent > kMaxGramDecimals) return std::nullopt;
  // value = digits * 10^(gramExponent - decimals), written as a decimal text
  // and read once, so 2.168 kg is exactly the double nearest 2168.
  const int exponent = gramExponent - decimals;
  // "12.5" mg gives digits 125, decimals 1, exponent -4, text "125e-4" and value 0.0125.
  std::string text = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
  Grams g;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), g.value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (g.value == 0) g.value = 0;  // no negative zero
  // kg removes three decimals but never goes below zero: "2.1" kg gives "21e2", 2100 with 0
  // decimals; "12.5" mg gives 1 + 3 = 4.
  g.decimals = std::max(0, decimals - gramExponent);
  return g;
}

std::int32_t SerialNumberOf(std::string_view serial) {
  // Ten digits fit an int64 without overflow; "0031801165" gives 31801165, while "3000000000"
  // exceeds the int32 maximum and gives 0.
  if (serial.empty() || serial.size() > 10) return 0;
  std::int64_t v = 0;
  for (char c : serial) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(v);
}

}  // namespace librato::text_line
