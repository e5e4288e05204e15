// The operator's whole numbers (the weight count, the read-out time, the
// spin fields): one reader for the window and the step machine.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/mass_text.h"

namespace librato {
namespace {

// StrToInt takes blanks on either side, one sign right before the digits and leading zeros, over
// the whole 32-bit range. Tabs, blanks inside the number, separators, exponents, hex and digits of
// other scripts all throw ConversionError.
TEST(StrToInt, WholeNumbersWithBlanksAroundAndASign) {
  struct Case {
    const char* text;
    std::optional<int> value;  // none: a conversion error
  };
  const std::vector<Case> cases = {
      {"7", 7},
      {" 10 ", 10},
      {"  42", 42},
      {"42  ", 42},
      {"+5", 5},
      {" -12", -12},
      {"0", 0},
      {"-0", 0},
      {"0010", 10},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {"+ 1", std::nullopt},
      {"1,5", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
      {"\t3", std::nullopt},
      {"٣", std::nullopt},  // a digit of another script
  };
  for (const Case& c : cases) {
    // The quoted text names the failing case even when its input is empty or only blanks.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(StrToInt(c.text), *c.value);
    } else {
      EXPECT_THROW(StrToInt(c.text), ConversionError);
    }
  }
}

// The message quotes the text exactly as it was given, with its surrounding blanks kept.
TEST(StrToInt, ErrorNamesTheTextInRussian) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"abc", "\"abc\" не является целым числом"},
      {"", "\"\" не является целым числом"},
      {" 12а ", "\" 12а \" не является целым числом"},
  };
  for (const Case& c : cases) {
    try {
      StrToInt(c.text);
      // ADD_FAILURE does not stop the test, so the remaining cases still run when one of them
      // fails to throw.
      ADD_FAILURE() << "no error for \"" << c.text << "\"";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace librato
