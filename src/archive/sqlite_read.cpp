// Reading: the list, the newest run, a whole run back.
#include "archive/sqlite_detail.h"

#include <algorithm>
#include <climits>

#include "archive/archive_inputs.h"

namespace librato::archive::detail {

// The columns loadSummary reads by position, 0 to 15; every statement that feeds it must start
// with them in this order.
constexpr const char* kSummaryColumns =
    "id, started, started_day, ended, outcome, protocol_number, customer, reference_number, "
    "nominal, weight_count, scheme, determine_sko, readings, uuid, simulated, workstation";
// The first column after the summary's. summaries reads the evaluated mark here and the exported
// positions one further on. loadRun reads its own columns from here on.
constexpr int kSummaryColumnCount = 16;

// A NULL outcome marks a run with no end. An outcome word OutcomeOfWord does not know also reads
// as Open. The result is always Ok.
Status SqliteStore::loadSummary(Stmt& s, RunSummary& r) {
  r.id = s.i64(0);
  r.started = s.text(1);
  r.startedDay = s.f64(2);
  r.ended = s.text(3);
  r.outcome = s.isNull(4) ? Outcome::Open : OutcomeOfWord(s.text(4)).value_or(Outcome::Open);
  r.protocolNumber = s.text(5);
  r.customer = s.text(6);
  r.referenceNumber = s.text(7);
  r.nominal = s.text(8);
  r.weightCount = s.i32(9);
  r.scheme = s.text(10);
  r.determineSko = s.i64(11) != 0;
  r.readings = s.i32(12);
  r.uuid = s.text(13);
  r.simulated = s.i64(14) != 0;
  r.workstation = s.text(15);
  return Status::Ok();
}

namespace {

// ?1 is the folded search text, and an empty one matches every run. A day bound left unbound is
// NULL and drops out. ?3 is exclusive.
constexpr const char* kFilterWhere =
    "(?1 = '' OR instr(search, ?1) > 0) AND (?2 IS NULL OR started_day >= ?2)"
    " AND (?3 IS NULL OR started_day < ?3)";

// A listed run's summary and whether it was evaluated and exported: that
// costs a look at its few events (readings and computations are kept apart
// from them).
std::string HasEvent(EntryKind kind) {
  // The kind's word is set into the SQL text, not bound, which gives one 0 or 1 column per listed
  // run.
  return std::string(", EXISTS (SELECT 1 FROM events e WHERE e.run_id = runs.id AND e.kind = '") +
         EntryKindWord(kind) + "')";
}
// Whether the run was exported, and which of its weights: the positions its
// exports name, one subquery that is NULL for a run never exported ("?" for
// an export written before it named them). One look per run: the list of a
// large archive pays little for its marks.
std::string ExportedPositions() {
  // The LEFT JOIN keeps an export that has no positions input, as '?'. group_concat over no rows
  // is NULL, so only a run with no export at all gets NULL. Two exports naming "1,2" and "2,3"
  // give "1,2,2,3".
  return std::string(", (SELECT group_concat(coalesce(i.value, '?'), ',') FROM events e ") +
         "LEFT JOIN event_inputs i ON i.run_id = e.run_id AND i.seq = e.seq AND i.name = '" +
         kExportedPositionsName + "' WHERE e.run_id = runs.id AND e.kind = '" +
         EntryKindWord(EntryKind::Exported) + "')";
}
// The sixteen summary columns, then the evaluated mark and the exported positions, in the order
// summaries reads them.
std::string ListedColumns() {
  return std::string(kSummaryColumns) + HasEvent(EntryKind::Evaluation) + ExportedPositions();
}

void BindFilter(Stmt& s, const RunFilter& filter) {
  // instr compares exactly, and the stored search text is folded to lower case, so the query is
  // folded the same way.
  s.bind(1, FoldCase(filter.text));
  // Left unbound, ?2 is NULL: stmt() clears a kept statement's bindings before handing it out, so
  // a bound from an earlier call does not linger.
  if (filter.fromDay) s.bind(2, *filter.fromDay);
  // Plus one, so the whole last day is in: toDay 45000 binds 45001, and a run at started_day
  // 45000.6 is listed.
  if (filter.toDay) s.bind(3, *filter.toDay + 1);
}

}  // namespace

Status SqliteStore::listRuns(const RunFilter& filter, const RunPage& page,
                             std::vector<RunSummary>& out) {
  // By id, from a given id on: a page costs its own rows, wherever it is.
  // The bound on the id stands alone in its statement: joined to an "is
  // null" by OR it would keep the planner from the id's range, and every
  // page would scan the runs from the first one on.
  static const std::string select =
      "SELECT " + ListedColumns() + " FROM runs WHERE " + kFilterWhere;
  // Kept static: stmts_ finds a prepared statement by the address of its text, so each of these
  // texts must keep one address across calls.
  static const std::string oldest = select + " ORDER BY id LIMIT ?5";
  static const std::string oldestFrom = select + " AND id > ?4 ORDER BY id LIMIT ?5";
  static const std::string newest = select + " ORDER BY id DESC LIMIT ?5";
  static const std::string newestFrom = select + " AND id < ?4 ORDER BY id DESC LIMIT ?5";
  // With a starting id, the page begins past it: newest first from 120 with limit 50 lists ids
  // below 120, highest first, at most 50 rows.
  const std::string& sql =
      page.newestFirst ? (page.from ? newestFrom : newest) : (page.from ? oldestFrom : oldest);
  Status st;
  auto s = stmt(sql.c_str(), st);
  if (!s) return st;
  BindFilter(*s, filter);
  if (page.from) s->bind(4, *page.from);
  // A limit of zero or less binds -1, which SQLite reads as no limit.
  s->bind(5, page.limit > 0 ? static_cast<std::int64_t>(page.limit) : std::int64_t{-1});
  return summaries(*s, out, "listing the runs");
}

// out is cleared first; on a failing step it keeps the rows read before it.
Status SqliteStore::summaries(Stmt& s, std::vector<RunSummary>& out, const char* what) {
  out.clear();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    RunSummary r;
    loadSummary(s, r);
    r.evaluated = s.i64(kSummaryColumnCount) != 0;
    // Any export makes this column non-NULL, even one whose positions are all '?'.
    r.exported = !s.isNull(kSummaryColumnCount + 1);
    const std::string named = s.text(kSummaryColumnCount + 1);
    // Weights are counted only when every export named its positions; otherwise exportedWeights
    // keeps its default. Sorted and made unique, positions 1,2,2,3 count 3.
    if (r.exported && named.find('?') == std::string::npos) {
      std::vector<int> positions = PositionsOf(named);
      std::sort(positions.begin(), positions.end());
      r.exportedWeights =
          static_cast<int>(std::unique(positions.begin(), positions.end()) - positions.begin());
    }
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, what);
  return Status::Ok();
}

