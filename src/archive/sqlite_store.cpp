/*
 * Keeps the measurement archive in one SQLite file: each run's header, inputs and weight numbers
 * in a runs row and two side tables, and its journal of readings, computations and events in three
 * tables keyed by run and sequence number. OpenSqliteArchive checks an existing file's shape and
 * consistency and brings its schema forward through the migration list. In program mode it can
 * instead move a damaged file aside and build a new archive under a temporary name before renaming
 * it in. The resulting SqliteStore turns each write into one transaction, or into a savepoint
 * while a batch is open, and keeps its prepared statements for its whole life. loadRun reads the
 * three journal tables separately and merges them by sequence number, while backup and
 * checkStorage work on the same open connection.
 */
#include "archive/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <pwd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "archive/archive_inputs.h"

namespace librato::archive {

namespace {

namespace fs = std::filesystem;
using Code = Status::Code;

// ------------------------------------------------------------ errors

Code CodeOf(sqlite3* db, int rc) {
  // Extended result codes are on for every connection this file opens, so only the low byte gives
  // the primary code. For example, SQLITE_BUSY_SNAPSHOT (517) masks to 5, which is SQLITE_BUSY,
  // and maps to Busy.
  const int primary = rc & 0xFF;
  // The operating system's errno behind the last failure lets an I/O error be classed by its
  // cause; with no connection there is nothing to ask.
  const int err = db ? sqlite3_system_errno(db) : 0;
  // A full disk or an exhausted quota wins over every other class, so an SQLITE_IOERR whose system
  // error is ENOSPC still reads as DiskFull.
  if (primary == SQLITE_FULL || err == ENOSPC || err == EDQUOT) return Code::DiskFull;
  switch (primary) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return Code::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Code::ReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Code::Busy;
    case SQLITE_CANTOPEN:
      return Code::CannotOpen;
    default:
      break;
  }
  // Only reached for codes the switch leaves alone, such as an I/O error caused by missing
  // permission or a read-only file system.
  if (err == EACCES || err == EPERM || err == EROFS) return Code::ReadOnly;
  return Code::Failed;
}

// Builds the Status every failure here returns: the caller's phrase for the step, then the
// connection's message, or the generic text for the code when no connection exists.
Status ErrorOf(sqlite3* db, int rc, const std::string& what) {
  std::string detail = what + ": ";
  detail += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Status::Error(CodeOf(db, rc), detail);
}

// ------------------------------------------------------------ statements

class Stmt {
 public:
  // Owns one prepared statement. It cannot be copied, so a handle is finalized exactly once,
  // either by the destructor or by the next prepare.
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s_); }

  // Finalizes any earlier statement first, so a Stmt can be prepared again. The persistent flag
  // tells the library the statement will be reused many times. On failure s_ stays null, and
  // operator bool reports that.
  int prepare(sqlite3* db, const char* sql) {
    sqlite3_finalize(s_);
    s_ = nullptr;
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
  }
  // Clearing bindings as well as resetting means a parameter left unbound on the next use is NULL,
  // not the last value. listRuns relies on this for its optional day bounds.
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  // An int is stored as a 64-bit integer, the same way as RunId values.
  void bind(int i, int v) { sqlite3_bind_int64(s_, i, v); }
  // Booleans are stored as 0 or 1 and are read back by comparing with zero.
  void bind(int i, bool v) { sqlite3_bind_int(s_, i, v ? 1 : 0); }
  void bind(int i, double v) { sqlite3_bind_double(s_, i, v); }
  // SQLITE_TRANSIENT makes the library copy the bytes, so a temporary string, such as SearchText's
  // result in createRun, may be destroyed before step runs.
  void bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, const char* v) { sqlite3_bind_text(s_, i, v, -1, SQLITE_TRANSIENT); }
  // A hash is stored as a blob of exactly its size in bytes.
  void bind(int i, const Hash& h) {
    sqlite3_bind_blob(s_, i, h.data(), static_cast<int>(h.size()), SQLITE_TRANSIENT);
  }
  void bindNull(int i) { sqlite3_bind_null(s_, i); }
  int step() { return sqlite3_step(s_); }

  std::int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  int i32(int c) const { return static_cast<int>(sqlite3_column_int64(s_, c)); }
  double f64(int c) const { return sqlite3_column_double(s_, c); }
  bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  // A NULL column comes back as an empty string. The length comes from the column, so embedded
  // zero bytes are kept.
  std::string text(int c) const {
    const unsigned char* t = sqlite3_column_text(s_, c);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, c)))
             : std::string();
  }
  // A NULL blob, or one of any other length, leaves the hash value-initialized rather than partly
  // filled.
  Hash hash(int c) const {
    Hash h{};
    const void* b = sqlite3_column_blob(s_, c);
    const int n = sqlite3_column_bytes(s_, c);
    if (b && n == static_cast<int>(h.size()))
      std::copy_n(static_cast<const unsigned char*>(b), n, h.data());
    return h;
  }
  // False until a prepare succeeds.
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Runs one or more statements with no row callback and returns only the code; ErrorOf reads the
// message from the connection afterwards.
int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// ------------------------------------------------------------ schema

