/*
 * Turns single MT-SICS reply lines into plain values; every function here is stateless and works
 * on one line. Fields splits a line into fields. DecodeWeight, DecodeSerial and DecodeBalanceData
 * each run Fields first, check the reply id, and return nothing for a line that is not theirs.
 * GeneralErrorOf instead reads the line's words through text_line::Words. Numbers with a unit go
 * through text_line::GramExponent and ToGrams to become grams and their decimals.
 */
#include "link/mt_sics/mt_reply.h"

#include <charconv>

#include "link/text_line.h"

namespace librato::mt_sics {

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) break;
    if (line[i] == '"') {
      // A quote opens a field wherever a field starts; `"" x` gives an empty field, then x. Text
      // right after a closing quote starts a new field, so `"ab"cd` gives ab and cd.
      const std::size_t close = line.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      out.emplace_back(line.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? line.size() : close + 1;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

GeneralError GeneralErrorOf(std::string_view line) {
  const std::vector<std::string_view> w = text_line::Words(line);
  // Only a line of exactly one word counts, so "ES 12" is None.
  if (w.size() != 1) return GeneralError::None;
  if (w[0] == "ES") return GeneralError::Syntax;
  if (w[0] == "ET") return GeneralError::Transmission;
  if (w[0] == "EL") return GeneralError::Logical;
  if (w[0] == "EI") return GeneralError::NotNow;
  return GeneralError::None;
}

namespace {

// The code of "Error 15t": its leading digits ("t" says the terminal sent it).
std::int32_t ErrorCodeOf(std::string_view text) {
  std::int32_t code = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  // Without leading digits the result is -1, the same as no code; "15t" reads as 15.
  if (ec != std::errc() || end == text.data()) return -1;
  return code;
}

}  // namespace

std::optional<Weight> DecodeWeight(std::string_view line) {
  const std::vector<std::string> f = Fields(line);
  if (f.size() < 2 || (f[0] != "S" && f[0] != "SI")) return std::nullopt;
  const std::string& status = f[1];
  Weight w;
  if (status == "+" || status == "-" || status == "I") {
    // Overload, underload and busy carry nothing more; a longer line is no weight reply.
    if (f.size() != 2) return std::nullopt;
    w.condition = status == "+"   ? ReadingCondition::Overload
                  : status == "-" ? ReadingCondition::Underload
                                  : ReadingCondition::Busy;
    return w;
  }
  if (status != "S" && status != "D") return std::nullopt;
  if (f.size() >= 3 && f[2].rfind("Error", 0) == 0) {
    // "Error 15t", or the code glued to the word.
    w.condition = ReadingCondition::BalanceError;
    // "Error15t" leaves "15t"; "Error" followed by "15t" takes the next field; a bare "Error"
    // leaves "", which gives code -1.
    const std::string rest = f[2].size() > 5 ? f[2].substr(5) : f.size() > 3 ? f[3] : "";
    w.errorCode = ErrorCodeOf(rest);
    return w;
  }
  // A weighing is exactly id, status, value and unit.
  if (f.size() != 4) return std::nullopt;
  w.stable = status == "S";
  w.value = f[2];
  w.unit = f[3];
  const std::optional<int> exponent = text_line::GramExponent(w.unit);
  // With an unknown unit, exponent 0 is used only to check that the value is a number; a
  // non-number refuses the line even then.
  const std::optional<text_line::Grams> g = text_line::ToGrams(w.value, exponent.value_or(0));
  if (!g) return std::nullopt;
  if (!exponent) {
    // Stable, value and unit are kept, while grams and decimals stay 0.
    w.condition = ReadingCondition::NotGrams;
    return w;
  }
  w.grams = g->value;
  w.decimals = g->decimals;
  return w;
}

std::optional<SerialReply> DecodeSerial(std::string_view line) {
  const std::vector<std::string> f = Fields(line);
  if (f.size() < 2 || f[0] != "I4") return std::nullopt;
  SerialReply r;
  if (f[1] == "A" && f.size() == 3) {
    // I4 A "" is still an I4 reply, with available false.
    r.available = !f[2].empty();
    r.serial = f[2];
    return r;
  }
  if (f[1] == "I" && f.size() == 2) return r;
  return std::nullopt;
}

std::optional<BalanceData> DecodeBalanceData(std::string_view line) {
  const std::vector<std::string> f = Fields(line);
  if (f.size() < 3 || f[0] != "I2" || f[1] != "A") return std::nullopt;
  // Quoted, the data is one field; unquoted, it is every field after "A".
  std::string text = f[2];
  // Unquoted words are joined again with single spaces, so runs of blanks collapse to one.
  for (std::size_t i = 3; i < f.size(); ++i) text += " " + f[i];
  const std::vector<std::string_view> w = text_line::Words(text);
  BalanceData d;
  if (w.size() >= 3) {
    const std::string_view unit = w[w.size() - 1], number = w[w.size() - 2];
    const std::optional<int> exponent = text_line::GramExponent(unit);
    const std::optional<text_line::Grams> g = text_line::ToGrams(number, exponent.value_or(0));
    // A capacity that reads as grams but is not positive makes the whole text the type. With an
    // unknown unit, capacityGrams stays 0 while type and capacity are still set.
    if (g && g->value > 0) {
      // Type is the text before the capacity word: "AB 204 220.0 g" gives type "AB 204" and
      // capacity "220.0 g".
      const std::size_t typeEnd = static_cast<std::size_t>(number.data() - text.data());
      std::string_view type = std::string_view(text).substr(0, typeEnd);
      while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
      d.type = std::string(type);
      d.capacity = std::string(number) + " " + std::string(unit);
      if (exponent) d.capacityGrams = g->value;
      return d;
    }
  }
  // No capacity at the end: the text is all type.
  std::string_view type = text;
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  d.type = std::string(type);
  return d;
}

}  // namespace librato::mt_sics