// Uses the same filter and bindings as listRuns, so the count is that of the list without pages.
Status SqliteStore::countRuns(const RunFilter& filter, std::int64_t& count) {
  static const std::string sql = std::string("SELECT count(*) FROM runs WHERE ") + kFilterWhere;
  Status st;
  auto s = stmt(sql.c_str(), st);
  if (!s) return st;
  BindFilter(*s, filter);
  const int rc = s->step();
  if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "counting the runs");
  count = s->i64(0);
  return Status::Ok();
}

// A NULL outcome is a run with no end recorded; loadSummary reports it as Open.
Status SqliteStore::openRuns(std::vector<RunSummary>& out) {
  static const std::string sql =
      "SELECT " + ListedColumns() + " FROM runs WHERE outcome IS NULL ORDER BY id";
  Status st;
  auto s = stmt(sql.c_str(), st);
  if (!s) return st;
  return summaries(*s, out, "finding the runs that never ended");
}

Status SqliteStore::findRun(const std::string& uuid, RunId& id) {
  Status st;
  auto s = stmt("SELECT id FROM runs WHERE uuid = ?", st);
  if (!s) return st;
  s->bind(1, uuid);
  const int rc = s->step();
  // No row at all means the uuid is in no run. Only the first row's id is read.
  if (rc == SQLITE_DONE) return Status::Error(Code::NotFound, "no run " + uuid + " in the archive");
  if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "finding a run");
  id = s->i64(0);
  return Status::Ok();
}

