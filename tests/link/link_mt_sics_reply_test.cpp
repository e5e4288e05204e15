// MT-SICS reply lines as balances sent them. Every string is quoted from a
// public source (named beside it); the few marked "composed" are built from
// a documented grammar where no literal line was published. Expected values
// are read off the strings by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "link/mt_sics/mt_reply.h"
#include "link/text_line.h"

namespace librato::mt_sics {
namespace {

using RC = ReadingCondition;

struct WeightCase {
  const char* source;
  const char* line;
  bool weight;  // a weight reply at all
  RC condition;
  bool stable;
  double grams;
  int decimals;
  const char* unit;
  int code;
};

const WeightCase kWeights[] = {
    // MT New Classic manual page: the reply to S.
    {"MT-NC", "S S 100.00 g", true, RC::None, true, 100.00, 2, "g", -1},
    // Padding of any width after the status (code comments of drivers).
    {"Coop IT Easy comment", "S S    125.67 g", true, RC::None, true, 125.67, 2, "g", -1},
    {"find_string hit", "S S      100.00 g", true, RC::None, true, 100.00, 2, "g", -1},
    {"find_string hit, kg", "S S      2.168 kg", true, RC::None, true, 2168, 0, "kg", -1},
    // The reply id SI (one terminal's parser comment), dynamic, negative.
    {"IND226 comment", "SI D   -12.345 g", true, RC::None, false, -12.345, 3, "g", -1},
    // InstrumentKit's test of SI.
    {"IK test", "S D 1.234 g", true, RC::None, false, 1.234, 3, "g", -1},
    // Ohaus 7000 (MT-SICS): S_S_ _ _ _ _ 129.09_kg, "_" a space. 129.09 kg
    // is 129090 g; its step of 10 g has no decimals in grams.
    {"OH7000", "S S     129.09 kg", true, RC::None, true, 129090, 0, "kg", -1},
    // Status letters of MT-NC: busy/no stability, overload, underload.
    {"MT-NC", "S I", true, RC::Busy, false, 0, 0, "", -1},
    {"MT-NC", "S +", true, RC::Overload, false, 0, 0, "", -1},
    {"MT-NC", "S -", true, RC::Underload, false, 0, 0, "", -1},
    // Composed from PLR's grammar "S S Error <code><source letter>".
    {"PLR grammar", "S S Error 15t", true, RC::BalanceError, false, 0, 0, "", 15},
    {"PLR grammar", "S D Error 10", true, RC::BalanceError, false, 0, 0, "", 10},
    // Composed: milligrams, a unit that is no mass, a decimal comma.
    {"composed", "S S 12.345 mg", true, RC::None, true, 0.012345, 6, "mg", -1},
    {"composed", "S S 10.5 ct", true, RC::NotGrams, true, 0, 0, "ct", -1},
    {"composed", "S S 5 g", true, RC::None, true, 5, 0, "g", -1},
    // No weight replies.
    {"general error", "ES", false, RC::None, false, 0, 0, "", -1},
    {"PLR real", "I4 A \"B207696838\"", false, RC::None, false, 0, 0, "", -1},
    {"GO tare reply", "T S 2.486 g", false, RC::None, false, 0, 0, "", -1},
    {"composed", "S S 100.00", false, RC::None, false, 0, 0, "", -1},
    {"composed", "S S abc g", false, RC::None, false, 0, 0, "", -1},
    {"composed", "S X 1.0 g", false, RC::None, false, 0, 0, "", -1},
    {"composed", "S S 1.0 g extra", false, RC::None, false, 0, 0, "", -1},
    {"composed", "S + 1.0 g", false, RC::None, false, 0, 0, "", -1},
    {"composed", "", false, RC::None, false, 0, 0, "", -1},
};

TEST(MtSicsWeight, PublishedReplies) {
  for (const WeightCase& c : kWeights) {
    SCOPED_TRACE(::testing::Message() << c.source << ": \"" << c.line << "\"");
    const std::optional<Weight> w = DecodeWeight(c.line);
    ASSERT_EQ(w.has_value(), c.weight);
    if (!w) continue;
    EXPECT_EQ(w->condition, c.condition);
    EXPECT_EQ(w->errorCode, c.code);
    if (c.condition == RC::None || c.condition == RC::NotGrams) {
      EXPECT_EQ(w->stable, c.stable);
      EXPECT_EQ(w->unit, c.unit);
    }
    if (c.condition == RC::None) {
      EXPECT_DOUBLE_EQ(w->grams, c.grams);
      EXPECT_EQ(w->decimals, c.decimals);
    }
  }
}

TEST(MtSicsWeight, KilogramsConvertExactly) {
  // 2.168 kg must be the double nearest 2168, not 2.168 * 1000.
  const std::optional<Weight> w = DecodeWeight("S S 2.168 kg");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->grams, 2168.0);
  const std::optional<Weight> mg = DecodeWeight("S S 0.1 mg");
  ASSERT_TRUE(mg);
  EXPECT_EQ(mg->grams, 0.0001);
  EXPECT_EQ(mg->decimals, 4);
}

struct SerialCase {
  const char* source;
  const char* line;
  bool reply, available;
  const char* serial;
  std::int32_t number;
};

const SerialCase kSerials[] = {
    // PLR's serial log of a WXS205SDU: the reply to "@", quoted, letters.
    {"PLR real", "I4 A \"B207696838\"", true, true, "B207696838", 0},
    // InstrumentKit's test: unquoted, a leading zero kept in the text.
    {"IK test", "I4 A 0123456789", true, true, "0123456789", 123456789},
    // Janelia's example value.
    {"JAN example", "I4 A \"1126493049\"", true, true, "1126493049", 1126493049},
    // Any of these may come back as I4 I (MT-NC status letters).
    {"MT-NC", "I4 I", true, false, "", 0},
    {"composed, beyond 32 bits", "I4 A \"4294967296\"", true, true, "4294967296", 0},
    {"not I4", "I2 A \"WXS205SDU WXA-Bridge 220.00900 g\"", false, false, "", 0},
    {"not I4", "ES", false, false, "", 0},
    {"composed", "I4 L", false, false, "", 0},
};

TEST(MtSicsIdentity, SerialNumbers) {
  for (const SerialCase& c : kSerials) {
    SCOPED_TRACE(::testing::Message() << c.source << ": " << c.line);
    const std::optional<SerialReply> r = DecodeSerial(c.line);
    ASSERT_EQ(r.has_value(), c.reply);
    if (!r) continue;
    EXPECT_EQ(r->available, c.available);
    EXPECT_EQ(r->serial, c.serial);
    EXPECT_EQ(text_line::SerialNumberOf(r->serial), c.number);
  }
}

struct DataCase {
  const char* source;
  const char* line;
  bool reply;
  const char* type;
  const char* capacity;
  double grams;
};

const DataCase kData[] = {
    // PLR's log of a WXS205SDU: the type holds a space, parsed from the right.
    {"PLR real", "I2 A \"WXS205SDU WXA-Bridge 220.00900 g\"", true, "WXS205SDU WXA-Bridge",
     "220.00900 g", 220.009},
    // Janelia's example, quotes removed there: XS204 Excellence 220.0090 g.
    {"JAN example", "I2 A \"XS204 Excellence 220.0090 g\"", true, "XS204 Excellence", "220.0090 g",
     220.009},
    // Ohaus 7000: I2_A_"T72XW_Standard_50.00_kg", "_" a space.
    {"OH7000", "I2 A \"T72XW Standard 50.00 kg\"", true, "T72XW Standard", "50.00 kg", 50000},
    // Composed: unquoted, padded; a type without capacity; a capacity in a
    // unit that is no mass.
    {"composed", "I2  A  XS204   220.0090   g", true, "XS204", "220.0090 g", 220.009},
    {"composed", "I2 A \"XP26\"", true, "XP26", "", 0},
    {"composed", "I2 A \"PG-S 610 ct\"", true, "PG-S", "610 ct", 0},
    {"not I2", "I4 A \"B207696838\"", false, "", "", 0},
    {"not I2", "I2 I", false, "", "", 0},
};

TEST(MtSicsIdentity, TypeAndCapacity) {
  for (const DataCase& c : kData) {
    SCOPED_TRACE(::testing::Message() << c.source << ": " << c.line);
    const std::optional<BalanceData> d = DecodeBalanceData(c.line);
    ASSERT_EQ(d.has_value(), c.reply);
    if (!d) continue;
    EXPECT_EQ(d->type, c.type);
    EXPECT_EQ(d->capacity, c.capacity);
    EXPECT_DOUBLE_EQ(d->capacityGrams, c.grams);
  }
}

TEST(MtSicsReply, GeneralErrorsAndFields) {
  // PLR, IK, JAN, RIC: the errors stand alone on their line; RIC adds EI.
  EXPECT_EQ(GeneralErrorOf("ES"), GeneralError::Syntax);
  EXPECT_EQ(GeneralErrorOf("ET"), GeneralError::Transmission);
  EXPECT_EQ(GeneralErrorOf("EL"), GeneralError::Logical);
  EXPECT_EQ(GeneralErrorOf("EI"), GeneralError::NotNow);
  EXPECT_EQ(GeneralErrorOf(" ES "), GeneralError::Syntax);
  EXPECT_EQ(GeneralErrorOf("ES x"), GeneralError::None);
  EXPECT_EQ(GeneralErrorOf("S S 1 g"), GeneralError::None);
  using V = std::vector<std::string>;
  EXPECT_EQ(Fields("I10 A \"My Balance\""), (V{"I10", "A", "My Balance"}));  // IK test
  EXPECT_EQ(Fields("  S   S  1.0   g "), (V{"S", "S", "1.0", "g"}));
  EXPECT_EQ(Fields("I4 A \"open"), (V{"I4", "A", "open"}));
  EXPECT_EQ(Fields("D \"\""), (V{"D", ""}));
}

TEST(TextLines, EveryLineEndAndBlankLines) {
  // MT-SICS line ends may be CR LF, CR or LF (MT-ML menu).
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    int overlong;
  };
  const std::string longLine(text_line::kMaxLine + 1, 'x');
  const Case cases[] = {
      {"S S 1 g\r\nS D 2 g\r\n", {"S S 1 g", "S D 2 g"}, 0},
      {"S S 1 g\rS D 2 g\r", {"S S 1 g", "S D 2 g"}, 0},
      {"S S 1 g\nS D 2 g\n", {"S S 1 g", "S D 2 g"}, 0},
      {"\r\n\r\nES\r\n", {"ES"}, 0},
      {"S S 1 g", {}, 0},  // not ended yet
      {longLine + "\r\nES\r\n", {"ES"}, 1},
      {std::string(text_line::kMaxLine, 'y') + "\r\n", {std::string(text_line::kMaxLine, 'y')}, 0},
      {std::string("\xB5g \xC2\xB5\r\n"), {"\xB5g \xC2\xB5"}, 0},
  };
  for (const Case& c : cases) {
    text_line::LineAssembler a;
    std::vector<std::string> lines;
    int overlong = 0;
    for (char ch : c.bytes) {
      switch (a.push(static_cast<std::uint8_t>(ch))) {
        case text_line::LineAssembler::Result::Line:
          lines.push_back(a.line());
          break;
        case text_line::LineAssembler::Result::Overlong:
          ++overlong;
          break;
        case text_line::LineAssembler::Result::More:
          break;
      }
    }
    EXPECT_EQ(lines, c.lines) << c.bytes;
    EXPECT_EQ(overlong, c.overlong) << c.bytes;
  }
}

