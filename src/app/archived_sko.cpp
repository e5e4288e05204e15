#include "app/archived_sko.h"

#include "archive/archive_store.h"
#include "archive/stored_results.h"
#include "evaluation/test_weights.h"
#include "link/clock.h"
#include "link/mass_text.h"
#include "results/results_calc.h"

namespace librato::app {

ArchivedSko LatestBalanceSko(archive::ArchiveStore& store, std::int64_t serial) {
  ArchivedSko out;
  // Newest first, a page at a time: the latest determination is usually
  // near the top of a long archive.
  archive::RunPage page;
  page.newestFirst = true;
  page.limit = 200;
  for (;;) {
    std::vector<archive::RunSummary> runs;
    const archive::Status listed = store.listRuns(archive::RunFilter{}, page, runs);
    if (!listed.ok()) {
      out.text = "архив не читается: " + listed.detail;
      return out;
    }
    // Only finished determinations count.
    for (const archive::RunSummary& r : runs) {
      if (!r.determineSko || r.outcome != archive::Outcome::Finished) continue;
      archive::StoredRun run;
      if (!store.loadRun(r.id, run).ok() || run.balance.serial != serial) continue;
      const archive::StoredTable t = archive::TableOf(run);
      const evaluation::PooledSko s =
          evaluation::PooledBalanceSko(t.table, CalcOptionsOf(run.header.params));
      const std::string what = "определение СКО весов № " + std::to_string(serial) + " от " +
                               ShortDateText(r.startedDay) + " (запись архива № " +
                               std::to_string(r.id) + ")";
      // The latest determination is the balance as it is now: when it
      // gives no s, an older one is not taken in its place.
      if (!s.sGrams) {
        out.text = what + ": " + s.whyNoneRu;
        return out;
      }
      out.sMg = *s.sGrams * 1000;
      out.dof = s.dof;
      out.text = what + ", " +
                 (s.oneSeries ? "СКО ряда из " + std::to_string(s.differences) + " разностей"
                              : "СКО разностей внутри " + std::to_string(s.groups) + " групп");
      return out;
    }
    if (static_cast<int>(runs.size()) < page.limit) break;
    page.from = runs.back().id;
  }
  out.text = "в архиве нет законченного определения СКО весов № " + std::to_string(serial);
  return out;
}

}  // namespace librato::app
