/*
 * Gives every store a listAnnexes built on the public reads alone: it lists every run, loads each
 * one in turn and keeps its entries of the requested kind.
 */
#include "archive/archive_store.h"

namespace librato::archive {

Status ArchiveStore::listAnnexes(EntryKind kind, std::vector<RunAnnex>& out) {
  out.clear();
  std::vector<RunSummary> runs;
  Status st = listAll({}, runs);
  for (const RunSummary& s : runs) {
    // The first failure stops the walk and is returned, with `out` holding what was gathered
    // before it.
    if (!st.ok()) break;
    StoredRun run;
    st = loadRun(s.id, run);
    if (!st.ok()) break;
    for (Entry& e : run.entries)
      if (e.kind == kind) out.push_back({run.id, run.header.uuid, std::move(e)});
  }
  return st;
}

}  // namespace librato::archive
