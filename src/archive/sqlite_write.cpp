// Writing: a run's start, its entries, the head of its chain, the ledger,
// batches.
#include <sys/stat.h>

#include "archive/archive_chain.h"
#include "archive/sqlite_detail.h"

namespace librato::archive::detail {

// Extends one hash chain across the whole archive. It reads the newest ledger row, numbers the new
// record one past it and hashes the record together with that row's hash, so altering or removing
// a row breaks every hash after it. Both callers run it inside the body of write(), so the read
// and the insert share one transaction and no other writer can append between them. On an empty
// ledger the record gets seq 1 and a default-constructed previous hash.
Status AppendLedger(sqlite3* db, LedgerRecord r) {
  Stmt last, insert;
  int rc = last.prepare(db, "SELECT seq, hash FROM ledger ORDER BY seq DESC LIMIT 1");
  if (rc != SQLITE_OK) return ErrorOf(db, rc, "reading the ledger");
  Hash previous{};
  std::int64_t seq = 0;
  rc = last.step();
  if (rc == SQLITE_ROW) {
    seq = last.i64(0);
    previous = last.hash(1);
  } else if (rc != SQLITE_DONE) {
    return ErrorOf(db, rc, "reading the ledger");
  }
  // The read statement is finished before the insert runs on the same connection.
  last.reset();
  // Example: if the newest row has seq 41, this record becomes 42. seq is assigned before r is
  // handed to LedgerHash.
  r.seq = seq + 1;
  r.hash = LedgerHash(previous, r);
  rc = insert.prepare(db,
                      "INSERT INTO ledger (seq, kind, run_id, run_uuid, run_seq, run_hash, at, "
                      "hash) VALUES (?,?,?,?,?,?,?,?)");
  if (rc != SQLITE_OK) return ErrorOf(db, rc, "writing the ledger");
  insert.bind(1, r.seq);
  // Only two words are stored: any kind other than Start is written as "head".
  insert.bind(2, r.kind == LedgerKind::Start ? "start" : "head");
  insert.bind(3, r.run);
  insert.bind(4, r.uuid);
  insert.bind(5, r.runSeq);
  insert.bind(6, r.runHash);
  insert.bind(7, r.atIso);
  insert.bind(8, r.hash);
  rc = insert.step();
  if (rc != SQLITE_DONE) return ErrorOf(db, rc, "writing the ledger");
  return Status::Ok();
}

// Compares the device and inode now found at file_.path with those kept in file_. It reports Moved
// when stat fails, for example because the file was deleted. It also reports Moved when another
// file now sits at that path, for example after a rename or a replacement. This stops a commit
// from landing in a database that is no longer reachable under its name.
Status SqliteStore::stillThere(const std::string& what) const {
  struct stat now {};
  if (::stat(file_.path.c_str(), &now) != 0 ||
      static_cast<std::uint64_t>(now.st_dev) != file_.device ||
      static_cast<std::uint64_t>(now.st_ino) != file_.inode)
    return Status::Error(Code::Moved, what + ": the archive " + file_.path +
                                          " was moved or replaced while the program had it open");
  return Status::Ok();
}

// Runs body as one all-or-nothing unit. Outside a batch it opens BEGIN IMMEDIATE, which takes the
// write lock before body reads anything. Inside a batch it opens a savepoint named entry instead,
// so a failing body undoes only its own changes and the batch's earlier work stays pending. If
// body or the commit fails, the changes are rolled back and the first error is returned.
Status SqliteStore::write(const std::string& what, const std::function<Status()>& body) {
  // Refused before any transaction is opened.
  if (!file_.writable || file_.original)
    return Status::Error(Code::ReadOnly, what + ": the archive is open read-only");
  // Checked only when a fresh transaction is opened. It is never checked for an in-memory archive,
  // which has no file to stat.
  if (!inBatch_ && !file_.memory)
    if (Status st = stillThere(what); !st.ok()) return st;
  int rc = Exec(db_, inBatch_ ? "SAVEPOINT entry" : "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return ErrorOf(db_, rc, what);
  Status st = body();
  if (st.ok()) {
    rc = Exec(db_, inBatch_ ? "RELEASE entry" : "COMMIT");
    if (rc == SQLITE_OK) return st;
    // A failed COMMIT or RELEASE replaces the body's success with that error, and the rollback
    // below still runs.
    st = ErrorOf(db_, rc, what);
  }
  // ROLLBACK TO undoes the savepoint's changes but leaves the savepoint open, and RELEASE then
  // drops it. The outer batch transaction stays open.
  if (inBatch_) {
    Exec(db_, "ROLLBACK TO entry");
    Exec(db_, "RELEASE entry");
  } else {
    Exec(db_, "ROLLBACK");
  }
  return st;
}

// Returns from the enclosing function or lambda with the SQLite error when a step does not finish
// with SQLITE_DONE. It reads db_, so it can only be used inside members or inside lambdas that
// capture this.
#define LIBRATO_STEP_DONE(s, what)                          \
  do {                                                      \
    const int rc_ = (s)->step();                            \
    if (rc_ != SQLITE_DONE) return ErrorOf(db_, rc_, what); \
  } while (0)

// Writes the run row, its start record in the ledger, its inputs and its weight numbers in one
// transaction, so a failure leaves none of them behind. head_seq starts at 0 and head_hash starts
// as the header hash. The first append must therefore pass afterSeq 0 and afterHash equal to
// headerHash, with entries starting at seq 1.
Status SqliteStore::createRun(const RunHeader& h, const Hash& headerHash, RunId& id) {
  return write("recording the start of a run", [&]() -> Status {
    Status st;
    auto s = stmt(
        "INSERT INTO runs (program_version, started, started_day, protocol_number, customer, "
        "reference_number, nominal, weight_count, scheme, determine_sko, plan, header_hash, "
        "head_seq, head_hash, search, uuid, workstation, simulated, header_format) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,0,?,?,?,?,?,?)",
        st);
    if (!s) return st;
    const SessionParameters& p = h.params;
    s->bind(1, h.programVersion);
    s->bind(2, h.startedIso);
    s->bind(3, h.started);
    s->bind(4, p.ProtocolNumber);
    s->bind(5, p.Customer);
    s->bind(6, p.ReferenceNumber);
    s->bind(7, p.NominalText);
    s->bind(8, p.WeightCount);
    s->bind(9, SchemeText(p));
    s->bind(10, p.DetermineSKO);
    s->bind(11, PlanText(h.plan));
    // Bound twice: once as header_hash and once as the run's starting head_hash.
    s->bind(12, headerHash);
    s->bind(13, headerHash);
    s->bind(14, SearchText(p.ProtocolNumber, p.Customer, p.ReferenceNumber, h.weightNumbers));
    s->bind(15, h.uuid);
    s->bind(16, h.workstation);
    s->bind(17, h.simulated);
    s->bind(18, h.format);
    LIBRATO_STEP_DONE(s, "recording the start of a run");
    // Read right after the runs insert and before AppendLedger inserts a row of its own, which
    // would change the last rowid.
    id = sqlite3_last_insert_rowid(db_);
    LedgerRecord start;
    start.kind = LedgerKind::Start;
    start.run = id;
    start.uuid = h.uuid;
    start.runHash = headerHash;
    start.atIso = h.startedIso;
    if (Status ls = AppendLedger(db_, start); !ls.ok()) return ls;

    auto in = stmt("INSERT INTO run_inputs (run_id, ord, name, value) VALUES (?,?,?,?)", st);
    if (!in) return st;
    // Inputs keep their order through ord, counted from 0.
    for (std::size_t i = 0; i < h.inputs.size(); ++i) {
      // Each row rebinds every parameter on the same prepared statement.
      in->reset();
      in->bind(1, id);
      in->bind(2, static_cast<std::int64_t>(i));
      in->bind(3, h.inputs[i].first);
      in->bind(4, h.inputs[i].second);
      LIBRATO_STEP_DONE(in, "recording the run's inputs");
    }
    auto w = stmt("INSERT INTO run_weights (run_id, weight, number) VALUES (?,?,?)", st);
    if (!w) return st;
    // Weights are numbered from 1: for weightNumbers {x, y}, x is stored as weight 1 and y as
    // weight 2.
    for (std::size_t i = 0; i < h.weightNumbers.size(); ++i) {
      w->reset();
      w->bind(1, id);
      w->bind(2, static_cast<std::int64_t>(i + 1));
      w->bind(3, h.weightNumbers[i]);
      LIBRATO_STEP_DONE(w, "recording the weight numbers");
    }
    return Status::Ok();
  });
}

// Writes one entry into the table for its kind. It must run inside write()'s transaction, and
// append is where it is called from. Readings and computations have their own tables and return
// early. Every other kind falls through to the shared events table.
Status SqliteStore::insertEntry(RunId run, const Entry& e) {
  Status st;
  switch (e.kind) {
    case EntryKind::Reading: {
      const ReadingRecord& r = e.reading;
      auto s = stmt(
          "INSERT INTO readings (run_id, seq, at, at_day, row, value, decimals, stable, invalid, "
          "a_count, b_count, label, number, c0, c1, c2, c3, c4, c5, c6, c7, c8, hash) "
          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          st);
      if (!s) return st;
      s->bind(1, run);
      s->bind(2, e.seq);
      s->bind(3, e.atIso);
      s->bind(4, e.at);
      s->bind(5, r.row);
      s->bind(6, r.value);
      s->bind(7, r.decimals);
      s->bind(8, r.stable);
      s->bind(9, r.invalid);
      s->bind(10, r.aCount);
      s->bind(11, r.bCount);
      s->bind(12, r.label);
      s->bind(13, r.number);
      // cells[0..8] go to columns c0..c8 through parameters 14..22. For example, cells[3] is bound
      // to parameter 17, and the hash follows at 23.
      for (int c = 0; c < 9; ++c) s->bind(14 + c, r.cells[static_cast<std::size_t>(c)]);
      s->bind(23, e.hash);
      LIBRATO_STEP_DONE(s, "recording a reading");
      // Keeps the run row's count of readings in step with the readings table, inside the same
      // transaction.
      auto u = stmt("UPDATE runs SET readings = readings + 1 WHERE id = ?", st);
      if (!u) return st;
      u->bind(1, run);
      LIBRATO_STEP_DONE(u, "recording a reading");
      return Status::Ok();
    }
    case EntryKind::Computation: {
      const ComputationRecord& c = e.computation;
      auto s = stmt(
          "INSERT INTO computations (run_id, seq, at, at_day, kind, decimals, l_ap, "
          "last_a_weight, a_count, b_count, sko_visible, sko_caption, error, hash) "
          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          st);
      if (!s) return st;
      s->bind(1, run);
      s->bind(2, e.seq);
      s->bind(3, e.atIso);
      s->bind(4, e.at);
      // Any kind other than CalcMultiple is stored as "Calc".
      s->bind(5, c.kind == ComputationKind::CalcMultiple ? "CalcMultiple" : "Calc");
      s->bind(6, c.decimals);
      s->bind(7, c.lAp);
      s->bind(8, c.lastAWeight);
      s->bind(9, c.aCount);
      s->bind(10, c.bCount);
      s->bind(11, c.skoVisible);
      s->bind(12, c.skoCaption);
      s->bind(13, c.error);
      s->bind(14, e.hash);
      LIBRATO_STEP_DONE(s, "recording a computation");
      auto ch = stmt(
          "INSERT INTO cell_changes (run_id, seq, ord, row, col, text) VALUES (?,?,?,?,?,?)", st);
      if (!ch) return st;
      for (std::size_t i = 0; i < c.changed.size(); ++i) {
        ch->reset();
        ch->bind(1, run);
        ch->bind(2, e.seq);
        ch->bind(3, static_cast<std::int64_t>(i));
        ch->bind(4, c.changed[i].row);
        ch->bind(5, c.changed[i].col);
        ch->bind(6, c.changed[i].text);
        LIBRATO_STEP_DONE(ch, "recording a computation");
      }
      // Only a Calc updates the run's sko_caption and sko_visible. A CalcMultiple leaves them as
      // they were.
      if (c.kind == ComputationKind::Calc) {
        auto u = stmt("UPDATE runs SET sko_caption = ?, sko_visible = ? WHERE id = ?", st);
        if (!u) return st;
        u->bind(1, c.skoCaption);
        u->bind(2, c.skoVisible);
        u->bind(3, run);
        LIBRATO_STEP_DONE(u, "recording a computation");
      }
      return Status::Ok();
    }
    default:
      break;
  }
  // One events table serves every other kind. Each kind fills only its own columns.
  auto s = stmt(
      "INSERT INTO events (run_id, seq, at, at_day, kind, path, sha256, outcome, "
      "balance_protocol, balance_model, balance_serial, balance_capacity, balance_decimals, "
      "place_max, place_min, remove_max, remove_min, hash, marked, count, note) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      st);
  if (!s) return st;
  s->bind(1, run);
  s->bind(2, e.seq);
  s->bind(3, e.atIso);
  s->bind(4, e.at);
  s->bind(5, EntryKindWord(e.kind));
  // Parameters 6 through 21 are first set to NULL, so that columns a kind does not use are stored
  // as NULL.
  for (int i = 6; i <= 21; ++i) s->bindNull(i);
  // Stays empty for kinds that do not touch the run row, and it is tested before stepping.
  Use u;
  switch (e.kind) {
    case EntryKind::ProtocolSaved:
    case EntryKind::Evaluation:
    case EntryKind::RegisterData:
    case EntryKind::Exported:
    case EntryKind::RegisterAnswer:
    case EntryKind::Certificate:
      s->bind(6, e.path);
      s->bind(7, e.sha256);
      break;
    case EntryKind::Gap:
      s->bind(20, e.count);
      s->bind(21, e.note);
      break;
    case EntryKind::End:
      s->bind(8, OutcomeWord(e.outcome));
      // An empty marked value is stored as NULL.
      if (!e.marked.empty()) s->bind(19, e.marked);
      // Setting outcome is what append later reads, through outcome IS NOT NULL, as the run having
      // ended.
      u = stmt("UPDATE runs SET outcome = ?, ended = ?, ended_day = ? WHERE id = ?", st);
      if (!u) return st;
      u->bind(1, OutcomeWord(e.outcome));
      u->bind(2, e.atIso);
      u->bind(3, e.at);
      u->bind(4, run);
      break;
    case EntryKind::Balance:
      s->bind(9, e.balance.protocol);
      s->bind(10, e.balance.model);
      s->bind(11, e.balance.serial);
      s->bind(12, e.balance.capacity);
      s->bind(13, e.balance.decimals);
      u = stmt(
          "UPDATE runs SET balance_protocol = ?, balance_model = ?, balance_serial = ?, "
          "balance_capacity = ?, balance_decimals = ? WHERE id = ?",
          st);
      if (!u) return st;
      u->bind(1, e.balance.protocol);
      u->bind(2, e.balance.model);
      u->bind(3, e.balance.serial);
      u->bind(4, e.balance.capacity);
      u->bind(5, e.balance.decimals);
      u->bind(6, run);
      break;
    case EntryKind::Spans:
      s->bind(14, e.spans.placeMax);
      s->bind(15, e.spans.placeMin);
      s->bind(16, e.spans.removeMax);
      s->bind(17, e.spans.removeMin);
      u = stmt(
          "UPDATE runs SET place_max = ?, place_min = ?, remove_max = ?, remove_min = ? "
          "WHERE id = ?",
          st);
      if (!u) return st;
      u->bind(1, e.spans.placeMax);
      u->bind(2, e.spans.placeMin);
      u->bind(3, e.spans.removeMax);
      u->bind(4, e.spans.removeMin);
      u->bind(5, run);
      break;
    default:
      break;
  }
  s->bind(18, e.hash);
  LIBRATO_STEP_DONE(s, std::string("recording ") + EntryKindWord(e.kind));
  // The run row is updated only after the event row was inserted.
  if (u) LIBRATO_STEP_DONE(u, std::string("recording ") + EntryKindWord(e.kind));
  // Event inputs keep their order through ord, counted from 0.
  if (!e.inputs.empty()) {
    auto in =
        stmt("INSERT INTO event_inputs (run_id, seq, ord, name, value) VALUES (?,?,?,?,?)", st);
    if (!in) return st;
    for (std::size_t i = 0; i < e.inputs.size(); ++i) {
      in->reset();
      in->bind(1, run);
      in->bind(2, e.seq);
      in->bind(3, static_cast<std::int64_t>(i));
      in->bind(4, e.inputs[i].first);
      in->bind(5, e.inputs[i].second);
      LIBRATO_STEP_DONE(in, std::string("recording ") + EntryKindWord(e.kind));
    }
  }
  return Status::Ok();
}

// Writes consecutive entries only when the run's stored head still equals afterSeq and afterHash,
// and only when the first entry's seq is afterSeq + 1. Example: with the head at 7, the call needs
// afterSeq 7 and entries starting at 8. Once that commits, another writer that also passes 7 gets
// Conflict instead of writing the entries twice. The head then moves to the last entry's seq and
// hash. An empty list returns Ok without opening a transaction.
Status SqliteStore::append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                           const std::vector<Entry>& entries) {
  if (entries.empty()) return Status::Ok();
  return write(std::string("recording ") + EntryKindWord(entries.front().kind), [&]() -> Status {
    Status st;
    std::string uuid;
    bool ended = false;
    {
      // Read inside the write transaction: no other writer can move the
      // head between this check and the commit.
      auto h =
          stmt("SELECT head_seq, head_hash, uuid, outcome IS NOT NULL FROM runs WHERE id = ?", st);
      if (!h) return st;
      h->bind(1, run);
      const int rc = h->step();
      if (rc == SQLITE_DONE)
        return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " in the archive");
      if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "reading the run's head");
      if (h->i64(0) != afterSeq || h->hash(1) != afterHash || entries.front().seq != afterSeq + 1)
        return Status::Error(Code::Conflict,
                             "run " + std::to_string(run) + " has moved on to entry " +
                                 std::to_string(h->i64(0)) + " (this writer expected entry " +
                                 std::to_string(afterSeq) + "): its entries are not written twice");
      uuid = h->text(2);
      ended = h->i64(3) != 0;
    }
    for (const Entry& e : entries) {
      if (Status es = insertEntry(run, e); !es.ok()) return es;
      // The run counts as ended if it already had an outcome or if any of these entries is an End.
      ended = ended || e.kind == EntryKind::End;
    }
    auto h = stmt("UPDATE runs SET head_seq = ?, head_hash = ? WHERE id = ?", st);
    if (!h) return st;
    h->bind(1, entries.back().seq);
    h->bind(2, entries.back().hash);
    h->bind(3, run);
    LIBRATO_STEP_DONE(h, "recording the run's head");
    // Every append to an ended run adds a Head record to the ledger, including later appends after
    // the End.
    if (!ended) return Status::Ok();
    // An ended run's head is in the ledger: cutting entries off it shows.
    LedgerRecord r;
    r.kind = LedgerKind::Head;
    r.run = run;
    r.uuid = uuid;
    r.runSeq = entries.back().seq;
    r.runHash = entries.back().hash;
    r.atIso = entries.back().atIso;
    return AppendLedger(db_, r);
  });
}

