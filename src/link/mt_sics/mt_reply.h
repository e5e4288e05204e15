#pragma once
// Pure decoding of MT-SICS reply lines (ASCII commands and replies, each
// line ended by CR LF, CR or LF). A reply is "<id> <status> [<field> ...]":
// fields separated by spaces of any number, a text in double quotes is one
// field. Lines come without their end (text_line::LineAssembler).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/balance_family.h"

namespace librato::mt_sics {

// The fields of a reply line; a quoted text is one field without its quotes
// (a quote left open runs to the end of the line).
std::vector<std::string> Fields(std::string_view line);

// A line that is only a general error: ES syntax error (command not
// known), ET transmission error, EL logical error; EI is seen from one
// maker only and counts as "not now".
enum class GeneralError { None, Syntax, Transmission, Logical, NotNow };
GeneralError GeneralErrorOf(std::string_view line);

// A weight reply of S, SI or SIR: "S S 100.00 g", "S D -12.345 g", "S +",
// "S -", "S I", "S S Error 15t". The id is S in every source that drove real
// hardware; one code comment shows SI, so both are taken.
struct Weight {
  ReadingCondition condition = ReadingCondition::None;
  std::int32_t errorCode = -1;  // of "Error <code>"
  bool stable = false;          // status S (only for a weighing)
  double grams = 0;             // the value in grams
  std::int32_t decimals = 0;    // of the value in grams: the display step is 10^-decimals g
  std::string value;            // as the balance sent it
  std::string unit;             // as the balance sent it
};
// Nothing when the line is no weight reply. A weighing in a unit that is no
// mass unit comes back as the condition NotGrams with its value and unit.
std::optional<Weight> DecodeWeight(std::string_view line);

// The reply to "@" and to "I4": I4 A "B207696838" or I4 A 0123456789 (the
// serial number, quoted or not, kept whole as text); I4 I when the balance
// cannot tell now (available false). Nothing when the line is no I4 reply.
struct SerialReply {
  bool available = false;
  std::string serial;
};
std::optional<SerialReply> DecodeSerial(std::string_view line);

// The reply to "I2": I2 A "<type> <capacity> <unit>" in one text. The type
// may hold spaces, so the text is read from the right: the last word is the
// unit, the one before it the capacity, the rest the type. A text of fewer
// words is all type.
struct BalanceData {
  std::string type;
  std::string capacity;      // e.g. "220.00900 g"; empty when not given
  double capacityGrams = 0;  // 0 when not given or not in a mass unit
};
std::optional<BalanceData> DecodeBalanceData(std::string_view line);

}  // namespace librato::mt_sics
