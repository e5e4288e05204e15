// The schema versions and the migrations between them.
#include "archive/sqlite_detail.h"

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"

namespace librato::archive::detail {

namespace {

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

// Version 3: what a saved protocol was built from, kept with its event.
const char* const kSchema3 = R"SQL(
CREATE TABLE event_inputs (
  run_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  ord INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (run_id, seq, ord)
) WITHOUT ROWID;
)SQL";

// Version 4: a run's identity (a UUID, the same in every copy of the
// archive), its workstation and simulated mark; the end of an interrupted
// run keeps the moment it was marked; entries lost to a failing store are
// counted; the ledger chains the runs.
const char* const kSchema4 = R"SQL(
ALTER TABLE runs ADD COLUMN uuid TEXT;
ALTER TABLE runs ADD COLUMN workstation TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN simulated INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN header_format INTEGER NOT NULL DEFAULT 1;
ALTER TABLE events ADD COLUMN marked TEXT;
ALTER TABLE events ADD COLUMN count INTEGER;
ALTER TABLE events ADD COLUMN note TEXT;
CREATE TABLE ledger (
  seq INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  run_id INTEGER NOT NULL,
  run_uuid TEXT NOT NULL,
  run_seq INTEGER NOT NULL,
  run_hash BLOB NOT NULL,
  at TEXT NOT NULL,
  hash BLOB NOT NULL
);
CREATE INDEX runs_open ON runs(id) WHERE outcome IS NULL;
)SQL";

// Version 5: what the laboratory's server holds of each run, as the server
// last said (held_seq -1: not even the header; refused: why it took no
// more), and which server that is.
const char* const kSchema5 = R"SQL(
CREATE TABLE replication (
  run_id INTEGER PRIMARY KEY REFERENCES runs(id),
  held_seq INTEGER NOT NULL,
  held_hash BLOB,
  refused TEXT,
  noted TEXT NOT NULL
);
CREATE TABLE replication_server (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  server TEXT NOT NULL
);
)SQL";

}  // namespace

// The text the list's filter looks in, folded to lower case.
std::string SearchText(const std::string& protocol, const std::string& customer,
                       const std::string& reference, const std::vector<std::string>& numbers) {
  return ListSearchText(protocol, customer, reference, numbers);
}

namespace {

int FillSearch(sqlite3* db) {
  Stmt runs, weights, update;
  int rc = runs.prepare(db, "SELECT id, protocol_number, customer, reference_number FROM runs");
  if (rc != SQLITE_OK) return rc;
  if ((rc = weights.prepare(
           db, "SELECT number FROM run_weights WHERE run_id = ? ORDER BY weight")) != SQLITE_OK)
    return rc;
  if ((rc = update.prepare(db, "UPDATE runs SET search = ? WHERE id = ?")) != SQLITE_OK) return rc;
  while ((rc = runs.step()) == SQLITE_ROW) {
    std::vector<std::string> numbers;
    weights.reset();
    weights.bind(1, runs.i64(0));
    while ((rc = weights.step()) == SQLITE_ROW) numbers.push_back(weights.text(0));
    if (rc != SQLITE_DONE) return rc;
    update.reset();
    update.bind(1, SearchText(runs.text(1), runs.text(2), runs.text(3), numbers));
    update.bind(2, runs.i64(0));
    if ((rc = update.step()) != SQLITE_DONE) return rc;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Every run of an older archive gets its identity, and the ledger its
// records as the runs stand: their starts, and the heads of those that ended,
// in the order of the runs.
int FillIdentityAndLedger(sqlite3* db) {
  Stmt runs, setUuid;
  int rc = runs.prepare(db,
                        "SELECT id, started, header_hash, outcome, ended, head_seq, head_hash "
                        "FROM runs ORDER BY id");
  if (rc != SQLITE_OK) return rc;
  if ((rc = setUuid.prepare(db, "UPDATE runs SET uuid = ? WHERE id = ?")) != SQLITE_OK) return rc;
  std::vector<LedgerRecord> records;
  while ((rc = runs.step()) == SQLITE_ROW) {
    LedgerRecord start;
    start.kind = LedgerKind::Start;
    start.run = runs.i64(0);
    start.uuid = NewUuid();
    start.runHash = runs.hash(2);
    start.atIso = runs.text(1);
    records.push_back(start);
    if (!runs.isNull(3)) {
      LedgerRecord head = start;
      head.kind = LedgerKind::Head;
      head.runSeq = runs.i64(5);
      head.runHash = runs.hash(6);
      head.atIso = runs.text(4);
      records.push_back(head);
    }
  }
  if (rc != SQLITE_DONE) return rc;
  for (const LedgerRecord& r : records) {
    if (r.kind == LedgerKind::Start) {
      setUuid.reset();
      setUuid.bind(1, r.uuid);
      setUuid.bind(2, r.run);
      if ((rc = setUuid.step()) != SQLITE_DONE) return rc;
    }
    if (!AppendLedger(db, r).ok())
      return sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errcode(db) : SQLITE_ERROR;
  }
  return Exec(db, "CREATE UNIQUE INDEX runs_uuid ON runs(uuid)");
}

// Migration to version i + 1 is kMigrations[i]; each runs in its own
// transaction together with the new user_version.
using Migration = std::function<int(sqlite3*)>;
const std::vector<Migration>& Migrations() {
  static const std::vector<Migration> m = {
      [](sqlite3* db) { return Exec(db, kSchema1); },
      [](sqlite3* db) {
        const int rc = Exec(db, kSchema2);
        return rc != SQLITE_OK ? rc : FillSearch(db);
      },
      [](sqlite3* db) { return Exec(db, kSchema3); },
      [](sqlite3* db) {
        const int rc = Exec(db, kSchema4);
        return rc != SQLITE_OK ? rc : FillIdentityAndLedger(db);
      },
      [](sqlite3* db) { return Exec(db, kSchema5); },
  };
  return m;
}

}  // namespace

Status ReadUserVersion(sqlite3* db, int& version) {
  Stmt s;
  int rc = s.prepare(db, "PRAGMA user_version");
  if (rc == SQLITE_OK && (rc = s.step()) == SQLITE_ROW) {
    // The header holds a signed 32-bit number: anything below 0 was never
    // written by a program of ours.
    const std::int64_t v = s.i64(0);
    if (v < 0)
      return Status::Error(Code::Damaged,
                           "the file's schema version " + std::to_string(v) + " is no version");
    if (v > kSchemaVersion)
      return Status::Error(Code::TooNew, "the archive was written by a newer program (schema " +
                                             std::to_string(v) + ", this program knows " +
                                             std::to_string(kSchemaVersion) + ")");
    version = static_cast<int>(v);
    return Status::Ok();
  }
  return ErrorOf(db, rc, "reading the schema version");
}

Status Migrate(sqlite3* db, int from) {
  if (from < 0 || from > kSchemaVersion)
    return Status::Error(Code::Damaged, "no schema step from version " + std::to_string(from));
  for (int v = from; v < kSchemaVersion; ++v) {
    int rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return ErrorOf(db, rc, "bringing the schema forward");
    rc = Migrations()[static_cast<std::size_t>(v)](db);
    if (rc == SQLITE_OK) rc = Exec(db, ("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
    if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) {
      Status st = ErrorOf(db, rc, "bringing the schema to version " + std::to_string(v + 1));
      Exec(db, "ROLLBACK");
      return st;
    }
  }
  return Status::Ok();
}

}  // namespace librato::archive::detail
