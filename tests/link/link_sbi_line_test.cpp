// SBI output lines as balances printed them. Every string is quoted from a
// public source (named beside it: a maker's manual page or another project's
// test of real output); lines marked "composed" follow a manual's
// description where no literal line was published. Expected values are
// read off the strings by hand. Lines are given without their CR LF, as the
// line assembler hands them over.

#include <gtest/gtest.h>

#include <string>

#include "link/sbi/sbi_line.h"

namespace librato::sbi {
namespace {

using RC = ReadingCondition;
using K = LineKind;

struct Case {
  const char* source;
  const char* line;
  K kind;
  RC condition;
  bool stable;
  double grams;
  int decimals;
  int code;
  bool fixedWidth;
};

const Case kCases[] = {
    // 16 characters (14 before CR LF). MSE manual p=69: +***123.56*g**.
    {"MSE p69", "+   123.56 g  ", K::Weighing, RC::None, true, 123.56, 2, -1, true},
    // FB/Master manual: +***1255.7*g**.
    {"FB/Master", "+   1255.7 g  ", K::Weighing, RC::None, true, 1255.7, 1, -1, true},
    // sartoriuslib's WZA8202-N autoprint at 1200-7-O-1.
    {"SL WZA", "+     0.00 g  ", K::Weighing, RC::None, true, 0, 2, -1, true},
    // sartoriuslib test: milligrams, negative.
    {"SL test", "-   12.345 mg ", K::Weighing, RC::None, true, -0.012345, 6, -1, true},
    // sartorius-sbi (PMA7501): sign, value, unit.
    {"ERIC", "-      0.1 g  ", K::Weighing, RC::None, true, -0.1, 1, -1, true},
    // sartoriusb tests (Quintix): padding other than the manual's columns,
    // a blank unit (unstable), brackets around a digit that is not verified.
    {"HOLGI test", "-  3.456 mg  ", K::Weighing, RC::None, true, -0.003456, 6, -1, false},
    {"HOLGI test", "-  3.456     ", K::Weighing, RC::None, false, -3.456, 3, -1, false},
    {"HOLGI test", " 123.4567[8]g  ", K::Weighing, RC::None, true, 123.45678, 5, -1, false},
    // 22 characters with an identifier. numat/sartorius tests.
    {"NUMAT test", "N     +   0.1234 g  ", K::Weighing, RC::None, true, 0.1234, 4, -1, true},
    {"NUMAT test", "N     +   5.4321    ", K::Weighing, RC::None, false, 5.4321, 4, -1, true},
    {"NUMAT test", "G     +   9.9999 kg ", K::Weighing, RC::None, true, 9999.9, 1, -1, true},
    // sartoriuslib tests: unstable and stable net lines.
    {"SL test", "N     +    0.031    ", K::Weighing, RC::None, false, 0.031, 3, -1, true},
    {"SL test", "N     +    0.006 g  ", K::Weighing, RC::None, true, 0.006, 3, -1, true},
    // Identity replies are no weighings (the SerNo. line was once read as
    // 31801165 g by another project).
    {"SL x1_", "MSE1203S-100-DR     ", K::Other, RC::None, false, 0, 0, -1, true},
    {"SL x2_ test", "SerNo.    0031801165", K::Other, RC::None, false, 0, 0, -1, true},
    {"SL x3_ test", "BAC:        00-39-21", K::Other, RC::None, false, 0, 0, -1, true},
    {"SL x1_", "WZA8202-N", K::Other, RC::None, false, 0, 0, -1, false},
    {"SL x1_", "BCE3202-1S", K::Other, RC::None, false, 0, 0, -1, false},
    {"NUMAT x1_", "SIWADCP-1-", K::Other, RC::None, false, 0, 0, -1, false},
    {"ERIC x1_", "PMA7501-X00V1", K::Other, RC::None, false, 0, 0, -1, false},
    {"NUMAT x2_", "37454321", K::Other, RC::None, false, 0, 0, -1, false},
    {"NUMAT x3_", "00-37-09", K::Other, RC::None, false, 0, 0, -1, false},
    // States. sartoriuslib: the MSE stream during ESC Z.
    {"SL stream", "Stat     Cal.Int.", K::Condition, RC::Adjusting, false, 0, 0, -1, false},
    // Composed from the Entris II / MSE pages: "Stat" with High, Low,
    // Cal. Ext., ERR ###, APP.ERR in the 22-character layout.
    {"composed", "Stat     High       ", K::Condition, RC::Overload, false, 0, 0, -1, true},
    {"composed", "Stat     Low        ", K::Condition, RC::Underload, false, 0, 0, -1, true},
    {"composed", "Stat     Cal. Ext.  ", K::Condition, RC::Adjusting, false, 0, 0, -1, true},
    {"composed", "Stat     ERR 101    ", K::Condition, RC::BalanceError, false, 0, 0, 101, true},
    {"composed", "Stat     APP.ERR    ", K::Condition, RC::BalanceError, false, 0, 0, -1, true},
    // Composed from the 16-character pages (LE, Signum): H, L, C in the
    // value's place, Err ###.
    {"composed", "+        H    ", K::Condition, RC::Overload, false, 0, 0, -1, true},
    {"composed", "-        L    ", K::Condition, RC::Underload, false, 0, 0, -1, true},
    {"composed", "         C    ", K::Condition, RC::Adjusting, false, 0, 0, -1, true},
    {"composed", "  Err 54      ", K::Condition, RC::BalanceError, false, 0, 0, 54, true},
    {"composed", "Err 320", K::Condition, RC::BalanceError, false, 0, 0, 320, false},
    // Composed: a value without a decimal point, a decimal comma (Practum),
    // a blank sign, a unit that is no mass, identifiers that are no reading.
    {"composed", "+     1255 g  ", K::Weighing, RC::None, true, 1255, 0, -1, true},
    {"composed", "+   123,56 g  ", K::Weighing, RC::None, true, 123.56, 2, -1, true},
    {"composed", "    123.56 g  ", K::Weighing, RC::None, true, 123.56, 2, -1, true},
    {"composed", "+    12.50 ct ", K::Weighing, RC::NotGrams, true, 0, 0, -1, true},
    {"composed", "T     +   1.0000 g  ", K::Other, RC::None, false, 0, 0, -1, true},
    {"composed", "Qnt   +       12 pcs", K::Other, RC::None, false, 0, 0, -1, true},
    {"composed", "G#    +   9.9999 g  ", K::Weighing, RC::None, true, 9.9999, 4, -1, true},
    {"composed", "+        HH   ", K::Other, RC::None, false, 0, 0, -1, true},
    {"composed", "+   1.2.3 g   ", K::Other, RC::None, false, 0, 0, -1, true},
    {"composed", "+ -12.3 g     ", K::Other, RC::None, false, 0, 0, -1, true},
    {"composed", "", K::Other, RC::None, false, 0, 0, -1, false},
    {"composed", "              ", K::Other, RC::None, false, 0, 0, -1, true},
};

TEST(SbiLine, PublishedLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.source << ": \"" << c.line << "\"");
    const Line l = DecodeLine(c.line);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.condition, c.condition);
    EXPECT_EQ(l.errorCode, c.code);
    EXPECT_EQ(l.fixedWidth, c.fixedWidth);
    if (c.kind == K::Weighing) {
      EXPECT_EQ(l.stable, c.stable);
    }
    if (c.kind == K::Weighing && c.condition == RC::None) {
      EXPECT_DOUBLE_EQ(l.grams, c.grams);
      EXPECT_EQ(l.decimals, c.decimals);
    }
  }
}

TEST(SbiLine, AnUnstableLineTakesTheUnitOfTheLastStableOne) {
  // No unit is printed while the balance is not stable (Master p=77).
  const Line kg = DecodeLine("N     +   1.2345    ", "kg");
  EXPECT_EQ(kg.kind, K::Weighing);
  EXPECT_FALSE(kg.stable);
  EXPECT_DOUBLE_EQ(kg.grams, 1234.5);
  EXPECT_EQ(kg.decimals, 1);
  EXPECT_EQ(DecodeLine("+    12.50    ", "ct").condition, RC::NotGrams);
}

TEST(SbiLine, IdentityTexts) {
  EXPECT_EQ(IdentityText("MSE1203S-100-DR     "), "MSE1203S-100-DR");  // SL
  EXPECT_EQ(IdentityText("  WZA8202-N  "), "WZA8202-N");
  EXPECT_EQ(SerialText("SerNo.    0031801165"), "0031801165");  // SL test
  EXPECT_EQ(SerialText("37454321"), "37454321");                // NUMAT
  EXPECT_EQ(SerialText("   "), "");
}

}  // namespace
}  // namespace librato::sbi
