/*
 * Lays out a run's plan of step codes: four opening steps, then each A or B placement followed by
 * WaitForClear, then Finish. Length64 gives, in 64 bits, the exact size the loops produce for
 * every scheme BuildPlan accepts. BuildPlan therefore checks that this size fits an int before it
 * reserves and builds, and PlanLength reports 0 when it does not. TestWeightOfB maps B placements
 * to weights by the per-weight count the individual loop uses.
 */
#include "session/plan.h"

#include <climits>
#include <cstdint>
#include <string>

#include "link/trace.h"

namespace librato {

namespace {

constexpr std::int64_t kUnbuildable = -1;

// Rounds up for positive b: Ceil(5, 2) = 3.
std::int64_t Ceil(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Length in 64 bits so that a huge typed weight count cannot wrap;
// kUnbuildable when the scheme's divisor is not positive.
std::int64_t Length64(const PlanInputs& in) {
  const std::int64_t n = in.WeightCount;
  if (in.GroupCycle) {
    if (in.LoadInCycle < 1) return kUnbuildable;
    const std::int64_t g = n > 0 ? Ceil(n, in.LoadInCycle) : 0;
    // Group, n = 5, LoadInCycle 2, Depend: g = 3, 10 + 6 + 7 = 23, that is the four opening steps,
    // three groups of six and Finish.
    return in.Depend ? 2 * n + 2 * g + 7 : 2 * n + 4 * g + 5;
  }
  const std::int64_t c = in.CyclesToWeight;
  const std::int64_t k = in.MethodABA ? 1 : 2;
  return in.Depend ? 2 * k * n * c + 2 * n * c + 7 : 2 * k * n * c + 4 * n * c + 5;
}

void Put(Plan& plan, ProcedureStep a, ProcedureStep b) {
  plan.push_back(a);
  plan.push_back(b);
}

}  // namespace

int PlanLength(const PlanInputs& in) {
  const std::int64_t len = Length64(in);
  // A scheme with no positive LoadInCycle or a length over INT_MAX gives 0.
  if (len < 0 || len > INT_MAX) return 0;
  return static_cast<int>(len);
}

PlanInputs PlanInputsOf(const SessionParameters& p) {
  PlanInputs in;
  in.DetermineSKO = p.DetermineSKO;
  in.Depend = p.Depend;
  in.GroupCycle = p.GroupCycle;
  in.LoadInCycle = p.LoadInCycle;
  in.CyclesToWeight = p.CyclesToWeight;
  in.MethodABA = p.MethodABA;
  in.WeightCount = p.WeightCount;
  return in;
}

int BPlacementsPerWeight(const PlanInputs& in) {
  return (in.MethodABA ? 1 : 2) * in.CyclesToWeight;
}

int TestWeightOfB(int b, const PlanInputs& in) {
  if (in.GroupCycle) return in.WeightCount == 1 ? 1 : b;
  const int per = BPlacementsPerWeight(in);
  // A count below 1 is returned as it stands; ABBA with C = 2 sends b = 5 to weight 2.
  if (per < 1 || b < 1) return b;
  return static_cast<int>(Ceil(b, per));
}

std::optional<Plan> BuildPlan(const PlanInputs& in, Trace& trace) {
  using S = ProcedureStep;
  trace.clear();
  // This line is written before any check, so a rejected scheme still leaves it as the only trace
  // line.
  if (in.MethodABA)
    trace.add("0");
  else
    trace.add("1");

  // No weight to test (or a scheme without cycles) has no placements; with
  // interdependent cycles the formulas would even leave entries unset.
  if (in.WeightCount < 1) return std::nullopt;
  if (!in.GroupCycle && in.CyclesToWeight < 1) return std::nullopt;
  const std::int64_t len64 = Length64(in);
  if (len64 < 0 || len64 > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(len64);
  const int n = in.WeightCount;

  Plan plan{S::WaitForReading, S::ReadInitWeight, S::WaitForTare, S::WaitForClear};
  plan.reserve(static_cast<std::size_t>(length));

  if (in.GroupCycle) {
    const int l = in.LoadInCycle;
    const int g = static_cast<int>(Ceil(n, l));
    trace.add("Weights: ", n);
    trace.add("LoadInCycle: ", l);
    trace.add("Steps: ", length);
    trace.add("Cycles: ", g);
    for (int j = 0; j < g; ++j) {
      Put(plan, S::WaitForA, S::WaitForClear);
      // The last group takes the remainder: n = 5, l = 2 gives loads 2, 2, 1.
      const int loads = j < g - 1 ? l : n - (g - 1) * l;
      for (int i = 0; i < loads; ++i) Put(plan, S::WaitForB, S::WaitForClear);
      // With Depend the closing A of a group is the opening A of the next, so only the last group
      // gets one of its own.
      if (!in.Depend || j == g - 1) Put(plan, S::WaitForA, S::WaitForClear);
    }
  } else {
    const int c = in.CyclesToWeight;
    trace.add("Steps: ", length);
    trace.add("Weights: ", n);
    for (int w = 1; w <= n; ++w) {
      for (int cy = 1; cy <= c; ++cy) {
        Put(plan, S::WaitForA, S::WaitForClear);
        Put(plan, S::WaitForB, S::WaitForClear);
        if (!in.MethodABA) Put(plan, S::WaitForB, S::WaitForClear);
        if (!in.Depend || (w == n && cy == c)) Put(plan, S::WaitForA, S::WaitForClear);
      }
    }
  }
  plan.push_back(S::Finish);

  std::string steps;
  steps.reserve(2 * plan.size());
  for (ProcedureStep s : plan) {
    steps += ' ';
    steps += static_cast<char>('0' + static_cast<int>(s));
  }
  trace.add("Algo: ", steps);
  return plan;
}

}  // namespace librato
