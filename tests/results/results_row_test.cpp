/*
 * Checks how PrintToStrGridCur turns one accepted reading into a results-table row: its place,
 * label, time, value and weight-number cell. A MassText built on the run's Trace formats the value
 * with a comma decimal separator. The weight-number cell depends on the weighing scheme, and some
 * schemes also add one line to the trace, which the tests count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/mass_text.h"
#include "link/trace.h"
#include "results/results_row.h"

namespace librato {
namespace {

// The row number follows the A count, so the first A reading is labelled "A1". Callers change the
// label and number to build B rows.
RowInputs ARow(int readingCount, int aCount, int bCount) {
  RowInputs in;
  in.readingCount = readingCount;
  in.aCount = aCount;
  in.bCount = bCount;
  in.rowLabel = "A";
  in.rowNumber = aCount;
  in.acceptedValue = 100.0;
  in.timeText = "9:41:07";
  in.ReferenceNumber = "E2-17";
  return in;
}

TEST(ResultsRow, FirstReadingFillsRowOneLaterOnesGrowTheTable) {
  ResultsTable t;
  Trace trace;
  const MassText mass(4, &trace);
  RowInputs a = ARow(1, 1, 0);
  a.acceptedValue = 0.0005;
  PrintToStrGridCur(t, mass, trace, a);
  // A reading goes into the row of its reading count. Reading 1 fills row 1, which leaves the
  // table with rows 0 and 1.
  EXPECT_EQ(t.rowCount(), 2);
  EXPECT_EQ(t.cell(ResultsTable::kNumber, 1), "1");
  EXPECT_EQ(t.cell(ResultsTable::kTime, 1), "9:41:07");
  EXPECT_EQ(t.cell(ResultsTable::kLabel, 1), "A1");
  // On this A row the weight-number cell shows the reference number.
  EXPECT_EQ(t.cell(ResultsTable::kWeightNo, 1), "E2-17");
  EXPECT_EQ(t.cell(ResultsTable::kReading, 1), "0,0005");

  RowInputs b = ARow(2, 1, 1);
  b.rowLabel = "B";
  b.rowNumber = 1;
  b.acceptedValue = 99.99987;  // shown with the balance's four decimals
  PrintToStrGridCur(t, mass, trace, b);
  EXPECT_EQ(t.rowCount(), 3);
  EXPECT_EQ(t.cell(ResultsTable::kLabel, 2), "B1");
  EXPECT_EQ(t.cell(ResultsTable::kWeightNo, 2), "");  // no weight numbers in use
  // The fifth decimal 7 rounds the last digit up, so 99.99987 shows as 99,9999 rather than
  // 99,9998.
  EXPECT_EQ(t.cell(ResultsTable::kReading, 2), "99,9999");
  EXPECT_TRUE(trace.lines().empty());  // group cycle: no trace line
}

// sko, numbers and group set DetermineSKO, NumbersEntered and GroupCycle. traced says whether the
// call must add exactly one trace line.
struct NumberCase {
  const char* name;
  bool sko, numbers, group;
  int weightCount, bCount;
  std::vector<std::string> names;
  const char* expected;
  bool traced;
};

TEST(ResultsRow, WeightNumberOfABRow) {
  const std::vector<NumberCase> cases = {
      {"group: weight b", false, true, true, 3, 2, {"N1", "N2", "N3"}, "N2", false},
      {"group, one weight: weight 1", false, true, true, 1, 2, {"N1", "N2"}, "N1", false},
      {"individual ABA C=1: weight b", false, true, false, 3, 3, {"N1", "N2", "N3"}, "N3", true},
      {"weight without a number", false, true, false, 3, 2, {"N1", ""}, "", true},
      {"numbers not in use", false, false, false, 3, 2, {"N1", "N2"}, "", false},
      {"determination mode: the reference", true, true, false, 3, 2, {"N1", "N2"}, "E2-17", false},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsTable t;
    t.setRowCount(3);
    Trace trace;
    const MassText mass(4, &trace);
    RowInputs in = ARow(3, 1, c.bCount);
    in.rowLabel = "B";
    // The B row number is the B count, so bCount selects the placement whose weight is looked up.
    // In a group, b=2 gives N2, but with one weight it still gives N1. In individual ABA with C=1,
    // b=3 gives N3.
    in.rowNumber = c.bCount;
    in.scheme.DetermineSKO = c.sko;
    in.NumbersEntered = c.numbers;
    in.scheme.GroupCycle = c.group;
    in.scheme.WeightCount = c.weightCount;
    // Weights are 1-based. An index outside the list, or a stored empty name, yields an empty
    // cell.
    in.weightNumber = [&c](int w) {
      return w >= 1 && w <= static_cast<int>(c.names.size()) ? c.names[w - 1] : std::string();
    };
    PrintToStrGridCur(t, mass, trace, in);
    EXPECT_EQ(t.cell(ResultsTable::kWeightNo, 3), c.expected);
    // Only the individual cases with numbers in use add a trace line, even when the name found is
    // empty.
    EXPECT_EQ(trace.lines().size(), c.traced ? 1u : 0u);
  }
}

}  // namespace
}  // namespace librato