// Reads the head outside any transaction, so the value can be stale by the time it is passed to
// append. append checks it again under the write lock.
Status SqliteStore::head(RunId run, std::int64_t& seq, Hash& hash) {
  Status st;
  auto s = stmt("SELECT head_seq, head_hash FROM runs WHERE id = ?", st);
  if (!s) return st;
  s->bind(1, run);
  const int rc = s->step();
  if (rc == SQLITE_ROW) {
    seq = s->i64(0);
    hash = s->hash(1);
    return Status::Ok();
  }
  if (rc == SQLITE_DONE)
    return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " in the archive");
  return ErrorOf(db_, rc, "reading the run's head");
}

// Calling this again during a batch does nothing. While inBatch_ is set, write() nests each unit
// in a savepoint and the outer transaction stays open until endBatch.
Status SqliteStore::beginBatch() {
  if (inBatch_) return Status::Ok();
  const int rc = Exec(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return ErrorOf(db_, rc, "starting a batch");
  inBatch_ = true;
  return Status::Ok();
}

// inBatch_ is cleared before COMMIT, so the store leaves batch mode even when the commit fails. In
// that case every write made since beginBatch is rolled back.
Status SqliteStore::endBatch() {
  if (!inBatch_) return Status::Ok();
  inBatch_ = false;
  const int rc = Exec(db_, "COMMIT");
  if (rc == SQLITE_OK) return Status::Ok();
  Status st = ErrorOf(db_, rc, "ending a batch");
  Exec(db_, "ROLLBACK");
  return st;
}

}  // namespace librato::archive::detail
