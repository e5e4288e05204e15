#include "link/sbi/sbi_line.h"

#include <charconv>
#include <optional>
#include <vector>

#include "link/text_line.h"

namespace librato::sbi {

namespace {

using text_line::Words;

bool IsSign(char c) { return c == '+' || c == '-' || c == ' '; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::int32_t> CodeOf(std::string_view digits) {
  std::int32_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

Line ConditionLine(Line out, ReadingCondition c, std::int32_t code = -1) {
  out.kind = LineKind::Condition;
  out.condition = c;
  out.errorCode = code;
  return out;
}

// The words after "Stat" on the newer models' state lines: "High", "Low",
// "Cal. Ext.", "Cal.Int.", "ERR 54", "APP.ERR", "DIS.ERR", "PRT.ERR".
Line StateLine(Line out, const std::vector<std::string_view>& w) {
  if (w.size() < 2) return out;
  const std::string_view first = w[1];
  if (first == "High" && w.size() == 2) return ConditionLine(out, ReadingCondition::Overload);
  if (first == "Low" && w.size() == 2) return ConditionLine(out, ReadingCondition::Underload);
  if (first.rfind("Cal", 0) == 0) return ConditionLine(out, ReadingCondition::Adjusting);
  if (first == "ERR") {
    const std::optional<std::int32_t> code = w.size() == 3 ? CodeOf(w[2]) : std::nullopt;
    return ConditionLine(out, ReadingCondition::BalanceError, code.value_or(-1));
  }
  if (w.size() == 2 && first.size() > 4 && first.substr(first.size() - 4) == ".ERR")
    return ConditionLine(out, ReadingCondition::BalanceError);
  return out;
}

// The one-word states of the 16-character lines: H overload, L underload,
// C adjustment. (HH and LL are checkweighing limits, no state of ours.)
std::optional<ReadingCondition> LetterState(std::string_view word) {
  if (word == "H") return ReadingCondition::Overload;
  if (word == "L") return ReadingCondition::Underload;
  if (word == "C") return ReadingCondition::Adjusting;
  return std::nullopt;
}

}  // namespace

Line DecodeLine(std::string_view line, std::string_view unitWhenBlank) {
  Line out;
  out.fixedWidth = line.size() == 14 || line.size() == 20;
  const std::vector<std::string_view> all = Words(line);
  if (all.empty()) return out;
  if (all[0] == "Stat") {
    out.id = "Stat";
    return StateLine(out, all);
  }
  if (all[0] == "Err" && all.size() == 2) {
    if (const std::optional<std::int32_t> code = CodeOf(all[1]))
      return ConditionLine(out, ReadingCondition::BalanceError, *code);
    return out;
  }
  if (all.size() == 1)
    if (const std::optional<ReadingCondition> c = LetterState(all[0]))
      return ConditionLine(out, *c);

  // Identifier and body: 22-character lines carry a 6-character identifier;
  // other widths are taken by where the sign stands.
  std::string_view id, body;
  if (line.size() == 20 || (!IsSign(line[0]) && line.size() > 6 && IsSign(line[6]))) {
    id = line.substr(0, 6);
    body = line.substr(6);
  } else {
    body = line;
  }
  if (body.empty() || !IsSign(body[0])) return out;
  out.id = std::string(Trimmed(id));

  // Digits that are not verified stand in brackets (printer mode):
  // "123.4567[8]g" is 123.45678 g.
  std::string rest;
  for (char c : body.substr(1)) {
    if (c == '[') continue;
    rest += c == ']' ? ' ' : c;
  }
  const std::vector<std::string_view> w = Words(rest);
  if (w.empty() || w.size() > 2) return out;
  if (w.size() == 1)
    if (const std::optional<ReadingCondition> c = LetterState(w[0])) return ConditionLine(out, *c);
  if (w[0] == "Err" && w.size() == 2) {
    if (const std::optional<std::int32_t> code = CodeOf(w[1]))
      return ConditionLine(out, ReadingCondition::BalanceError, *code);
    return out;
  }

  // A value: a sign of its own only where the sign place is blank.
  const char sign = body[0];
  std::string_view number = w[0];
  if (!number.empty() && (number[0] == '+' || number[0] == '-') && sign != ' ') return out;
  out.value = std::string(number);
  out.stable = w.size() == 2;
  out.unit = out.stable ? std::string(w[1]) : std::string();
  const std::optional<int> exponent =
      text_line::GramExponent(out.stable ? std::string_view(out.unit) : unitWhenBlank);
  const std::optional<text_line::Grams> g = text_line::ToGrams(number, exponent.value_or(0), 8);
  if (!g) return out;
  // The displayed value is a reading: net ("N") once a tare is set, gross
  // ("G", "G#") without one. Tare, count and the other identifiers are not.
  if (!(out.id.empty() || out.id == "N" || out.id == "G" || out.id == "G#")) return out;
  out.kind = LineKind::Weighing;
  if (!exponent) {
    out.condition = ReadingCondition::NotGrams;
    return out;
  }
  out.grams = sign == '-' ? -g->value : g->value;
  if (out.grams == 0) out.grams = 0;
  out.decimals = g->decimals;
  return out;
}

std::string IdentityText(std::string_view line) { return std::string(Trimmed(line)); }

std::string SerialText(std::string_view line) {
  const std::vector<std::string_view> w = Words(line);
  return w.empty() ? std::string() : std::string(w.back());
}

}  // namespace librato::sbi
