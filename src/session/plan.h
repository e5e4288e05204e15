#pragma once
// The weighing plan: the sequence of step codes of one run, laid out from the
// cycle scheme before the run starts.

#include <optional>

#include "session/session.h"

namespace librato {

class Trace;

struct PlanInputs {
  bool DetermineSKO = false;
  bool Depend = true;
  bool GroupCycle = true;
  int LoadInCycle = 1;
  int CyclesToWeight = 1;
  bool MethodABA = true;
  int WeightCount = 0;
};

// Builds the plan and writes its trace lines (the trace is emptied first and
// starts with the method's list index, 0 for ABA, 1 for ABBA). No plan when
// the weight count is below 1.
std::optional<Plan> BuildPlan(const PlanInputs& in, Trace& trace);

// The plan's length by the scheme's formulas.
int PlanLength(const PlanInputs& in);

// The scheme of a run as its parameters were captured at Start.
PlanInputs PlanInputsOf(const SessionParameters& params);

// B placements of one test weight in individual cycles: k x C, k = 1 for ABA
// and 2 for ABBA.
int BPlacementsPerWeight(const PlanInputs& in);

// The test weight (1-based) of the b-th B placement of a run (b from 1),
// which is also its row in the weight numbers grid: in group cycles each
// weight goes on once (a run of a single weight has only weight 1); in
// individual cycles each goes on k x C times in a row. The one rule for the
// prompts, the results rows and whoever checks them.
int TestWeightOfB(int b, const PlanInputs& in);

}  // namespace librato