Status SqliteStore::loadLedger(std::vector<LedgerRecord>& out) {
  Status st;
  auto s = stmt(
      "SELECT seq, kind, run_id, run_uuid, run_seq, run_hash, at, hash FROM ledger ORDER BY seq",
      st);
  if (!s) return st;
  out.clear();
  int rc;
  while ((rc = s->step()) == SQLITE_ROW) {
    LedgerRecord r;
    r.seq = s->i64(0);
    const std::string kind = s->text(1);
    // An unknown kind reads as neither, so the ledger's hash shows the edit.
    r.kind = kind == "start" ? LedgerKind::Start
                             : (kind == "head" ? LedgerKind::Head : static_cast<LedgerKind>(0));
    r.run = s->i64(2);
    r.uuid = s->text(3);
    r.runSeq = s->i64(4);
    // A NULL blob, or one of another length, leaves the hash value-initialized, as Stmt::hash
    // does.
    r.runHash = s->hash(5);
    r.atIso = s->text(6);
    r.hash = s->hash(7);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading the ledger");
  return Status::Ok();
}

Status SqliteStore::beginSnapshot() {
  // A second call inside an open snapshot keeps the first call's moment.
  if (inSnapshot_) return Status::Ok();
  // A batch already holds a transaction, and SQLite refuses a BEGIN inside one.
  if (inBatch_) return Status::Error(Code::Failed, "a snapshot cannot be taken inside a batch");
  int rc = Exec(db_, "BEGIN");
  // A deferred transaction takes its snapshot at its first read: that read
  // is made here, so the moment is the call's, not that of a later read.
  if (rc == SQLITE_OK) rc = Exec(db_, "SELECT count(*) FROM sqlite_master");
  if (rc != SQLITE_OK) {
    Status st = ErrorOf(db_, rc, "reading the archive as of one moment");
    // Rolled back so that a failed start leaves no transaction open on the connection.
    Exec(db_, "ROLLBACK");
    return st;
  }
  inSnapshot_ = true;
  return Status::Ok();
}

Status SqliteStore::endSnapshot() {
  if (!inSnapshot_) return Status::Ok();
  // Cleared first: either the COMMIT or the ROLLBACK below ends the transaction.
  inSnapshot_ = false;
  const int rc = Exec(db_, "COMMIT");
  if (rc == SQLITE_OK) return Status::Ok();
  Status st = ErrorOf(db_, rc, "ending a read of the archive");
  Exec(db_, "ROLLBACK");
  return st;
}

Status SqliteStore::lastRun(std::optional<RunId>& id) {
  Status st;
  auto s = stmt("SELECT max(id) FROM runs", st);
  if (!s) return st;
  const int rc = s->step();
  // max over no rows still yields one row, holding NULL, so an empty archive gives Ok with id
  // empty.
  if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "finding the last run");
  id.reset();
  if (!s->isNull(0)) id = s->i64(0);
  return Status::Ok();
}

