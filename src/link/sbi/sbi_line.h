#pragma once
// Pure decoding of SBI output lines (ASCII, each ended by CR LF). A data line
// is 16 characters: sign (+, - or space), a space, the value in 8 places
// with leading zeros as spaces, a space, the unit in 3 places (blank while
// the balance is not stable), CR LF; or 22 characters with a 6-character
// identifier first ("N     " net, "Stat  " for states, ...). Lines come
// without their CR LF (text_line::LineAssembler).

#include <cstdint>
#include <string>
#include <string_view>

#include "link/balance_family.h"

namespace librato::sbi {

enum class LineKind {
  Weighing,   // a value: condition None, or NotGrams for a unit we do not convert
  Condition,  // overload, underload, a balance error, an adjustment
  Other,      // identity text, another identifier's value, anything else
};

struct Line {
  LineKind kind = LineKind::Other;
  ReadingCondition condition = ReadingCondition::None;
  std::int32_t errorCode = -1;  // of "Err 54" / "Stat ERR 54"
  bool stable = false;          // a unit was printed
  double grams = 0;
  std::int32_t decimals = 0;  // of the value in grams
  std::string id;             // the identifier, right spaces removed
  std::string value, unit;    // as the balance printed them
  // The line has the exact width of a data line (14 or 20 characters before
  // its CR LF); detection takes only such lines as proof of the family.
  bool fixedWidth = false;
};

// Decodes one line. A weighing is taken only from a line without an
// identifier or with the displayed value's ("N" net, "G"/"G#" gross): a
// tare, count or any other identifier's line is Other, and
// so is an identity reply ("SerNo.    0031801165" is no weight of
// 31801165: a value has at most 8 digits, as its field has 8 places).
// An unstable line prints no unit; its value is taken in `unitWhenBlank`
// (the unit of the latest stable line; grams before one came).
Line DecodeLine(std::string_view line, std::string_view unitWhenBlank = "g");

// The text of an identity reply (ESC x1_ model, ESC x2_ serial), spaces
// around it removed.
std::string IdentityText(std::string_view line);
// The serial number in an ESC x2_ reply: its last word ("SerNo.    0031801165"
// gives "0031801165", "37454321" itself).
std::string SerialText(std::string_view line);

}  // namespace librato::sbi
