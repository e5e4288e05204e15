/*
 * Checks BuildPlan, PlanLength and TestWeightOfB against worked weighing schemes. A plan is a list
 * of ProcedureStep codes: four opening entries, then each placement of A (4) or B (5) followed by
 * WaitForClear (3), then Finish (6). Group cycles put up to L weights between A placements, and
 * individual cycles weigh each of N weights C times as ABA or ABBA. BuildPlan replaces the trace's
 * lines with the scheme's figures, and PlanInputsOf gives the same inputs from captured
 * SessionParameters.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/trace.h"
#include "session/plan.h"

namespace librato {
namespace {

// MethodABA and CyclesToWeight keep their defaults, which a later test shows do not change a group
// plan.
PlanInputs Group(int n, int l, bool depend) {
  PlanInputs in;
  in.GroupCycle = true;
  in.WeightCount = n;
  in.LoadInCycle = l;
  in.Depend = depend;
  return in;
}

PlanInputs Individual(int n, int c, bool aba, bool depend) {
  PlanInputs in;
  in.GroupCycle = false;
  in.WeightCount = n;
  in.CyclesToWeight = c;
  in.MethodABA = aba;
  in.Depend = depend;
  return in;
}

// Joins the steps' enum values with single spaces, the form the expected strings use.
std::string Codes(const Plan& plan) {
  std::string s;
  for (ProcedureStep p : plan) {
    if (!s.empty()) s += ' ';
    s += std::to_string(static_cast<int>(p));
  }
  return s;
}

struct PlanCase {
  const char* name;
  PlanInputs in;
  int length;
  const char* codes;
};

TEST(Plan, WorkedExamplesAndEdgeCases) {
  // Group N5 L2 splits the weights into groups of 2, 2 and 1. Dependent cycles share the A between
  // groups (A BB A BB A B A): 9 placements, 4 + 2*9 + 1 = 23 entries. Independent groups each get
  // two A's: 11 placements, 27 entries.
  const std::vector<PlanCase> cases = {
      {"group N5 L2 dependent", Group(5, 2, true), 23,
       "0 1 2 3 4 3 5 3 5 3 4 3 5 3 5 3 4 3 5 3 4 3 6"},
      {"group N5 L2 independent", Group(5, 2, false), 27,
       "0 1 2 3 4 3 5 3 5 3 4 3 4 3 5 3 5 3 4 3 4 3 5 3 4 3 6"},
      {"ABA N2 C2 dependent", Individual(2, 2, true, true), 23,
       "0 1 2 3 4 3 5 3 4 3 5 3 4 3 5 3 4 3 5 3 4 3 6"},
      {"ABA N2 C1 independent", Individual(2, 1, true, false), 17,
       "0 1 2 3 4 3 5 3 4 3 4 3 5 3 4 3 6"},
      {"ABBA N2 C1 independent", Individual(2, 1, false, false), 21,
       "0 1 2 3 4 3 5 3 5 3 4 3 4 3 5 3 5 3 4 3 6"},
      {"ABBA N1 C2 dependent", Individual(1, 2, false, true), 19,
       "0 1 2 3 4 3 5 3 5 3 4 3 5 3 5 3 4 3 6"},
      // N a multiple of L: every group holds L weights.
      {"group N4 L2 dependent", Group(4, 2, true), 19, "0 1 2 3 4 3 5 3 5 3 4 3 5 3 5 3 4 3 6"},
      // L > N: one group with all weights.
      {"group N3 L5 dependent", Group(3, 5, true), 15, "0 1 2 3 4 3 5 3 5 3 5 3 4 3 6"},
      {"group N3 L5 independent", Group(3, 5, false), 15, "0 1 2 3 4 3 5 3 5 3 5 3 4 3 6"},
      // The only cycle is also the last: both cycle modes agree.
      {"ABA N1 C1 dependent", Individual(1, 1, true, true), 11, "0 1 2 3 4 3 5 3 4 3 6"},
      {"ABA N1 C1 independent", Individual(1, 1, true, false), 11, "0 1 2 3 4 3 5 3 4 3 6"},
      {"ABBA N1 C1 independent", Individual(1, 1, false, false), 13, "0 1 2 3 4 3 5 3 5 3 4 3 6"},
  };
  // PlanLength computes the length without building the plan, so it must agree with the built
  // plan's size.
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    const auto plan = BuildPlan(c.in, trace);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(Codes(*plan), c.codes);
    EXPECT_EQ(static_cast<int>(plan->size()), c.length);
    EXPECT_EQ(PlanLength(c.in), c.length);
  }
}

// The built plan always has the formula's length and the fixed shape, over
// the whole range of the controls, so no entry is ever left unset.
TEST(Plan, LengthMatchesFormulaAcrossSchemes) {
  // Group plans must hold exactly N B placements, so each weight is placed once whatever L is.
  for (int n = 1; n <= 12; ++n) {
    for (bool depend : {true, false}) {
      for (int l = 1; l <= 5; ++l) {
        PlanInputs in = Group(n, l, depend);
        Trace t;
        const auto plan = BuildPlan(in, t);
        ASSERT_TRUE(plan);
        EXPECT_EQ(static_cast<int>(plan->size()), PlanLength(in)) << n << " " << l;
        int b = 0;
        for (ProcedureStep s : *plan) b += s == ProcedureStep::WaitForB;
        EXPECT_EQ(b, n);
      }
      for (bool aba : {true, false}) {
        for (int c = 1; c <= 10; ++c) {
          PlanInputs in = Individual(n, c, aba, depend);
          Trace t;
          const auto plan = BuildPlan(in, t);
          ASSERT_TRUE(plan);
          // k is the number of B placements per cycle. Dependent cycles have 1 + NC(k+1)
          // placements and independent ones NC(k+2), each taking two entries, plus five fixed
          // entries. Example: ABA N2 C2 dependent gives 9 placements and 5 + 18 = 23.
          const int k = aba ? 1 : 2;
          const int expected =
              depend ? 2 * k * n * c + 2 * n * c + 7 : 2 * k * n * c + 4 * n * c + 5;
          EXPECT_EQ(static_cast<int>(plan->size()), expected);
          EXPECT_EQ(PlanLength(in), expected);
          EXPECT_EQ(plan->back(), ProcedureStep::Finish);
          // Every placement is followed by a removal.
          for (std::size_t i = 4; i + 1 < plan->size(); i += 2) {
            EXPECT_TRUE((*plan)[i] == ProcedureStep::WaitForA ||
                        (*plan)[i] == ProcedureStep::WaitForB);
            EXPECT_EQ((*plan)[i + 1], ProcedureStep::WaitForClear);
          }
        }
      }
    }
  }
}

TEST(Plan, LongestPlanOfTheControls) {
  Trace t;
  // ABBA N100 C10 independent: 8NC + 5 = 8*100*10 + 5 = 8005 entries.
  const auto plan = BuildPlan(Individual(100, 10, false, false), t);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->size(), 8005u);
}

TEST(Plan, GroupIgnoresMethodAndCyclesIndividualIgnoresLoad) {
  Trace t1, t2;
  PlanInputs a = Group(5, 2, true);
  PlanInputs b = a;
  b.MethodABA = false;
  b.CyclesToWeight = 3;
  EXPECT_EQ(Codes(*BuildPlan(a, t1)), Codes(*BuildPlan(b, t2)));

  PlanInputs c = Individual(2, 2, false, false);
  PlanInputs e = c;
  e.LoadInCycle = 5;
  EXPECT_EQ(Codes(*BuildPlan(c, t1)), Codes(*BuildPlan(e, t2)));
}

// A zero or negative weight count gives no plan. The trace keeps only the method index "0", and
// the earlier "old" line is gone.
TEST(Plan, NoWeightsGivesNoPlan) {
  for (bool group : {true, false}) {
    for (bool depend : {true, false}) {
      for (int n : {0, -3}) {
        PlanInputs in = group ? Group(n, 2, depend) : Individual(n, 1, true, depend);
        Trace trace;
        trace.add("old");
        EXPECT_FALSE(BuildPlan(in, trace).has_value());
        EXPECT_EQ(trace.copyLines(), std::vector<std::string>{"0"});
      }
    }
  }
}

TEST(Plan, TraceLinesPerVariant) {
  {
    Trace trace;
    trace.add("earlier run");
    // The group trace lists the method index, weights, load, steps, and cycles (3 groups of at
    // most 2 from 5 weights), then the codes after "Algo:" and two spaces.
    ASSERT_TRUE(BuildPlan(Group(5, 2, true), trace));
    EXPECT_EQ(trace.copyLines(), (std::vector<std::string>{
                                     "0", "Weights: 5", "LoadInCycle: 2", "Steps: 23", "Cycles: 3",
                                     "Algo:  0 1 2 3 4 3 5 3 5 3 4 3 5 3 5 3 4 3 5 3 4 3 6"}));
  }
  {
    // The method's list index comes first, also in group cycles.
    Trace trace;
    // One weight in one group gives A B A: 3 placements, 11 entries, one cycle. ABBA gives method
    // index 1.
    PlanInputs in = Group(1, 1, false);
    in.MethodABA = false;
    ASSERT_TRUE(BuildPlan(in, trace));
    EXPECT_EQ(trace.copyLines(),
              (std::vector<std::string>{"1", "Weights: 1", "LoadInCycle: 1", "Steps: 11",
                                        "Cycles: 1", "Algo:  0 1 2 3 4 3 5 3 4 3 6"}));
  }
  {
    Trace trace;
    // Individual traces put Steps before Weights and have no load or cycle lines.
    ASSERT_TRUE(BuildPlan(Individual(1, 2, false, true), trace));
    EXPECT_EQ(trace.copyLines(),
              (std::vector<std::string>{"1", "Steps: 19", "Weights: 1",
                                        "Algo:  0 1 2 3 4 3 5 3 5 3 4 3 5 3 5 3 4 3 6"}));
  }
}

TEST(Plan, TestWeightOfEachBPlacement) {
  // Group cycles: each weight once.
  for (int b = 1; b <= 7; ++b) EXPECT_EQ(TestWeightOfB(b, Group(7, 3, true)), b);
  // Individual: ceil(b / (k * C)).
  const PlanInputs aba = Individual(3, 2, true, true);
  // ABA with C=2 places each weight twice as B, so placement b is weight ceil(b/2).
  const std::vector<int> abaWeights = {1, 1, 2, 2, 3, 3};
  for (int b = 1; b <= 6; ++b) EXPECT_EQ(TestWeightOfB(b, aba), abaWeights[b - 1]) << b;
  const PlanInputs abba = Individual(2, 2, false, false);
  // ABBA with C=2 gives four B placements per weight.
  for (int b = 1; b <= 8; ++b) EXPECT_EQ(TestWeightOfB(b, abba), b <= 4 ? 1 : 2) << b;
}

// The same rule from the parameters captured at Start, as the prompts and
// the results rows ask it: the placement after bCount recorded B readings.
TEST(Plan, TestWeightOfTheNextBFromTheCapturedParameters) {
  struct Case {
    bool group, aba;
    int cycles, bCount, weight;
  };
  const Case cases[] = {
      {true, false, 3, 0, 1},  {true, true, 1, 4, 5},   {false, true, 1, 0, 1},
      {false, true, 1, 1, 2},  {false, true, 3, 2, 1},  {false, true, 3, 3, 2},
      {false, false, 1, 1, 1}, {false, false, 1, 2, 2}, {false, false, 2, 7, 2},
      {false, false, 2, 8, 3},
  };
  // Placements are 1-based, so the next after bCount readings is bCount+1. For ABBA C2 with 8
  // readings, placement 9 gives ceil(9/4) = 3.
  for (const auto& c : cases) {
    SessionParameters p;
    p.GroupCycle = c.group;
    p.MethodABA = c.aba;
    p.CyclesToWeight = c.cycles;
    EXPECT_EQ(TestWeightOfB(c.bCount + 1, PlanInputsOf(p)), c.weight)
        << c.group << c.aba << c.cycles << " b=" << c.bCount;
  }
  // A group run of a single weight only ever places weight 1.
  SessionParameters one;
  one.GroupCycle = true;
  one.WeightCount = 1;
  // Placement 2 of a one-weight group still maps to weight 1.
  EXPECT_EQ(TestWeightOfB(2, PlanInputsOf(one)), 1);
}

TEST(Plan, CapturedParametersGiveTheScheme) {
  SessionParameters p;
  p.DetermineSKO = true;
  p.Depend = false;
  p.GroupCycle = false;
  p.LoadInCycle = 4;
  p.CyclesToWeight = 3;
  p.MethodABA = false;
  p.WeightCount = 12;
  const PlanInputs in = PlanInputsOf(p);
  EXPECT_TRUE(in.DetermineSKO);
  EXPECT_FALSE(in.Depend);
  EXPECT_FALSE(in.GroupCycle);
  EXPECT_EQ(in.LoadInCycle, 4);
  EXPECT_EQ(in.CyclesToWeight, 3);
  EXPECT_FALSE(in.MethodABA);
  EXPECT_EQ(in.WeightCount, 12);
  // ABBA with C=3: 2 * 3 = 6 B placements per weight.
  EXPECT_EQ(BPlacementsPerWeight(in), 6);
  // The plan built from them is the plan of the scheme: 8NC + 5 entries for
  // individual ABBA without interdependent cycles.
  EXPECT_EQ(PlanLength(in), 8 * 12 * 3 + 5);
}

}  // namespace
}  // namespace librato