Status SqliteStore::loadRun(RunId run, StoredRun& out) {
  // Reset first, so a failure part way leaves only what was read before it.
  out = StoredRun{};
  // One read transaction, ended after every statement below is reset: the
  // run as it stood at one moment, while another connection appends to it.
  struct Snapshot {
    sqlite3* db;
    // False inside a batch, whose transaction already gives one view. Inside beginSnapshot's
    // transaction the BEGIN fails, and the reads fall in that snapshot instead.
    bool open;
    // Declared before every Use below, so it is destroyed after them: each statement is reset
    // before the COMMIT.
    ~Snapshot() {
      if (open) Exec(db, "COMMIT");
    }
  } snapshot{db_, !inBatch_ && Exec(db_, "BEGIN") == SQLITE_OK};
  Status st;
  // The summary columns come first, so loadSummary reads 0 to 15. The run's own columns follow,
  // from program_version at 16 to header_format at 32.
  static const std::string runSql =
      std::string("SELECT ") + kSummaryColumns +
      ", program_version, plan, balance_protocol, balance_model, balance_serial, "
      "balance_capacity, balance_decimals, place_max, place_min, remove_max, remove_min, "
      "sko_caption, sko_visible, header_hash, head_seq, head_hash, header_format "
      "FROM runs WHERE id = ?";
  auto s = stmt(runSql.c_str(), st);
  if (!s) return st;
  s->bind(1, run);
  int rc = s->step();
  // No row: the id names no run.
  if (rc == SQLITE_DONE)
    return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " in the archive");
  if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "reading a run");
  out.id = run;
  loadSummary(*s, out.summary);
  out.header.programVersion = s->text(16);
  out.header.plan = PlanOf(s->text(17));
  // The header's start is the summary's, as the day number and its text form.
  out.header.started = out.summary.startedDay;
  out.header.startedIso = out.summary.started;
  out.balance.protocol = s->i32(18);
  out.balance.model = s->text(19);
  out.balance.serial = s->i64(20);
  out.balance.capacity = s->i32(21);
  out.balance.decimals = s->i32(22);
  // In the selected order: place_max, place_min, remove_max, remove_min.
  out.spans = {s->f64(23), s->f64(24), s->f64(25), s->f64(26)};
  out.skoCaption = s->text(27);
  out.skoVisible = s->i64(28) != 0;
  out.headerHash = s->hash(29);
  out.headSeq = s->i64(30);
  out.headHash = s->hash(31);
  out.header.format = s->i32(32);
  out.header.workstation = out.summary.workstation;
  out.header.uuid = out.summary.uuid;
  out.header.simulated = out.summary.simulated;

  // The inputs come back in their stored order, ord.
  auto in = stmt("SELECT name, value FROM run_inputs WHERE run_id = ? ORDER BY ord", st);
  if (!in) return st;
  in->bind(1, run);
  while ((rc = in->step()) == SQLITE_ROW) out.header.inputs.emplace_back(in->text(0), in->text(1));
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's inputs");
  // Built only once every input row is in.
  out.header.params = ParamsOf(out.header.inputs);

  auto w = stmt("SELECT number FROM run_weights WHERE run_id = ? ORDER BY weight", st);
  if (!w) return st;
  w->bind(1, run);
  while ((rc = w->step()) == SQLITE_ROW) out.header.weightNumbers.push_back(w->text(0));
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's weight numbers");

  // Each table in order of seq, merged at the end: an entry is moved once.
  std::vector<Entry> readings, computations, events;
  auto r = stmt(
      "SELECT seq, at, at_day, row, value, decimals, stable, invalid, a_count, b_count, label, "
      "number, c0, c1, c2, c3, c4, c5, c6, c7, c8, hash FROM readings WHERE run_id = ? "
      "ORDER BY seq",
      st);
  if (!r) return st;
  r->bind(1, run);
  while ((rc = r->step()) == SQLITE_ROW) {
    Entry e;
    e.kind = EntryKind::Reading;
    e.seq = r->i64(0);
    e.atIso = r->text(1);
    e.at = r->f64(2);
    ReadingRecord& x = e.reading;
    // A reading's handover time is its entry's at_day.
    x.handover = e.at;
    x.row = r->i32(3);
    x.value = r->f64(4);
    x.decimals = r->i32(5);
    x.stable = r->i64(6) != 0;
    x.invalid = r->i64(7) != 0;
    x.aCount = r->i32(8);
    x.bCount = r->i32(9);
    x.label = r->text(10);
    x.number = r->i32(11);
    // Cells c0 to c8 sit at columns 12 to 20; the hash follows at 21.
    for (int c = 0; c < 9; ++c) x.cells[static_cast<std::size_t>(c)] = r->text(12 + c);
    e.hash = r->hash(21);
    readings.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's readings");

  auto c = stmt(
      "SELECT seq, at, at_day, kind, decimals, l_ap, last_a_weight, a_count, b_count, "
      "sko_visible, sko_caption, error, hash FROM computations WHERE run_id = ? ORDER BY seq",
      st);
  if (!c) return st;
  c->bind(1, run);
  // Maps seq to the computation's index, so the cell changes read below in their own statement
  // find their computation.
  std::map<std::int64_t, std::size_t> computationAt;
  while ((rc = c->step()) == SQLITE_ROW) {
    Entry e;
    e.kind = EntryKind::Computation;
    e.seq = c->i64(0);
    e.atIso = c->text(1);
    e.at = c->f64(2);
    ComputationRecord& x = e.computation;
    // Any kind text other than "CalcMultiple" reads as Calc.
    x.kind = c->text(3) == "CalcMultiple" ? ComputationKind::CalcMultiple : ComputationKind::Calc;
    x.decimals = c->i32(4);
    x.lAp = c->i32(5);
    x.lastAWeight = c->f64(6);
    x.aCount = c->i32(7);
    x.bCount = c->i32(8);
    x.skoVisible = c->i64(9) != 0;
    x.skoCaption = c->text(10);
    x.error = c->text(11);
    e.hash = c->hash(12);
    computationAt[e.seq] = computations.size();
    computations.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's computations");

  auto ch =
      stmt("SELECT seq, row, col, text FROM cell_changes WHERE run_id = ? ORDER BY seq, ord", st);
  if (!ch) return st;
  ch->bind(1, run);
  while ((rc = ch->step()) == SQLITE_ROW) {
    auto it = computationAt.find(ch->i64(0));
    // A change whose computation is gone: kept nowhere, so the chain shows the gap.
    if (it == computationAt.end()) continue;
    // The change is filled column first, then row, then text.
    computations[it->second].computation.changed.push_back({ch->i32(2), ch->i32(1), ch->text(3)});
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's changed cells");

  auto ev = stmt(
      "SELECT seq, at, at_day, kind, path, sha256, outcome, balance_protocol, balance_model, "
      "balance_serial, balance_capacity, balance_decimals, place_max, place_min, remove_max, "
      "remove_min, hash, marked, count, note FROM events WHERE run_id = ? ORDER BY seq",
      st);
  if (!ev) return st;
  ev->bind(1, run);
  // Maps seq to the event's index, for the inputs read below.
  std::map<std::int64_t, std::size_t> eventAt;
  while ((rc = ev->step()) == SQLITE_ROW) {
    Entry e;
    e.seq = ev->i64(0);
    e.atIso = ev->text(1);
    e.at = ev->f64(2);
    const std::string kind = ev->text(3);
    bool known = false;
    // The word is compared with each listed event kind; a word matching none leaves known false.
    for (EntryKind k :
         {EntryKind::Balance, EntryKind::Spans, EntryKind::ProtocolSaved, EntryKind::Printed,
          EntryKind::TableCleared, EntryKind::End, EntryKind::Gap, EntryKind::Evaluation,
          EntryKind::RegisterData, EntryKind::Exported, EntryKind::RegisterAnswer})
      if (kind == EntryKindWord(k)) {
        e.kind = k;
        known = true;
      }
    if (!known) e.kind = static_cast<EntryKind>(0);  // shows as a broken chain
    e.path = ev->text(4);
    e.sha256 = ev->text(5);
    // An empty or unknown outcome word reads as Open.
    e.outcome = OutcomeOfWord(ev->text(6)).value_or(Outcome::Open);
    // Only the kind's own fields: the others keep their defaults, as in an
    // entry read back from its hashed bytes.
    if (e.kind == EntryKind::Balance)
      e.balance = {ev->i32(7), ev->text(8), ev->i64(9), ev->i32(10), ev->i32(11)};
    if (e.kind == EntryKind::Spans) e.spans = {ev->f64(12), ev->f64(13), ev->f64(14), ev->f64(15)};
    e.hash = ev->hash(16);
    e.marked = ev->text(17);
    // marked, count and note are taken for every kind.
    e.count = ev->i64(18);
    e.note = ev->text(19);
    eventAt[e.seq] = events.size();
    events.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's events");

  auto ei =
      stmt("SELECT seq, name, value FROM event_inputs WHERE run_id = ? ORDER BY seq, ord", st);
  if (!ei) return st;
  ei->bind(1, run);
  while ((rc = ei->step()) == SQLITE_ROW) {
    auto it = eventAt.find(ei->i64(0));
    if (it == eventAt.end()) continue;  // its event is gone: the chain shows that
    events[it->second].inputs.emplace_back(ei->text(1), ei->text(2));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading what a saved protocol was built from");

  std::vector<Entry>& entries = out.entries;
  entries.reserve(readings.size() + computations.size() + events.size());
  // Each list is ascending in seq, so taking the smallest head each time gives one list in seq
  // order. Readings 1 and 4, computation 2 and events 3 and 5 give 1, 2, 3, 4, 5.
  std::size_t i = 0, j = 0, k = 0;
  // Stands for an exhausted list, so that list loses every comparison to a list with entries left.
  constexpr std::int64_t kEnd = INT64_MAX;
  while (i < readings.size() || j < computations.size() || k < events.size()) {
    const std::int64_t sr = i < readings.size() ? readings[i].seq : kEnd;
    const std::int64_t sc = j < computations.size() ? computations[j].seq : kEnd;
    const std::int64_t se = k < events.size() ? events[k].seq : kEnd;
    // On equal seqs a reading goes first, then a computation, then an event.
    if (sr <= sc && sr <= se)
      entries.push_back(std::move(readings[i++]));
    else if (sc <= se)
      entries.push_back(std::move(computations[j++]));
    else
      entries.push_back(std::move(events[k++]));
  }
  return Status::Ok();
}

}  // namespace librato::archive::detail