// Version 1: runs with their header, inputs and weight numbers; the journal
// in readings, computations (with the cells they changed) and events.
const char* const kSchema1 = R"SQL(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  program_version TEXT NOT NULL,
  started TEXT NOT NULL,
  started_day REAL NOT NULL,
  ended TEXT,
  ended_day REAL,
  outcome TEXT,
  protocol_number TEXT NOT NULL,
  customer TEXT NOT NULL,
  reference_number TEXT NOT NULL,
  nominal TEXT NOT NULL,
  weight_count INTEGER NOT NULL,
  scheme TEXT NOT NULL,
  determine_sko INTEGER NOT NULL,
  plan TEXT NOT NULL,
  balance_protocol INTEGER NOT NULL DEFAULT 0,
  balance_model TEXT NOT NULL DEFAULT '',
  balance_serial INTEGER NOT NULL DEFAULT 0,
  balance_capacity INTEGER NOT NULL DEFAULT -1,
  balance_decimals INTEGER NOT NULL DEFAULT -1,
  place_max REAL NOT NULL DEFAULT 0,
  place_min REAL NOT NULL DEFAULT 10000000,
  remove_max REAL NOT NULL DEFAULT 0,
  remove_min REAL NOT NULL DEFAULT 10000000,
  sko_caption TEXT NOT NULL DEFAULT '',
  sko_visible INTEGER NOT NULL DEFAULT 0,
  header_hash BLOB NOT NULL,
  head_seq INTEGER NOT NULL DEFAULT 0,
  head_hash BLOB NOT NULL
);
CREATE TABLE run_inputs (
  run_id INTEGER NOT NULL REFERENCES runs(id),
  ord INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (run_id, ord)
) WITHOUT ROWID;
CREATE TABLE run_weights (
  run_id INTEGER NOT NULL REFERENCES runs(id),
  weight INTEGER NOT NULL,
  number TEXT NOT NULL,
  PRIMARY KEY (run_id, weight)
) WITHOUT ROWID;
CREATE TABLE readings (
  run_id INTEGER NOT NULL REFERENCES runs(id),
  seq INTEGER NOT NULL,
  at TEXT NOT NULL,
  at_day REAL NOT NULL,
  row INTEGER NOT NULL,
  value REAL NOT NULL,
  decimals INTEGER NOT NULL,
  stable INTEGER NOT NULL,
  invalid INTEGER NOT NULL,
  a_count INTEGER NOT NULL,
  b_count INTEGER NOT NULL,
  label TEXT NOT NULL,
  number INTEGER NOT NULL,
  c0 TEXT NOT NULL, c1 TEXT NOT NULL, c2 TEXT NOT NULL, c3 TEXT NOT NULL, c4 TEXT NOT NULL,
  c5 TEXT NOT NULL, c6 TEXT NOT NULL, c7 TEXT NOT NULL, c8 TEXT NOT NULL,
  hash BLOB NOT NULL,
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
CREATE TABLE computations (
  run_id INTEGER NOT NULL REFERENCES runs(id),
  seq INTEGER NOT NULL,
  at TEXT NOT NULL,
  at_day REAL NOT NULL,
  kind TEXT NOT NULL,
  decimals INTEGER NOT NULL,
  l_ap INTEGER NOT NULL,
  last_a_weight REAL NOT NULL,
  a_count INTEGER NOT NULL,
  b_count INTEGER NOT NULL,
  sko_visible INTEGER NOT NULL,
  sko_caption TEXT NOT NULL,
  error TEXT NOT NULL,
  hash BLOB NOT NULL,
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
CREATE TABLE cell_changes (
  run_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  ord INTEGER NOT NULL,
  row INTEGER NOT NULL,
  col INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (run_id, seq, ord)
) WITHOUT ROWID;
CREATE TABLE events (
  run_id INTEGER NOT NULL REFERENCES runs(id),
  seq INTEGER NOT NULL,
  at TEXT NOT NULL,
  at_day REAL NOT NULL,
  kind TEXT NOT NULL,
  path TEXT,
  sha256 TEXT,
  outcome TEXT,
  balance_protocol INTEGER,
  balance_model TEXT,
  balance_serial INTEGER,
  balance_capacity INTEGER,
  balance_decimals INTEGER,
  place_max REAL,
  place_min REAL,
  remove_max REAL,
  remove_min REAL,
  hash BLOB NOT NULL,
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
)SQL";

// Version 2: what the list shows and filters on, kept on the run, and the
// indexes for the filter and for a laboratory's own queries.
const char* const kSchema2 = R"SQL(
ALTER TABLE runs ADD COLUMN readings INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN search TEXT NOT NULL DEFAULT '';
UPDATE runs SET readings = (SELECT count(*) FROM readings r WHERE r.run_id = runs.id);
CREATE INDEX runs_started ON runs(started_day);
CREATE INDEX runs_protocol ON runs(protocol_number);
CREATE INDEX runs_customer ON runs(customer);
CREATE INDEX run_weights_number ON run_weights(number);
)SQL";

// The text the list's filter looks in, folded to lower case.
std::string SearchText(const std::string& protocol, const std::string& customer,
                       const std::string& reference, const std::vector<std::string>& numbers) {
  // Newline separators keep a term from matching across the end of one field and the start of the
  // next. For example, protocol "P-12" and customer "North" give "p-12\nnorth", so "12north" finds
  // nothing.
  std::string s = protocol + "\n" + customer + "\n" + reference;
  // Weight numbers follow in the order given, one per line.
  for (const std::string& n : numbers) s += "\n" + n;
  return FoldCase(s);
}

// Fills the search column for every run already in the archive when the schema moves to version 2;
// runs created later get it from createRun.
int FillSearch(sqlite3* db) {
  Stmt runs, weights, update;
  int rc = runs.prepare(db, "SELECT id, protocol_number, customer, reference_number FROM runs");
  if (rc != SQLITE_OK) return rc;
  if ((rc = weights.prepare(
           db, "SELECT number FROM run_weights WHERE run_id = ? ORDER BY weight")) != SQLITE_OK)
    return rc;
  if ((rc = update.prepare(db, "UPDATE runs SET search = ? WHERE id = ?")) != SQLITE_OK) return rc;
  // One weight statement serves every run by being reset and rebound per run. Numbers come in
  // weight order, which createRun numbers from 1 in list order, so the text matches what createRun
  // writes.
  while ((rc = runs.step()) == SQLITE_ROW) {
    std::vector<std::string> numbers;
    weights.reset();
    weights.bind(1, runs.i64(0));
    while ((rc = weights.step()) == SQLITE_ROW) numbers.push_back(weights.text(0));
    // Any code other than DONE after the weight rows ends the migration, and Migrate then rolls it
    // back.
    if (rc != SQLITE_DONE) return rc;
    update.reset();
    update.bind(1, SearchText(runs.text(1), runs.text(2), runs.text(3), numbers));
    update.bind(2, runs.i64(0));
    if ((rc = update.step()) != SQLITE_DONE) return rc;
  }
  // The outer loop stops on the first code other than SQLITE_ROW, and only DONE counts as success.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Migration to version i + 1 is kMigrations[i]; each runs in its own
// transaction together with the new user_version.
using Migration = std::function<int(sqlite3*)>;
// Built once on first use. Index v brings a file from version v to v + 1, so index 0 builds the
// whole version-1 schema from an empty file.
const std::vector<Migration>& Migrations() {
  static const std::vector<Migration> m = {
      [](sqlite3* db) { return Exec(db, kSchema1); },
      [](sqlite3* db) {
        const int rc = Exec(db, kSchema2);
        // The readings counts are filled by the SQL itself. The search text needs FoldCase, so it
        // is filled row by row in C++.
        return rc != SQLITE_OK ? rc : FillSearch(db);
      },
  };
  return m;
}

Status ReadUserVersion(sqlite3* db, int& version) {
  Stmt s;
  int rc = s.prepare(db, "PRAGMA user_version");
  if (rc == SQLITE_OK && (rc = s.step()) == SQLITE_ROW) {
    version = s.i32(0);
    return Status::Ok();
  }
  return ErrorOf(db, rc, "reading the schema version");
}

// from is the file's user_version. writable is false for the read-only tools and for files this
// process may not write.
Status Migrate(sqlite3* db, int from, bool writable) {
  if (from > kSchemaVersion)
    return Status::Error(Code::TooNew, "the archive was written by a newer program (schema " +
                                           std::to_string(from) + ", this program knows " +
                                           std::to_string(kSchemaVersion) + ")");
  if (from == kSchemaVersion) return Status::Ok();
  // The tools never change a file, so an older schema is reported rather than migrated.
  if (!writable)
    return Status::Error(Code::ReadOnly, "the archive has an older schema (" +
                                             std::to_string(from) +
                                             "); the program brings it forward when it opens it");
  // Each step commits on its own. Starting from 0, version 1 is committed before version 2 begins,
  // so a failure in the second step leaves a valid version-1 archive for the next open to carry
  // forward.
  for (int v = from; v < kSchemaVersion; ++v) {
    // IMMEDIATE takes the write lock at once, so another connection's writes show up here as busy,
    // after the busy timeout, rather than partway through a migration.
    int rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return ErrorOf(db, rc, "bringing the schema forward");
    rc = Migrations()[static_cast<std::size_t>(v)](db);
    // Setting user_version inside the same transaction ties the number to the tables: both commit
    // together, or neither does.
    if (rc == SQLITE_OK) rc = Exec(db, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) {
      // The status is taken before ROLLBACK, which would otherwise replace the connection's error
      // message.
      Status st = ErrorOf(db, rc, "bringing the schema to version " + std::to_string(v + 1));
      Exec(db, "ROLLBACK");
      return st;
    }
  }
  return Status::Ok();
}

// ------------------------------------------------------------ the store

std::string PlanText(const Plan& plan) {
  // One digit per step, '0' plus the step's value; a plan of steps 2, 0, 5 is stored as "205".
  std::string s;
  for (ProcedureStep p : plan) s += static_cast<char>('0' + static_cast<int>(p));
  return s;
}

// The inverse of PlanText. Any character outside '0' to '6' is dropped, so a damaged text yields a
// shorter plan rather than an out-of-range step.
Plan PlanOf(const std::string& text) {
  Plan p;
  for (char c : text)
    if (c >= '0' && c <= '6') p.push_back(static_cast<ProcedureStep>(c - '0'));
  return p;
}

// Holds one connection for its whole life and closes it in the destructor. writable_ comes from
// the open, inBatch_ switches writes between a transaction of their own and a savepoint, and
// stmts_ caches prepared statements by the address of their SQL text.
class SqliteStore final : public ArchiveStore {
 public:
  SqliteStore(sqlite3* db, std::string path, bool writable)
      : db_(db), path_(std::move(path)), writable_(writable) {}
  ~SqliteStore() override {
    // Statements first: a connection with live statements does not close.
    stmts_.clear();
    sqlite3_close_v2(db_);
  }

  std::string location() const override { return path_; }

  Status createRun(const RunHeader& h, const Hash& headerHash, RunId& id) override;
  Status append(RunId run, const std::vector<Entry>& entries) override;
  Status head(RunId run, std::int64_t& seq, Hash& hash) override;
  Status beginBatch() override;
  Status endBatch() override;
  Status listRuns(const RunFilter& filter, std::vector<RunSummary>& out) override;
  Status lastRun(std::optional<RunId>& id) override;
  Status loadRun(RunId run, StoredRun& out) override;
  Status checkStorage(std::vector<std::string>& problems) override;
  Status backup(const std::string& path) override;

 private:
  // A statement prepared once and kept for the store's life.
  Stmt* stmt(const char* sql, Status& st) {
    // Statements are keyed by pointer, not by text, so callers pass a literal or a function-local
    // static that lives as long as the store. The same text held in a different buffer is prepared
    // again under a new key.
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
      // The cached statement is reset and its bindings cleared, so each caller starts with no
      // bindings and no rows pending. The caller must be done with it before asking for the same
      // SQL again.
      it->second->reset();
      return it->second.get();
    }
    auto s = std::make_unique<Stmt>();
    const int rc = s->prepare(db_, sql);
    // A failed prepare is not cached, so the next call tries again.
    if (rc != SQLITE_OK) {
      st = ErrorOf(db_, rc, "preparing a statement");
      return nullptr;
    }
    Stmt* raw = s.get();
    stmts_.emplace(sql, std::move(s));
    return raw;
  }

  // A write: its own transaction, or a savepoint inside a batch.
  Status write(const std::string& what, const std::function<Status()>& body);
  // Inserts one journal entry and applies its effect to the run's row. It is called only from
  // append's write body, which supplies the transaction.
  Status insertEntry(RunId run, const Entry& e);
  // Fills a summary from the first 13 columns of a row selected with kSummaryColumns; it always
  // returns Ok.
  Status loadSummary(Stmt& s, RunSummary& r);

  sqlite3* db_;
  std::string path_;
  bool writable_;
  // True between beginBatch and endBatch. While it is set, writes use the entry savepoint instead
  // of a transaction of their own.
  bool inBatch_ = false;
  // Owns every statement that stmt prepared; it is cleared before the connection closes.
  std::map<const char*, std::unique_ptr<Stmt>> stmts_;
};

// Runs body inside a transaction, or inside the savepoint named entry while a batch is open. It
// commits or releases only when body succeeds; otherwise everything body did is undone and body's
// status is returned.
Status SqliteStore::write(const std::string& what, const std::function<Status()>& body) {
  // Checked before touching the database, so a read-only store reports the cause instead of the
  // library's SQLITE_READONLY.
  if (!writable_) return Status::Error(Code::ReadOnly, what + ": the archive is open read-only");
  // BEGIN IMMEDIATE takes the write lock before body runs, so contention fails here, after the
  // busy timeout, and not in the middle of a multi-row write.
  int rc = Exec(db_, inBatch_ ? "SAVEPOINT entry" : "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return ErrorOf(db_, rc, what);
  Status st = body();
  if (st.ok()) {
    rc = Exec(db_, inBatch_ ? "RELEASE entry" : "COMMIT");
    if (rc == SQLITE_OK) return st;
    // A failed commit or release becomes the write's failure and falls through to the undo below.
    st = ErrorOf(db_, rc, what);
  }
  // ROLLBACK TO undoes this write but keeps the savepoint on the stack. RELEASE then removes it,
  // leaving the batch's transaction open with its earlier writes intact.
  if (inBatch_) {
    Exec(db_, "ROLLBACK TO entry");
    Exec(db_, "RELEASE entry");
  } else {
    // Outside a batch the whole transaction is dropped. The result of ROLLBACK is ignored, since
    // the status already says what failed.
    Exec(db_, "ROLLBACK");
  }
  return st;
}

// Steps a statement that returns no rows. When the step does not reach DONE, it returns the error
// from the enclosing function, a write body or insertEntry, using that member's db_.
#define LIBRATO_STEP_DONE(s, what)                          \
  do {                                                      \
    const int rc_ = (s)->step();                            \
    if (rc_ != SQLITE_DONE) return ErrorOf(db_, rc_, what); \
  } while (0)

// Writes the run row, then its inputs and weight numbers, in one write, so a run never exists
// without them; id is set from the new row.
Status SqliteStore::createRun(const RunHeader& h, const Hash& headerHash, RunId& id) {
  return write("recording the start of a run", [&]() -> Status {
    Status st;
    Stmt* s = stmt(
        "INSERT INTO runs (program_version, started, started_day, protocol_number, customer, "
        "reference_number, nominal, weight_count, scheme, determine_sko, plan, header_hash, "
        "head_seq, head_hash, search) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,0,?,?)",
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
    s->bind(12, headerHash);
    // Until the first append, head reports sequence 0 and the header's own hash.
    s->bind(13, headerHash);
    // Computed with the same function the migration uses, so new runs and migrated runs are
    // filtered alike.
    s->bind(14, SearchText(p.ProtocolNumber, p.Customer, p.ReferenceNumber, h.weightNumbers));
    LIBRATO_STEP_DONE(s, "recording the start of a run");
    // The rowid of the runs insert just made, which id aliases as INTEGER PRIMARY KEY; the input
    // and weight rows below use it.
    id = sqlite3_last_insert_rowid(db_);

    Stmt* in = stmt("INSERT INTO run_inputs (run_id, ord, name, value) VALUES (?,?,?,?)", st);
    if (!in) return st;
    // Inputs keep their order through ord, counted from 0, and loadRun reads them back ORDER BY
    // ord.
    for (std::size_t i = 0; i < h.inputs.size(); ++i) {
      in->reset();
      in->bind(1, id);
      in->bind(2, static_cast<std::int64_t>(i));
      in->bind(3, h.inputs[i].first);
      in->bind(4, h.inputs[i].second);
      LIBRATO_STEP_DONE(in, "recording the run's inputs");
    }
    Stmt* w = stmt("INSERT INTO run_weights (run_id, weight, number) VALUES (?,?,?)", st);
    if (!w) return st;
    // Weights are numbered from 1, so the third number in the list is stored as weight 3.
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

// Routes an entry to a table by kind. Readings and computations have tables of their own, and
// every other kind goes to events. Kinds that describe the run also update its row, so the list
// and loadRun see the latest values without replaying the journal.
Status SqliteStore::insertEntry(RunId run, const Entry& e) {
  Status st;
  switch (e.kind) {
    case EntryKind::Reading: {
      const ReadingRecord& r = e.reading;
      Stmt* s = stmt(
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
      // Cells c0 to c8 take parameters 14 to 22: cell 0 binds to 14, cell 8 to 22, and the hash to
      // 23.
      for (int c = 0; c < 9; ++c) s->bind(14 + c, r.cells[static_cast<std::size_t>(c)]);
      s->bind(23, e.hash);
      LIBRATO_STEP_DONE(s, "recording a reading");
      // Keeps the version-2 readings counter in step with the table, so the list shows counts
      // without counting rows.
      Stmt* u = stmt("UPDATE runs SET readings = readings + 1 WHERE id = ?", st);
      if (!u) return st;
      u->bind(1, run);
      LIBRATO_STEP_DONE(u, "recording a reading");
      return Status::Ok();
    }
    case EntryKind::Computation: {
      const ComputationRecord& c = e.computation;
      Stmt* s = stmt(
          "INSERT INTO computations (run_id, seq, at, at_day, kind, decimals, l_ap, "
          "last_a_weight, a_count, b_count, sko_visible, sko_caption, error, hash) "
          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          st);
      if (!s) return st;
      s->bind(1, run);
      s->bind(2, e.seq);
      s->bind(3, e.atIso);
      s->bind(4, e.at);
      // Stored as a word; loadRun reads anything other than "CalcMultiple" back as Calc.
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
      Stmt* ch = stmt(
          "INSERT INTO cell_changes (run_id, seq, ord, row, col, text) VALUES (?,?,?,?,?,?)", st);
      if (!ch) return st;
      // Each changed cell is its own row, keyed by the computation's seq and its place in the
      // list, so loadRun can attach the cells again in order.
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
      // Only a plain Calc updates the run's sko caption and visibility; a CalcMultiple leaves the
      // run's values unchanged.
      if (c.kind == ComputationKind::Calc) {
        Stmt* u = stmt("UPDATE runs SET sko_caption = ?, sko_visible = ? WHERE id = ?", st);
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
  // Every remaining kind is stored as an event, since Reading and Computation returned above.
  Stmt* s = stmt(
      "INSERT INTO events (run_id, seq, at, at_day, kind, path, sha256, outcome, "
      "balance_protocol, balance_model, balance_serial, balance_capacity, balance_decimals, "
      "place_max, place_min, remove_max, remove_min, hash) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      st);
  if (!s) return st;
  s->bind(1, run);
  s->bind(2, e.seq);
  s->bind(3, e.atIso);
  s->bind(4, e.at);
  s->bind(5, EntryKindWord(e.kind));
  // Parameters 6 to 17 start as NULL, and each kind then binds only its own columns. A kind not
  // named in the switch below keeps all of them NULL.
  for (int i = 6; i <= 17; ++i) s->bindNull(i);
  Stmt* u = nullptr;
  switch (e.kind) {
    case EntryKind::ProtocolSaved:
      s->bind(6, e.path);
      s->bind(7, e.sha256);
      break;
    case EntryKind::End:
      // An End records the outcome twice: in the event, and on the run together with the end time,
      // which listRuns and loadSummary read back.
      s->bind(8, OutcomeWord(e.outcome));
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
  // The event row is written before the run row is updated. If either step fails, write undoes
  // both.
  s->bind(18, e.hash);
  LIBRATO_STEP_DONE(s, std::string("recording ") + EntryKindWord(e.kind));
  // u is null for kinds that change nothing on the run.
  if (u) LIBRATO_STEP_DONE(u, std::string("recording ") + EntryKindWord(e.kind));
  return Status::Ok();
}

// Writes a list of entries as one write: either all of them plus the new head, or none of them.
Status SqliteStore::append(RunId run, const std::vector<Entry>& entries) {
  // No entries means no transaction and no change to the head.
  if (entries.empty()) return Status::Ok();
  // The write is named after the first entry's kind, so an error reads, for example, as
  // "recording" followed by that kind's word.
  return write(std::string("recording ") + EntryKindWord(entries.front().kind), [&]() -> Status {
    for (const Entry& e : entries)
      if (Status st = insertEntry(run, e); !st.ok()) return st;
    Status st;
    Stmt* h = stmt("UPDATE runs SET head_seq = ?, head_hash = ? WHERE id = ?", st);
    if (!h) return st;
    // The head is taken from the list's last entry, not from the highest seq among the entries.
    h->bind(1, entries.back().seq);
    h->bind(2, entries.back().hash);
    h->bind(3, run);
    LIBRATO_STEP_DONE(h, "recording the run's head");
    // The update changes one row only when the run exists. Otherwise the error makes write roll
    // back the entries already inserted under that id.
    if (sqlite3_changes(db_) != 1)
      return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " in the archive");
    return Status::Ok();
  });
}

// Reads the head as append last left it, or as createRun set it when nothing has been appended
// yet.
Status SqliteStore::head(RunId run, std::int64_t& seq, Hash& hash) {
  Status st;
  Stmt* s = stmt("SELECT head_seq, head_hash FROM runs WHERE id = ?", st);
  if (!s) return st;
  s->bind(1, run);
  const int rc = s->step();
  if (rc == SQLITE_ROW) {
    seq = s->i64(0);
    hash = s->hash(1);
    return Status::Ok();
  }
  // No row means there is no such run.
  if (rc == SQLITE_DONE)
    return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " in the archive");
  return ErrorOf(db_, rc, "reading the run's head");
}

// Opens one transaction that every write joins through savepoints until endBatch. A second call
// while a batch is open does nothing.
Status SqliteStore::beginBatch() {
  if (inBatch_) return Status::Ok();
  const int rc = Exec(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return ErrorOf(db_, rc, "starting a batch");
  inBatch_ = true;
  return Status::Ok();
}

// inBatch_ is cleared before the commit, so whatever happens the store returns to one transaction
// per write.
Status SqliteStore::endBatch() {
  if (!inBatch_) return Status::Ok();
  inBatch_ = false;
  const int rc = Exec(db_, "COMMIT");
  if (rc == SQLITE_OK) return Status::Ok();
  Status st = ErrorOf(db_, rc, "ending a batch");
  // A failed COMMIT can leave the transaction open. The rollback drops the batch's writes, so the
  // connection is usable again.
  Exec(db_, "ROLLBACK");
  return st;
}

// Column order matters: loadSummary reads these by index 0 to 12, and loadRun's extra columns
// begin at 13.
constexpr const char* kSummaryColumns =
    "id, started, started_day, ended, outcome, protocol_number, customer, reference_number, "
    "nominal, weight_count, scheme, determine_sko, readings";

Status SqliteStore::loadSummary(Stmt& s, RunSummary& r) {
  r.id = s.i64(0);
  r.started = s.text(1);
  r.startedDay = s.f64(2);
  r.ended = s.text(3);
  // outcome is NULL until an End entry sets it. A NULL, or a word OutcomeOfWord does not know,
  // reads as Open.
  r.outcome = s.isNull(4) ? Outcome::Open : OutcomeOfWord(s.text(4)).value_or(Outcome::Open);
  r.protocolNumber = s.text(5);
  r.customer = s.text(6);
  r.referenceNumber = s.text(7);
  r.nominal = s.text(8);
  r.weightCount = s.i32(9);
  r.scheme = s.text(10);
  r.determineSko = s.i64(11) != 0;
  r.readings = s.i32(12);
  return Status::Ok();
}

// Lists every run that matches the filter, ordered by id.
Status SqliteStore::listRuns(const RunFilter& filter, std::vector<RunSummary>& out) {
  // A function-local static, so its c_str stays the same and stmt finds the prepared statement on
  // later calls. An empty ?1 matches every run; otherwise the folded filter text must occur
  // somewhere in search.
  static const std::string sql =
      std::string("SELECT ") + kSummaryColumns +
      " FROM runs WHERE (?1 = '' OR instr(search, ?1) > 0) AND (?2 IS NULL OR started_day >= ?2)"
      " AND (?3 IS NULL OR started_day < ?3) ORDER BY id";
  Status st;
  Stmt* s = stmt(sql.c_str(), st);
  if (!s) return st;
  // Folded the same way as SearchText, so case is ignored on both sides of the match.
  s->bind(1, FoldCase(filter.text));
  if (filter.fromDay) s->bind(2, *filter.fromDay);
  // An unbound bound stays NULL and switches that test off. The end day is inclusive: toDay 45000
  // binds 45001, so a run started at day 45000.75 still passes started_day < 45001.
  if (filter.toDay) s->bind(3, *filter.toDay + 1);
  // out is cleared only after the prepare succeeds, so a failed prepare leaves the caller's list
  // unchanged, while a failed step leaves it partly filled.
  out.clear();
  int rc;
  while ((rc = s->step()) == SQLITE_ROW) {
    RunSummary r;
    loadSummary(*s, r);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "listing the runs");
  return Status::Ok();
}

// max(id) yields one row even on an empty table, holding NULL, which leaves id empty.
Status SqliteStore::lastRun(std::optional<RunId>& id) {
  Status st;
  Stmt* s = stmt("SELECT max(id) FROM runs", st);
  if (!s) return st;
  const int rc = s->step();
  if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "finding the last run");
  id.reset();
  if (!s->isNull(0)) id = s->i64(0);
  return Status::Ok();
}

// Loads a run's header, stored state and whole journal. out is reset first, so after an error it
// holds only what was read before the failure.
Status SqliteStore::loadRun(RunId run, StoredRun& out) {
  out = StoredRun{};
  Status st;
  static const std::string runSql =
      std::string("SELECT ") + kSummaryColumns +
      ", program_version, plan, balance_protocol, balance_model, balance_serial, "
      "balance_capacity, balance_decimals, place_max, place_min, remove_max, remove_min, "
      "sko_caption, sko_visible, header_hash, head_seq, head_hash FROM runs WHERE id = ?";
  Stmt* s = stmt(runSql.c_str(), st);
  if (!s) return st;
  s->bind(1, run);
  int rc = s->step();
  if (rc == SQLITE_DONE)
    return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " in the archive");
  if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "reading a run");
  out.id = run;
  loadSummary(*s, out.summary);
  // The columns after the summary start at 13, in the order runSql lists them.
  out.header.programVersion = s->text(13);
  out.header.plan = PlanOf(s->text(14));
  // The header's start is rebuilt from the summary fields instead of being selected twice.
  out.header.started = out.summary.startedDay;
  out.header.startedIso = out.summary.started;
  out.balance.protocol = s->i32(15);
  out.balance.model = s->text(16);
  out.balance.serial = s->i64(17);
  out.balance.capacity = s->i32(18);
  out.balance.decimals = s->i32(19);
  // Spans are read in stored order: place max, place min, remove max, remove min.
  out.spans = {s->f64(20), s->f64(21), s->f64(22), s->f64(23)};
  out.skoCaption = s->text(24);
  out.skoVisible = s->i64(25) != 0;
  out.headerHash = s->hash(26);
  out.headSeq = s->i64(27);
  out.headHash = s->hash(28);

  Stmt* in = stmt("SELECT name, value FROM run_inputs WHERE run_id = ? ORDER BY ord", st);
  if (!in) return st;
  in->bind(1, run);
  while ((rc = in->step()) == SQLITE_ROW) out.header.inputs.emplace_back(in->text(0), in->text(1));
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's inputs");
  // The session parameters are not stored as such; they are rebuilt from the name/value inputs.
  out.header.params = ParamsOf(out.header.inputs);

  Stmt* w = stmt("SELECT number FROM run_weights WHERE run_id = ? ORDER BY weight", st);
  if (!w) return st;
  w->bind(1, run);
  while ((rc = w->step()) == SQLITE_ROW) out.header.weightNumbers.push_back(w->text(0));
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's weight numbers");

  // Each table in order of seq, merged at the end: an entry is moved once.
  std::vector<Entry> readings, computations, events;
  Stmt* r = stmt(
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
    // handover has no column of its own and is set to the reading's time.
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
    for (int c = 0; c < 9; ++c) x.cells[static_cast<std::size_t>(c)] = r->text(12 + c);
    e.hash = r->hash(21);
    readings.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's readings");

  Stmt* c = stmt(
      "SELECT seq, at, at_day, kind, decimals, l_ap, last_a_weight, a_count, b_count, "
      "sko_visible, sko_caption, error, hash FROM computations WHERE run_id = ? ORDER BY seq",
      st);
  if (!c) return st;
  c->bind(1, run);
  // Maps a computation's seq to its index in computations, so cell changes read by a separate
  // query can be attached to it.
  std::map<std::int64_t, std::size_t> computationAt;
  while ((rc = c->step()) == SQLITE_ROW) {
    Entry e;
    e.kind = EntryKind::Computation;
    e.seq = c->i64(0);
    e.atIso = c->text(1);
    e.at = c->f64(2);
    ComputationRecord& x = e.computation;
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

  Stmt* ch =
      stmt("SELECT seq, row, col, text FROM cell_changes WHERE run_id = ? ORDER BY seq, ord", st);
  if (!ch) return st;
  ch->bind(1, run);
  while ((rc = ch->step()) == SQLITE_ROW) {
    auto it = computationAt.find(ch->i64(0));
    // A change whose computation is gone: kept nowhere, so the chain shows the gap.
    if (it == computationAt.end()) continue;
    computations[it->second].computation.changed.push_back({ch->i32(2), ch->i32(1), ch->text(3)});
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's changed cells");

  Stmt* ev = stmt(
      "SELECT seq, at, at_day, kind, path, sha256, outcome, balance_protocol, balance_model, "
      "balance_serial, balance_capacity, balance_decimals, place_max, place_min, remove_max, "
      "remove_min, hash FROM events WHERE run_id = ? ORDER BY seq",
      st);
  if (!ev) return st;
  ev->bind(1, run);
  while ((rc = ev->step()) == SQLITE_ROW) {
    Entry e;
    e.seq = ev->i64(0);
    e.atIso = ev->text(1);
    e.at = ev->f64(2);
    const std::string kind = ev->text(3);
    bool known = false;
    // The stored word is compared with the word of each known event kind; a word matching none
    // leaves known false.
    for (EntryKind k : {EntryKind::Balance, EntryKind::Spans, EntryKind::ProtocolSaved,
                        EntryKind::Printed, EntryKind::TableCleared, EntryKind::End})
      if (kind == EntryKindWord(k)) {
        e.kind = k;
        known = true;
      }
    if (!known) e.kind = static_cast<EntryKind>(0);  // shows as a broken chain
    e.path = ev->text(4);
    e.sha256 = ev->text(5);
    // Columns that are NULL for this kind read as empty text, zero or Open, because Stmt turns
    // NULL into those values.
    e.outcome = OutcomeOfWord(ev->text(6)).value_or(Outcome::Open);
    e.balance = {ev->i32(7), ev->text(8), ev->i64(9), ev->i32(10), ev->i32(11)};
    e.spans = {ev->f64(12), ev->f64(13), ev->f64(14), ev->f64(15)};
    e.hash = ev->hash(16);
    events.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading a run's events");

  std::vector<Entry>& entries = out.entries;
  entries.reserve(readings.size() + computations.size() + events.size());
  std::size_t i = 0, j = 0, k = 0;
  constexpr std::int64_t kEnd = INT64_MAX;
  // A three-way merge of lists that are each sorted by seq; an exhausted list reports kEnd, so it
  // never wins. With readings 1 and 3, computation 2 and event 4, the loop takes 1, 2, 3, 4.
  while (i < readings.size() || j < computations.size() || k < events.size()) {
    const std::int64_t sr = i < readings.size() ? readings[i].seq : kEnd;
    const std::int64_t sc = j < computations.size() ? computations[j].seq : kEnd;
    const std::int64_t se = k < events.size() ? events[k].seq : kEnd;
    // Ties go to readings first, then computations, then events.
    if (sr <= sc && sr <= se)
      entries.push_back(std::move(readings[i++]));
    else if (sc <= se)
      entries.push_back(std::move(computations[j++]));
    else
      entries.push_back(std::move(events[k++]));
  }
  return Status::Ok();
}

// Runs the full integrity check, which is slower than the quick check made at open, and returns
// each line other than "ok" as a problem. The status is an error only when the check itself could
// not run.
Status SqliteStore::checkStorage(std::vector<std::string>& problems) {
  problems.clear();
  Stmt s;
  int rc = s.prepare(db_, "PRAGMA integrity_check");
  if (rc != SQLITE_OK) return ErrorOf(db_, rc, "checking the database");
  while ((rc = s.step()) == SQLITE_ROW) {
    std::string line = s.text(0);
    if (line != "ok") problems.push_back(std::move(line));
  }
  if (rc != SQLITE_DONE) {
    Status st = ErrorOf(db_, rc, "checking the database");
    // Damage that stops the check is itself a finding, so it joins the problems and the call
    // succeeds.
    if (st.code == Code::Damaged) {
      problems.push_back(st.detail);
      return Status::Ok();
    }
    return st;
  }
  return Status::Ok();
}

// Copies the open archive to path with the library's online backup, then makes the copy durable
// and renames it into place. On any failure the temporary file is removed and path is left as it
// was.
Status SqliteStore::backup(const std::string& path) {
  // Into a new file beside the target, renamed over it only when complete.
  const std::string tmp = path + ".part-" + std::to_string(::getpid());
  std::error_code ec;
  // Removes a leftover from an earlier attempt under the same process id. The error code is
  // ignored, since usually no such file exists.
  fs::remove(tmp, ec);
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Every failure after the open goes through here. The status is read from dst before dst is
  // closed, and a copy that cannot be opened is reported as one that cannot be created.
  auto fail = [&](int code, const std::string& what) {
    Status st = ErrorOf(dst, code, what);
    if (st.code == Code::CannotOpen) st.code = Code::CannotCreate;
    sqlite3_close_v2(dst);
    fs::remove(tmp, ec);
    return st;
  };
  if (rc != SQLITE_OK) return fail(rc, "creating " + tmp);
  // Copies the main database of this store's connection into dst's main database.
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", db_, "main");
  // A failed init leaves its error on the destination connection.
  if (!b) return fail(sqlite3_errcode(dst), "starting the backup");
  // In one step: one read snapshot of the whole archive. With the log a
  // reader does not hold up the program's writes, and a copy made in steps
  // would start again at every write the program makes in between.
  do {
    rc = sqlite3_backup_step(b, -1);
    // On busy or locked, the loop waits 20 ms and tries again; it ends on DONE or on any other
    // error.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  // Called before the result is judged, so the backup handle is freed on every path.
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return fail(rc, "copying the archive");
  // A copy is one self-contained file: no write-ahead log beside it.
  rc = Exec(dst, "PRAGMA journal_mode = DELETE");
  if (rc == SQLITE_OK) rc = Exec(dst, "PRAGMA synchronous = FULL");
  if (rc != SQLITE_OK) return fail(rc, "finishing the copy");
  // sqlite3_close, unlike close_v2, reports a failure to close, which is treated as a failed copy.
  rc = sqlite3_close(dst);
  dst = nullptr;
  if (rc != SQLITE_OK) {
    fs::remove(tmp, ec);
    return Status::Error(Code::Failed, "closing the copy");
  }
  // The copy's bytes on disk before its name replaces the old one.
  if (const int fd = ::open(tmp.c_str(), O_RDONLY); fd >= 0) {
    // If the copy cannot be opened here, the sync is skipped; only a failed fsync stops the
    // backup.
    const int ok = ::fsync(fd);
    ::close(fd);
    if (ok != 0) {
      fs::remove(tmp, ec);
      return Status::Error(errno == ENOSPC ? Code::DiskFull : Code::Failed,
                           "writing the copy to disk");
    }
  }
  // On the same file system, rename replaces an existing file at path in one step, so readers of
  // path see either the old copy or the complete new one.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return Status::Error(Code::CannotCreate, "cannot put the copy at " + path);
  }
  // And the new name in its folder.
  std::string folder = fs::path(path).parent_path().string();
  // A bare file name lives in the current directory.
  if (folder.empty()) folder = ".";
  // Syncing the folder is best effort: a failure is not reported, since the copy is already in
  // place.
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return Status::Ok();
}

// ------------------------------------------------------------ opening

struct Opened {
  // db is null when the open failed, and status then says why.
  sqlite3* db = nullptr;
  Status status;
  // False when the library opened the file read-only.
  bool writable = false;
};

// Create may make the file, ReadWrite needs it to exist, and ReadOnly never writes.
enum class Access { Create, ReadWrite, ReadOnly };

// Opens one connection with the given access and, on success, turns on extended result codes and
// the busy timeout. On failure it closes the handle and returns its status with db null.
Opened OpenConnection(const std::string& path, Access access, int busyMs) {
  Opened o;
  const bool create = access == Access::Create;
  // A store is used by one thread at a time: no locking inside the library.
  const int flags =
      SQLITE_OPEN_NOMUTEX |
      (access == Access::ReadOnly ? SQLITE_OPEN_READONLY
                                  : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  const int rc = sqlite3_open_v2(path.c_str(), &o.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The status is built before closing, since a failed open usually still returns a handle that
    // carries the message.
    o.status = ErrorOf(o.db, rc, "opening " + path);
    // For Create, a failure to open means the file could not be made.
    if (create && o.status.code == Code::CannotOpen) o.status.code = Code::CannotCreate;
    sqlite3_close_v2(o.db);
    o.db = nullptr;
    return o;
  }
  // A file the system lets us only read opens read-only without a word.
  o.writable = sqlite3_db_readonly(o.db, "main") == 0;
  // CodeOf masks these extended codes back to the primary code when classing a failure.
  sqlite3_extended_result_codes(o.db, 1);
  // Waits up to busyMs for another connection's lock before a statement gives up with SQLITE_BUSY.
  sqlite3_busy_timeout(o.db, busyMs);
  return o;
}

// The file's consistency (quick_check): "" when it is good, else what is wrong
// with it; a failure that is no damage (permissions, locks) in `st`.
std::string QuickCheck(sqlite3* db, Status& st) {
  Stmt s;
  int rc = s.prepare(db, "PRAGMA quick_check");
  std::string problems;
  if (rc == SQLITE_OK) {
    while ((rc = s.step()) == SQLITE_ROW) {
      const std::string line = s.text(0);
      // Lines are joined with "; ", so two problems a and b come back as "a; b".
      if (line != "ok") problems += (problems.empty() ? "" : "; ") + line;
    }
  }
  // An error from prepare or step: damage becomes the returned text, so the caller treats it like
  // any other finding; anything else goes to st with the text found so far.
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    Status e = ErrorOf(db, rc, "checking the archive");
    if (e.code == Code::Damaged) return e.detail;
    st = e;
  }
  return problems;
}

Status Configure(sqlite3* db, bool writable, bool durable) {
  if (writable) {
    Stmt s;
    int rc = s.prepare(db, "PRAGMA journal_mode = WAL");
    if (rc == SQLITE_OK) rc = s.step();
    if (rc != SQLITE_ROW) return ErrorOf(db, rc, "switching to write-ahead logging");
    if (s.text(0) != "wal")
      return Status::Error(Code::Failed, "the archive cannot use write-ahead logging here");
  }
  // durable picks FULL, which syncs at every commit, or OFF, which never syncs.
  const int rc = Exec(db, durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
  if (rc != SQLITE_OK) return ErrorOf(db, rc, "setting synchronous writes");
  return Status::Ok();
}

// What the file's size says against its header: a database file is whole
// pages, and, while no log holds newer pages, at least as long as its header
// says. "" when nothing is wrong or the header is not readable (the library
// judges that).
std::string ShapeProblem(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A file shorter than the 100-byte header, or one whose size cannot be read, is left to the
  // library to judge.
  if (ec || size < 100) return {};
  unsigned char h[100];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  // Without the 16-byte magic string at the start, the file is not one this check understands.
  if (!read || std::memcmp(h, "SQLite format 3", 16) != 0) return {};
  auto be32 = [&](int at) {
    return std::uint32_t(h[at]) << 24 | std::uint32_t(h[at + 1]) << 16 |
           std::uint32_t(h[at + 2]) << 8 | std::uint32_t(h[at + 3]);
  };
  // The page size is a big-endian 16-bit field at offset 16, where the value 1 stands for 65536.
  std::uint64_t page = std::uint64_t(h[16]) << 8 | h[17];
  if (page == 1) page = 65536;
  // A size below 512 or not a power of two means the header cannot be relied on, so no claim is
  // made.
  if (page < 512 || (page & (page - 1)) != 0) return {};
  // For example, pages of 4096 and a file of 10000 bytes leave 1808, so the file ends inside its
  // third page.
  if (size % page != 0)
    return "the file ends inside a page (" + std::to_string(size) + " bytes, pages of " +
           std::to_string(page) + ")";
  // The page count at offset 28 counts only when the number at offset 92 equals the change counter
  // at offset 24 and the count is not zero.
  const bool sizeValid = be32(92) == be32(24) && be32(28) != 0;
  // With a -wal file present, newer pages may sit in the log, so a short main file is not judged.
  // For example, 3 pages of 4096 make 12288 bytes, so a file of 8192 bytes is reported short.
  if (sizeValid && !fs::exists(path + "-wal", ec) && std::uint64_t(be32(28)) * page > size)
    return "the file is shorter than its header says (" + std::to_string(size) + " of " +
           std::to_string(std::uint64_t(be32(28)) * page) + " bytes)";
  return {};
}

// "<stem>-damaged-YYYY-MM-DD-HHMMSS<ext>" beside the file, not yet taken.
std::string AsideName(const fs::path& p) {
  // The stamp is local time to the second. When that name is taken, -2, -3 and so on go before the
  // extension, so archive.sqlite3 becomes archive-damaged-<stamp>.sqlite3, then
  // archive-damaged-<stamp>-2.sqlite3.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  const std::string stem = p.stem().string(), ext = p.extension().string();
  std::error_code ec;
  // Returns the first free name; the loop has no upper bound.
  for (int n = 1;; ++n) {
    std::string name = stem + "-damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ext;
    fs::path candidate = p.parent_path() / name;
    // A candidate whose -wal exists is skipped too, so a moved log never lands on another file's
    // log.
    if (!fs::exists(candidate, ec) && !fs::exists(candidate.string() + "-wal", ec))
      return candidate.string();
  }
}

// Renames the file and its log files aside; false when the main file stays.
bool MoveAside(const std::string& path, std::string& aside, std::string& error) {
  aside = AsideName(path);
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    error = "cannot rename " + path + ": " + ec.message();
    return false;
  }
  // The log belongs to the damaged file: left here, it would be replayed into
  // the new archive.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string from = path + suffix;
    if (fs::exists(from, ec)) {
      fs::rename(from, aside + suffix, ec);
      // A log that cannot be moved is removed, so it cannot attach itself to a new archive at
      // path.
      if (ec) fs::remove(from, ec);
    }
  }
  // Success depends only on the main file; moving the logs is best effort.
  return true;
}

}  // namespace

// XDG_DATA_HOME counts only when it is an absolute path. Otherwise the base is .local/share under
// HOME, or under the password entry's home when HOME is unset or empty.
std::string DefaultArchivePath() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
      home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    }
    // When neither is found, home is empty and the base becomes /.local/share.
    base = home + "/.local/share";
  }
  return base + "/Norvane/Librato/archive.sqlite3";
}

// A failure to open that comes from a medium or a folder we may not write
// to says so: the operator can act on that, not on "unable to open".
Status Explained(Status st, const std::string& path) {
  // Only the two vague codes are reworded; a status already classed is returned as it is.
  if (st.code != Code::CannotOpen && st.code != Code::Failed) return st;
  const std::string folder = fs::path(path).parent_path().string();
  // The file is tried first, then its folder. A missing file gives ENOENT and moves on to the
  // folder, while a file on a read-only mount gives EROFS and becomes ReadOnly with the system's
  // message.
  for (const std::string& p : {path, folder.empty() ? std::string(".") : folder})
    if (::access(p.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
      return Status::Error(Code::ReadOnly, "the archive " + path + " cannot be written (" +
                                               std::strerror(errno) + ")");
  return st;
}

// Program mode may create, migrate and replace the archive. Any other mode only opens an existing
// file read-only and reports what it finds.
OpenResult OpenSqliteArchive(const std::string& path, const OpenOptions& options) {
  OpenResult result;
  const bool program = options.mode == OpenOptions::Mode::Program;
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  // The tools never create an archive, so a missing file is an error at once.
  if (!program && !exists) {
    result.status = Status::Error(Code::CannotOpen, "no archive at " + path);
    return result;
  }

  if (exists) {
    // Is it an archive in good order?
    std::string damage = ShapeProblem(path);
    Opened o;
    if (damage.empty()) {
      o = OpenConnection(path, program ? Access::ReadWrite : Access::ReadOnly,
                         options.busyTimeoutMs);
      // The whole file is checked when the program starts; the tools read
      // it as it is (verify runs the full check itself).
      if (o.db) {
        Status st;
        // Only the program runs the quick check. Damage it finds lands in damage, and other
        // failures in st.
        if (program) damage = QuickCheck(o.db, st);
        // A check that could not run, with no damage found, is a real open failure and is reported
        // with its cause.
        if (!st.ok() && damage.empty()) {
          sqlite3_close_v2(o.db);
          result.status = Explained(st, path);
          return result;
        }
      } else if (o.status.code == Code::Damaged) {
        damage = o.status.detail;
      } else {
        result.status = Explained(o.status, path);
        return result;
      }
    }
    if (damage.empty()) {
      int version = 0;
      Status st = ReadUserVersion(o.db, version);
      // The program writes a new archive under another name and renames it
      // only when its schema is in: a file here without one is no archive,
      // or one that lost its content.
      if (st.ok() && version == 0)
        st = Status::Error(Code::Damaged, "the file holds no archive (schema version 0)");
      // The tools leave the journal and sync settings as the file has them.
      if (st.ok() && program) st = Configure(o.db, o.writable, options.durable);
      // Migrating needs both a writable file and program mode, so a tool reading an older schema
      // gets ReadOnly from Migrate.
      if (st.ok()) st = Migrate(o.db, version, o.writable && program);
      if (st.ok()) {
        // The store takes over the connection and closes it when destroyed.
        result.store = std::make_unique<SqliteStore>(o.db, path, o.writable);
        return result;
      }
      sqlite3_close_v2(o.db);
      // Anything other than damage is returned as an error, and the file stays where it is.
      if (st.code != Code::Damaged) {
        result.status = Explained(st, path);
        return result;
      }
      damage = st.detail;
    } else if (o.db) {
      sqlite3_close_v2(o.db);
    }
    // Reported to the caller whether or not the file is then moved aside.
    result.damage = damage;
    if (!program) {
      result.status =
          Status::Error(Code::Damaged, "the archive " + path + " is damaged: " + damage);
      return result;
    }
    std::string error;
    // The damaged file is kept under another name, and a new archive is built at path below.
    if (!MoveAside(path, result.movedAside, error)) {
      result.status = Status::Error(
          Code::Damaged, "the archive " + path + " is damaged (" + damage + ") and " + error);
      return result;
    }
  }

  // A new archive: made complete under a temporary name, then renamed, so
  // that the name never shows a half-made one.
  const fs::path folder = fs::path(path).parent_path();
  // A bare file name needs no folder to be created.
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) {
      result.status =
          Status::Error(ec == std::errc::no_space_on_device ? Code::DiskFull : Code::CannotCreate,
                        "cannot create the folder " + folder.string() + ": " + ec.message());
      return result;
    }
  }
  // The process id keeps two programs from building in the same temporary file. Leftovers of this
  // name, with their logs, are removed first.
  const std::string fresh = path + ".new-" + std::to_string(::getpid());
  auto removeFresh = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fresh + suffix, ec);
  };
  removeFresh();
  {
    Opened o = OpenConnection(fresh, Access::Create, options.busyTimeoutMs);
    if (!o.db) {
      removeFresh();
      result.status = o.status;
      return result;
    }
    // The new file is always configured as durable, whatever the options say, so its schema is on
    // disk before the rename makes it visible.
    Status st = Configure(o.db, true, true);
    // Starting from version 0, every migration runs, so a new archive passes through the same
    // steps as an old one.
    if (st.ok()) st = Migrate(o.db, 0, true);
    // Closed with sqlite3_close, so a failure to close, and so to finish writing, is seen.
    const int rc = sqlite3_close(o.db);
    if (st.ok() && rc != SQLITE_OK)
      st = Status::Error(Code::Failed, "closing the new archive " + fresh);
    if (!st.ok()) {
      removeFresh();
      // A file that cannot be opened while it is being built is one that cannot be created.
      if (st.code == Code::CannotOpen) st.code = Code::CannotCreate;
      result.status = st;
      return result;
    }
  }
  // On this path, either no file existed at path or MoveAside has moved it.
  fs::rename(fresh, path, ec);
  if (ec) {
    removeFresh();
    result.status =
        Status::Error(Code::CannotCreate, "cannot create " + path + ": " + ec.message());
    return result;
  }
  // Reopened at its real name with the caller's options, so WAL mode and the chosen sync setting
  // apply to the store's connection.
  Opened o = OpenConnection(path, Access::ReadWrite, options.busyTimeoutMs);
  Status st = o.db ? Configure(o.db, o.writable, options.durable) : o.status;
  if (!st.ok()) {
    if (o.db) sqlite3_close_v2(o.db);
    result.status = st;
    return result;
  }
  result.store = std::make_unique<SqliteStore>(o.db, path, o.writable);
  return result;
}

}  // namespace librato::archive
