#include "archive/protocol/stored_protocol.h"

#include "archive/archive_inputs.h"
#include "archive/evaluation/stored_evaluation.h"
#include "results/results_calc.h"

namespace librato::archive {

ProtocolInputs ProtocolInputsOf(const StoredRun& run, const StoredTable& table,
                                const std::string& templatePath) {
  ProtocolInputs in;
  in.params = run.header.params;
  in.results = &table.table;
  in.bCount = table.bCount;
  in.balanceModel = run.balance.model;
  in.balanceSerial = run.balance.serial;
  in.decimals = table.decimals >= 0 ? table.decimals : run.balance.decimals;
  // A saved protocol was built from the texts the controls held then (they
  // may have been corrected after the run) and the balance the window
  // named: the latest saved protocol is the one given back.
  for (const Entry& e : run.entries) {
    if (e.kind != EntryKind::ProtocolSaved) continue;
    if (std::optional<SavedProtocolInputs> saved = SavedProtocolOf(e.inputs)) {
      in.params = saved->params;
      in.balanceModel = saved->balanceModel;
      in.balanceSerial = saved->balanceSerial;
      in.decimals = saved->decimals;
    }
  }
  in.balanceSko = RunBalanceSko(table.table, CalcOptionsOf(in.params), table.bCount);
  in.reportPlaceMax = run.spans.placeMax;
  in.reportPlaceMin = run.spans.placeMin;
  in.reportRemoveMax = run.spans.removeMax;
  in.reportRemoveMin = run.spans.removeMin;
  in.today = ProtocolDayOf(run);
  // The evaluation it printed, or the run's latest: computed from what the
  // archive keeps of it (verify says whether that matches what was stored).
  if (const Entry* e = ProtocolEvaluationOf(run))
    in.evaluation = RecomputeEvaluation(run, *e).result;
  in.templatePath = templatePath;
  return in;
}

DateTime ProtocolDayOf(const StoredRun& run) {
  DateTime day = run.header.started;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::End) day = e.at;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::ProtocolSaved) day = e.at;
  return day;
}

}  // namespace librato::archive