TEST(TextLines, GramsFromEveryMassUnitAndNothingElse) {
  struct Case {
    const char* number;
    const char* unit;
    bool ok;
    double grams;
    int decimals;
  };
  const Case cases[] = {
      {"100.00", "g", true, 100, 2},
      {"-0.0012", "g", true, -0.0012, 4},
      {"1.5", "kg", true, 1500, 0},
      {"1.2345", "kg", true, 1234.5, 1},
      {"12.3", "mg", true, 0.0123, 4},
      {"5", "\xC2\xB5g", true, 0.000005, 6},
      {"5", "\xB5g", true, 0.000005, 6},
      {"123,56", "g", true, 123.56, 2},
      {"+7", "g", true, 7, 0},
      {".5", "g", true, 0.5, 1},
      {"-0.000", "g", true, 0, 3},
      {"1.2.3", "g", false, 0, 0},
      {"", "g", false, 0, 0},
      {"-", "g", false, 0, 0},
      {"1e3", "g", false, 0, 0},
      {" 1", "g", false, 0, 0},
      {"123456789012", "g", true, 123456789012.0, 0},
      {"1234567890123", "g", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.number << " " << c.unit);
    const std::optional<int> e = text_line::GramExponent(c.unit);
    ASSERT_TRUE(e);
    const std::optional<text_line::Grams> g = text_line::ToGrams(c.number, *e);
    ASSERT_EQ(g.has_value(), c.ok);
    if (!g) continue;
    EXPECT_DOUBLE_EQ(g->value, c.grams);
    EXPECT_FALSE(std::signbit(g->value) && g->value == 0) << "negative zero";
    EXPECT_EQ(g->decimals, c.decimals);
  }
  for (const char* unit : {"ct", "lb", "oz", "ozt", "pcs", "%", "G", "KG", "", "gr"})
    EXPECT_FALSE(text_line::GramExponent(unit)) << unit;
}

}  // namespace
}  // namespace librato::mt_sics
