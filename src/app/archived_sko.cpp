#include "app/archived_sko.h"

#include <algorithm>

#include "archive/archive_store.h"
#include "archive/stored_results.h"
#include "link/clock.h"
#include "link/mass_text.h"
#include "results/results_calc.h"

namespace librato::app {

ArchivedSko LatestBalanceSko(archive::ArchiveStore& store, std::int64_t serial) {
  ArchivedSko out;
  std::vector<archive::RunSummary> runs;
  const archive::Status listed = store.listRuns(archive::RunFilter{}, runs);
  if (!listed.ok()) {
    out.text = "архив не читается: " + listed.detail;
    return out;
  }
  // Newest first; only finished determinations count.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (!it->determineSko || it->outcome != archive::Outcome::Finished) continue;
    archive::StoredRun run;
    if (!store.loadRun(it->id, run).ok() || run.balance.serial != serial) continue;
    const archive::StoredTable t = archive::TableOf(run);
    std::optional<double> s;
    try {
      s = RunBalanceSko(t.table, CalcOptionsOf(run.header.params), t.bCount);
    } catch (const ConversionError&) {
      continue;  // a table that does not read gives no value
    }
    if (!s) continue;
    out.sMg = *s * 1000;
    out.text = "определение СКО весов № " + std::to_string(serial) + " от " +
               ShortDateText(it->startedDay) + ", запись архива № " + std::to_string(it->id);
    return out;
  }
  out.text = "в архиве нет законченного определения СКО весов № " + std::to_string(serial);
  return out;
}

}  // namespace librato::app
