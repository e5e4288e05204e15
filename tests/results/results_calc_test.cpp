// The computations on hand-made tables: rounding, the label rule, the
// balance's standard deviation and what a cell that does not read does.
// Complete runs go through the step machine (tests/procedure).

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "link/mass_text.h"
#include "link/trace.h"
#include "results/results_calc.h"
#include "results/results_table.h"

namespace librato {
namespace {

// A table of rows given as label, reading and difference.
ResultsTable Table(const std::vector<std::vector<std::string>>& rows) {
  ResultsTable t;
  t.setRowCount(static_cast<int>(rows.size()) + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    t.setCell(ResultsTable::kNumber, r, std::to_string(r));
    t.setCell(ResultsTable::kLabel, r, rows[i][0]);
    t.setCell(ResultsTable::kReading, r, rows[i][1]);
    if (rows[i].size() > 2) t.setCell(ResultsTable::kDifference, r, rows[i][2]);
  }
  return t;
}

TEST(CalcWorkedExample, RoundingOfShownDifferences) {
  const MassText mass(4, nullptr);
  EXPECT_EQ(mass.LongToText(1150), "0,00115");
  EXPECT_EQ(mass.LongToText(1155), "0,00116");
  EXPECT_EQ(mass.LongToText(-1155), "-0,00116");
  EXPECT_EQ(mass.LongToText(-12, 0), "-0,00012");
}

TEST(CalcGroup, LabelVisibility) {
  CalcOptions one;
  one.GroupCycle = true;
  one.LoadInCycle = 1;
  EXPECT_FALSE(SkoLabelVisible(one, 2));
  EXPECT_TRUE(SkoLabelVisible(one, 3));
  CalcOptions two = one;
  two.LoadInCycle = 2;
  EXPECT_FALSE(SkoLabelVisible(two, 1));
  EXPECT_TRUE(SkoLabelVisible(two, 2));
  CalcOptions ind;
  ind.GroupCycle = false;
  ind.CyclesToWeight = 3;
  EXPECT_FALSE(SkoLabelVisible(ind, 3));
  EXPECT_TRUE(SkoLabelVisible(ind, 4));
}

// The balance's standard deviation as the label and the protocol ask for it:
// only in the determination mode from the second B reading on, and a value
// that does not read is an error for the caller to show, never an empty
// value.
TEST(BalanceSko, OnlyInTheDeterminationModeFromTheSecondBReading) {
  // 0,0011 and -0,0011: mean 0, Q = 2 * 0,0011^2, sqrt(Q / 1) = 0,0015556.
  const ResultsTable good = Table({{"A1", "100,0000"},
                                   {"B1", "100,0012", "0,00110"},
                                   {"B2", "99,9990", "-0,00110"},
                                   {"A2", "100,0002"}});
  const ResultsTable bad = Table({{"A1", "100,0000"},
                                  {"B1", "100,0012", "0,00110"},
                                  {"B2", "99,9990", "x"},
                                  {"A2", "100,0002"}});
  // Two B readings recorded, the run stopped before the A that closes them.
  const ResultsTable open = Table({{"A1", "100,0000"}, {"B1", "100,0012"}, {"B2", "99,9990"}});
  CalcOptions sko;
  sko.LoadInCycle = 2;
  sko.DetermineSKO = true;
  CalcOptions plain = sko;
  plain.DetermineSKO = false;

  struct Case {
    const char* name;
    const ResultsTable& table;
    const CalcOptions& opt;
    int bCount;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"determination mode", good, sko, 2, 0.0011 * std::sqrt(2.0)},
      {"one B reading", good, sko, 1, std::nullopt},
      {"not the determination mode", good, plain, 2, std::nullopt},
      {"not the determination mode, unreadable cell", bad, plain, 2, std::nullopt},
      {"no B row holds a value", open, sko, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> v = RunBalanceSko(c.table, c.opt, c.bCount);
    ASSERT_EQ(v.has_value(), c.expected.has_value());
    if (v) {
      EXPECT_NEAR(*v, *c.expected, 1e-12);
    }
  }
  try {
    RunBalanceSko(bad, sko, 2);
    ADD_FAILURE() << "no conversion error";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "«x» не является числом");
  }
}

TEST(BalanceSko, OverflowIsAnErrorNotAZero) {
  // Values at the top of the double range: their sum overflows, and a
  // deviation that is no number would be shown as 0.
  const ResultsTable t = Table({{"A1", "100,0000"},
                                {"B1", "100,0012", "1e308"},
                                {"B2", "99,9990", "1,7e308"},
                                {"A2", "100,0002"}});
  CalcOptions opt;
  opt.LoadInCycle = 2;
  opt.DetermineSKO = true;
  EXPECT_THROW(RunBalanceSko(t, opt, 2), ConversionError);
}

// Calc in the determination mode: the caption is the value with d + 1
// decimals, or none at all; an unreadable value ends Calc with the error.
TEST(BalanceSko, CaptionCarriesItsValueOrIsNotWritten) {
  Trace trace;
  const MassText mass(4, &trace);
  CalcOptions opt;
  opt.LoadInCycle = 2;
  opt.DetermineSKO = true;
  CalcRun run;
  run.bCount = 2;
  run.aCount = 2;
  ResultsTable good = Table({{"A1", "100,0000"},
                             {"B1", "100,0012", "0,00110"},
                             {"B2", "99,9990", "-0,00110"},
                             {"A2", "100,0002"}});
  EXPECT_EQ(Calc(good, mass, trace, opt, run).caption,
            std::optional<std::string>("СКО = 0,00156 г"));
  ResultsTable bad = good;
  bad.setCell(ResultsTable::kDifference, 2, "0,0011x");
  EXPECT_THROW(Calc(bad, mass, trace, opt, run), ConversionError);
}

// ---------------------------------------------------------------- failures

TEST(CalcFailures, ConversionErrorKeepsTheCellsWrittenSoFar) {
  // Group cycle A1 B1 B2 A2 with B2's reading not a comma text.
  ResultsTable t =
      Table({{"A1", "100,0000"}, {"B1", "100,0012"}, {"B2", "99.9990"}, {"A2", "100,0002"}});
  Trace trace;
  const MassText mass(4, &trace);
  CalcOptions opt;
  opt.LoadInCycle = 2;
  opt.RealMass = 100.00012;
  opt.NominalMass = 100;
  CalcRun run;
  run.lAp = 1;
  run.lastAWeight = 100.0002;
  run.bCount = 2;
  run.aCount = 2;
  EXPECT_THROW(CalcMultiple(t, mass, trace, opt, run), ConversionError);
  EXPECT_EQ(t.cell(ResultsTable::kDifference, 2), "0,00110");
  EXPECT_EQ(t.cell(ResultsTable::kDeviation, 2), "0,00122");
  EXPECT_EQ(t.cell(ResultsTable::kDifference, 3), "");
}

TEST(CalcFailures, NoUsableValueLeavesTheCaption) {
  // Two B readings recorded, the run stopped before the A that closes them.
  ResultsTable t;
  t.setRowCount(4);
  const char* labels[] = {"A1", "B1", "B2"};
  const char* readings[] = {"100,0000", "100,0012", "99,9990"};
  for (int r = 1; r <= 3; ++r) {
    t.setCell(ResultsTable::kLabel, r, labels[r - 1]);
    t.setCell(ResultsTable::kReading, r, readings[r - 1]);
  }
  CalcOptions opt;
  opt.GroupCycle = true;
  opt.LoadInCycle = 2;
  opt.DetermineSKO = true;
  EXPECT_FALSE(BalanceSko(t, opt).has_value());
  Trace trace;
  const MassText mass(4, &trace);
  CalcRun run;
  run.bCount = 2;
  run.aCount = 1;
  const SkoLabelUpdate u = Calc(t, mass, trace, opt, run);
  EXPECT_FALSE(u.caption.has_value());
  EXPECT_FALSE(u.visible);
}

TEST(CalcFailures, MissingClosingAIsAConversionError) {
  // A table cut short: Calc finds no A below the weight's first A.
  ResultsTable t;
  t.setRowCount(3);
  t.setCell(ResultsTable::kLabel, 1, "A1");
  t.setCell(ResultsTable::kReading, 1, "100,0000");
  t.setCell(ResultsTable::kLabel, 2, "B1");
  t.setCell(ResultsTable::kReading, 2, "100,0012");
  CalcOptions opt;
  opt.GroupCycle = false;
  Trace trace;
  const MassText mass(4, &trace);
  CalcRun run;
  run.bCount = 1;
  EXPECT_THROW(Calc(t, mass, trace, opt, run), ConversionError);
}

}  // namespace
}  // namespace librato
