// The annexes of one kind over the whole archive, in two statements.
#include "archive/sqlite_detail.h"

namespace librato::archive::detail {

Status SqliteStore::listAnnexes(EntryKind kind, std::vector<RunAnnex>& out) {
  out.clear();
  // One read transaction (unless a batch or a snapshot holds one): the
  // entries and their pairs as of one moment.
  struct Snapshot {
    sqlite3* db;
    bool open;
    ~Snapshot() {
      if (open) Exec(db, "COMMIT");
    }
  } snapshot{db_, !inBatch_ && !inSnapshot_ && Exec(db_, "BEGIN") == SQLITE_OK};
  Status st;
  {
    auto s = stmt(
        "SELECT e.run_id, r.uuid, e.seq, e.at, e.at_day, e.path, e.sha256 FROM events e "
        "JOIN runs r ON r.id = e.run_id WHERE e.kind = ? ORDER BY e.run_id, e.seq",
        st);
    if (!s) return st;
    s->bind(1, EntryKindWord(kind));
    int rc;
    while ((rc = s->step()) == SQLITE_ROW) {
      RunAnnex a;
      a.run = s->i64(0);
      a.uuid = s->text(1);
      a.entry.kind = kind;
      a.entry.seq = s->i64(2);
      a.entry.atIso = s->text(3);
      a.entry.at = s->f64(4);
      a.entry.path = s->text(5);
      a.entry.sha256 = s->text(6);
      out.push_back(std::move(a));
    }
    if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "listing the archive's annexes");
  }
  auto s = stmt(
      "SELECT i.run_id, i.seq, i.name, i.value FROM event_inputs i JOIN events e "
      "ON e.run_id = i.run_id AND e.seq = i.seq WHERE e.kind = ? ORDER BY i.run_id, i.seq, i.ord",
      st);
  if (!s) return st;
  s->bind(1, EntryKindWord(kind));
  std::size_t at = 0;
  int rc;
  while ((rc = s->step()) == SQLITE_ROW) {
    const RunId run = s->i64(0);
    const std::int64_t seq = s->i64(1);
    // Both lists are in the same order.
    while (at < out.size() &&
           (out[at].run < run || (out[at].run == run && out[at].entry.seq < seq)))
      ++at;
    if (at < out.size() && out[at].run == run && out[at].entry.seq == seq)
      out[at].entry.inputs.emplace_back(s->text(2), s->text(3));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading the archive's annexes");
  return Status::Ok();
}

}  // namespace librato::archive::detail
