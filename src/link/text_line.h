#pragma once
// Pieces shared by the text families' decoders (MT-SICS, SBI): lines cut
// from a byte stream, whitespace words, and weighing values converted to
// grams. All pure functions over bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace librato::text_line {

// The longest line kept; a longer one is reported as overlong, not cut.
constexpr std::size_t kMaxLine = 160;

// Cuts lines from bytes as they arrive. A line ends at CR, at LF, or at
// CR LF (an MT-SICS balance may end its lines with any of the three); empty
// lines are skipped. Every other byte is kept, 8-bit ones too.
class LineAssembler {
 public:
  enum class Result { More, Line, Overlong };
  // Adds a byte. Line: line() holds a complete line (without its end).
  // Overlong: a line longer than kMaxLine ended; it is dropped.
  Result push(std::uint8_t byte);
  const std::string& line() const { return line_; }
  // Forgets a partial line (before a new command).
  void clear();

 private:
  std::string line_;
  bool complete_ = false;
  bool overlong_ = false;
};

// The words of a text, split at runs of spaces (and tabs).
std::vector<std::string_view> Words(std::string_view text);

// A weighing value converted to grams. `decimals` are those of the value
// in grams: the balance's own decimals shifted by the unit (kg three fewer,
// never below 0; mg three more).
struct Grams {
  double value = 0;
  std::int32_t decimals = 0;
};

// The power of ten that takes a mass unit to grams: g 0, mg -3, kg 3,
// µg -6 (in UTF-8, Latin-1 or as "ug"). Nothing for other units (ct, lb,
// pcs, %, ...), which are no mass a verification can use.
std::optional<int> GramExponent(std::string_view unit);

// The finest display step taken, 10^-9 g: the number routines count in
// hundredths of the step in 64 bits, which a finer step would overflow.
constexpr int kMaxGramDecimals = 9;

// A number as a balance prints it: an optional sign, digits with at most one
// '.' or ',' (a decimal comma is possible), at least one digit, nothing
// else; at most `maxDigits` digits, at most kMaxGramDecimals decimals once in
// grams. The value is read independently of the locale and converted
// exactly through its decimal text.
std::optional<Grams> ToGrams(std::string_view number, int gramExponent, int maxDigits = 12);

// A serial number as the seam's 32-bit number: its value when it is all
// digits and fits, else 0 (the text keeps it whole, letters and all).
std::int32_t SerialNumberOf(std::string_view serial);

}  // namespace librato::text_line
