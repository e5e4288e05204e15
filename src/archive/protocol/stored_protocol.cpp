#include "archive/protocol/stored_protocol.h"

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
  in.balanceSko = RunBalanceSko(table.table, CalcOptionsOf(in.params), table.bCount);
  in.decimals = table.decimals >= 0 ? table.decimals : run.balance.decimals;
  in.reportPlaceMax = run.spans.placeMax;
  in.reportPlaceMin = run.spans.placeMin;
  in.reportRemoveMax = run.spans.removeMax;
  in.reportRemoveMin = run.spans.removeMin;
  in.today = ProtocolDayOf(run);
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
