#pragma once
// The step machine's rows and computations with the run archive's commits
// in between: each one writes the results table with the grid held, commits
// what it wrote, and only then lets the grid (and lblSKO) show it. So a row
// the operator has seen is on disk, whatever happens to the program next.
// Private to the window's sources.

#include "app/main_form.h"
#include "archive/archive_inputs.h"
#include "procedure/step_machine.h"

namespace librato::app {

// What the accepted reading's balance said of itself, when it is of a text
// family (empty otherwise), as the archive and the protocol keep it.
archive::BalanceSaid BalanceSaidOf(const AcceptedReading& a);

class TMainForm::Recording final : public RunResults {
 public:
  Recording(TMainForm& w, RunResults& inner) : w_(w), inner_(inner) {}

  void PrintToStrGridCur(const RunState& run, const SessionParameters& params,
                         double acceptedValue) override;
  void CalcMultiple(const RunState& run, const SessionParameters& params) override;
  void Calc(const RunState& run, const SessionParameters& params) override;

 private:
  // A computation between holding and releasing the grid, committed also
  // when it stops with a conversion error (which then goes on).
  void Compute(const RunState& run, const SessionParameters& params, bool multiple);

  TMainForm& w_;
  RunResults& inner_;
};

}  // namespace librato::app
