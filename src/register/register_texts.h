#pragma once
// Text helpers of the register's records: lengths as the format counts them
// (characters, not bytes), numbers as the operator writes them, conditions
// with their units.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace librato::registry {

// Characters of UTF-8 text; none when it is not valid UTF-8.
std::optional<std::size_t> CharCount(std::string_view utf8);
// Without leading and trailing blanks (ASCII white space).
std::string Trimmed(std::string_view s);

// `v` with `decimals` decimals and a comma; "+" before a positive value when
// `sign` is set.
std::string CommaNumber(double v, int decimals, bool sign = false);
// Three significant digits with a comma: "2", "1,96".
std::string ShortNumber(double v);
// A decimal text with comma or point; none when it is anything else.
std::optional<double> ReadDecimal(std::string_view text);

// The unit written after a pressure value: "гПа" for the millibar item of the
// unit list, otherwise the list's text.
std::string PressureUnitOf(std::string_view listText);

// A condition as the record writes it: a plain number takes the field's
// unit; a number typed with a unit keeps it (the field's own unit spelled
// as the record spells it, never twice); other text that ends in a unit is
// written as typed. Value and unit, for CombinedCondition.
std::pair<std::string, std::string> ConditionValue(std::string_view typed, std::string_view unit);

// One condition over the runs a record comes from: each value as typed with
// its unit. One value: "20,5 °C"; several numbers in one unit: "от 20,1 до
// 20,5 °C"; otherwise the distinct values joined by "; ". Empty values are
// left out; none at all gives "".
std::string CombinedCondition(const std::vector<std::pair<std::string, std::string>>& valueUnit);

}  // namespace librato::registry
