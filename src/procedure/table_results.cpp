/*
 * Adapts the step machine's row and result calls to the results library. Each method copies the
 * fields it needs out of RunState and SessionParameters into the library's input structs, then
 * calls the free function of the same name on the shared results table. Masses are formatted with
 * the decimals the acquisition thread publishes, read afresh at every call.
 */
#include "procedure/table_results.h"

#include "link/acquisition.h"
#include "link/clock.h"
#include "link/mass_text.h"
#include "link/trace.h"
#include "results/results_calc.h"
#include "results/results_row.h"
#include "results/results_table.h"
#include "session/plan.h"

namespace librato {

namespace {

// Copies the four RunState fields CalcRun is given; any other CalcRun member keeps its default.
CalcRun CalcRunOf(const RunState& run) {
  CalcRun r;
  r.lAp = run.lAp;
  r.lastAWeight = run.lastAWeight;
  r.bCount = run.bCount;
  r.aCount = run.aCount;
  return r;
}

}  // namespace

TableResults::TableResults(ResultsTable& table, const AcquisitionShared& shared, Trace& trace,
                           Clock& clock, const PromptView& numbers, SkoLabelSink skoLabel)
    : table_(table),
      shared_(shared),
      trace_(trace),
      clock_(clock),
      numbers_(numbers),
      skoLabel_(std::move(skoLabel)) {}

void TableResults::PrintToStrGridCur(const RunState& run, const SessionParameters& params,
                                     double acceptedValue) {
  RowInputs in;
  in.readingCount = run.readingCount;
  in.aCount = run.aCount;
  in.bCount = run.bCount;
  in.rowLabel = run.rowLabel;
  in.rowNumber = run.rowNumber;
  in.acceptedValue = acceptedValue;
  // The row's time is the clock's at the moment of writing, not the time the reading was handed
  // over.
  in.timeText = LongTimeText(clock_.now());
  in.ReferenceNumber = params.ReferenceNumber;
  in.NumbersEntered = numbers_.numbersEntered();
  in.scheme = PlanInputsOf(params);
  in.weightNumber = [this](int w) { return numbers_.weightNumber(w); };
  librato::PrintToStrGridCur(table_, MassText(shared_.liveDecimals.load(), &trace_), trace_, in);
}

void TableResults::CalcMultiple(const RunState& run, const SessionParameters& params) {
  librato::CalcMultiple(table_, MassText(shared_.liveDecimals.load(), &trace_), trace_,
                        CalcOptionsOf(params), CalcRunOf(run));
}

void TableResults::Calc(const RunState& run, const SessionParameters& params) {
  SkoLabelUpdate update = librato::Calc(table_, MassText(shared_.liveDecimals.load(), &trace_),
                                        trace_, CalcOptionsOf(params), CalcRunOf(run));
  // The label is left untouched when no sink was given.
  if (skoLabel_) skoLabel_(update.visible, update.caption);
}

}  // namespace librato
