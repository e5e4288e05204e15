// The server store: connecting to the laboratory's archive, and sending it
// runs (their headers and entries) through the functions the database gives
// the workstations.
#include "archive/server/server_store.h"

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"

namespace librato::archive {

namespace {

using Code = Status::Code;

// Gives the hash's raw bytes as a string so it can go to the server as a bytea parameter as-is,
// not as hex text.
std::string HashBytes(const Hash& h) {
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// Any refusal word other than the three named ones, including one this program does not know,
// becomes Refused, so an unrecognised answer is never taken for Held.
ServerAnswer::Kind KindOf(const std::string& refusal) {
  if (refusal == "behind") return ServerAnswer::Kind::Behind;
  if (refusal == "foreign") return ServerAnswer::Kind::Foreign;
  if (refusal == "missing") return ServerAnswer::Kind::Missing;
  return ServerAnswer::Kind::Refused;
}

}  // namespace

// Connects, checks that the archive's meta table exists, then reads the schema version, the
// archive's identity and the session's role. A failure at any step returns a result whose status
// says why and whose store is empty.
ServerOpenResult ServerStore::Open(const std::string& conninfo, const Options& options) {
  ServerOpenResult out;
  Status st;
  std::unique_ptr<PgConnection> c = PgConnection::Open(conninfo, options, st);
  if (!c) {
    out.status = st;
    return out;
  }
  PgResult r;
  // to_regclass yields NULL instead of an error for a missing table, so a database without the
  // archive gives a false flag and CannotOpen with the `server init` hint rather than an SQL
  // error.
  st = c->exec("SELECT to_regclass('librato.meta') IS NOT NULL", {}, r);
  if (st.ok() && !r.flag(0, 0))
    st = Status::Error(Code::CannotOpen, "the server's database (" + c->describe() +
                                             ") holds no Librato archive: "
                                             "`librato-archive server init` makes it");
  // The role the server knows this session by: the one it records as
  // a run's sender.
  if (st.ok())
    st = c->exec(
        "SELECT key, value FROM librato.meta WHERE key IN ('schema_version', 'server') "
        "UNION ALL SELECT 'session', session_user::text",
        {}, r);
  if (!st.ok()) {
    out.status = st;
    return out;
  }
  std::unique_ptr<ServerStore> store(new ServerStore(std::move(c)));
  // The UNION ALL rows come in no set order, so each is matched by its key column. atoi gives 0
  // for a version that is not a number, which then counts as an older schema.
  for (int i = 0; i < r.rows(); ++i) {
    if (r.bytes(i, 0) == "server") store->serverId_ = r.bytes(i, 1);
    if (r.bytes(i, 0) == "schema_version") store->schemaVersion_ = std::atoi(r.bytes(i, 1).c_str());
    if (r.bytes(i, 0) == "session") store->role_ = r.bytes(i, 1);
  }
  const int v = store->schemaVersion_;
  // A newer schema is TooNew; an older one, or one with no server identity, is CannotOpen pointing
  // to `server init`. With kServerSchemaVersion 3, version 2 reports that init brings it to
  // version 3.
  if (v > kServerSchemaVersion) {
    out.status = Status::Error(Code::TooNew, "the server's archive has schema version " +
                                                 std::to_string(v) + "; this program knows up to " +
                                                 std::to_string(kServerSchemaVersion));
    return out;
  }
  if (v < kServerSchemaVersion || store->serverId_.empty()) {
    out.status = Status::Error(Code::CannotOpen, "the server's archive has schema version " +
                                                     std::to_string(v) +
                                                     ": `librato-archive server init` brings it "
                                                     "to version " +
                                                     std::to_string(kServerSchemaVersion));
    return out;
  }
  out.store = std::move(store);
  return out;
}

// Maps the server's number of a run to its UUID, which the replication calls take; NotFound when
// the server has no such id.
Status ServerStore::uuidOf(RunId run, std::string& uuid) {
  PgResult r;
  Status st = conn_->exec("SELECT uuid::text FROM librato.runs WHERE id = $1::bigint",
                          {PgParam::Text(std::to_string(run))}, r);
  if (!st.ok()) return st;
  if (r.rows() == 0)
    return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " on the server");
  uuid = r.bytes(0, 0);
  return Status::Ok();
}

Status ServerStore::sendHeader(const StoredRun& run, ServerAnswer& answer, RunId* serverId) {
  answer = ServerAnswer{};
  const RunHeader& h = run.header;
  // The server reads the run's list line from the hashed header; the start
  // day goes beside it (checked against the header's bytes), and the
  // workstation only for a header of the first form, which names none.
  std::vector<PgParam> params = {
      PgParam::Text(h.uuid),
      PgParam::Bytes(HeaderBytes(h)),
      PgParam::Bytes(HashBytes(run.headerHash)),
      PgParam::Text(h.workstation),
      PgParam::Text(ExactText(h.started)),
  };
  PgResult r;
  Status st = conn_->exec(
      "SELECT run_id, refusal, detail FROM librato.create_run($1::uuid, $2::bytea, $3::bytea, "
      "$4, $5::float8)",
      params, r);
  // A Conflict status or SQLSTATE 22P02 means the database's checks rejected the header, not that
  // the call failed. This is returned as an Ok status with a refusal answer. SQLSTATE LB003 marks
  // a run sent by another role, so it becomes Foreign.
  if (st.code == Code::Conflict || conn_->sqlState() == "22P02") {
    // The database's own check of the header refused it.
    answer.kind =
        conn_->sqlState() == "LB003" ? ServerAnswer::Kind::Foreign : ServerAnswer::Kind::Refused;
    answer.detail = st.detail;
    return Status::Ok();
  }
  if (!st.ok()) return st;
  // create_run returns exactly one row; anything else is treated as a failed call.
  if (r.rows() != 1)
    return Status::Error(Code::Failed, "the server did not answer the run's start");
  // The server's id is written before the refusal is looked at, so the caller gets it even when
  // the answer is a refusal.
  if (serverId) *serverId = r.i64(0, 0);
  // A non-NULL refusal column names why. A NULL one means the server now holds the header only, so
  // heldSeq becomes 0 and heldHash the header's hash.
  if (!r.isNull(0, 1)) {
    answer.kind = KindOf(r.bytes(0, 1));
    answer.detail = r.bytes(0, 2);
    return Status::Ok();
  }
  answer.kind = ServerAnswer::Kind::Held;
  answer.heldSeq = 0;
  answer.heldHash = run.headerHash;
  return Status::Ok();
}

// The bodies and the hashes are passed as two bytea arrays in parallel, where element i of each
// belongs to entry i.
Status ServerStore::sendEntries(const std::string& uuid, const std::vector<const Entry*>& entries,
                                ServerAnswer& answer) {
  answer = ServerAnswer{};
  std::vector<std::string> bodies;
  std::vector<std::string_view> bodyViews, hashViews;
  bodies.reserve(entries.size());
  for (const Entry* e : entries) bodies.push_back(EntryBytes(*e));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The views are taken only after every body is in the vector, so they point at strings that no
    // later push_back moves.
    bodyViews.emplace_back(bodies[i]);
    hashViews.emplace_back(reinterpret_cast<const char*>(entries[i]->hash.data()),
                           entries[i]->hash.size());
  }
  PgResult r;
  Status st = conn_->exec(
      "SELECT held_seq, held_hash, refusal, detail "
      "FROM librato.append_entries($1::uuid, $2::bytea[], $3::bytea[])",
      {PgParam::Text(uuid), PgParam::Bytes(ByteaArray(bodyViews)),
       PgParam::Bytes(ByteaArray(hashViews))},
      r);
  // A constraint error from the database is answered as Refused with its detail, and the status is
  // Ok, as in sendHeader.
  if (st.code == Code::Conflict) {
    answer.kind = ServerAnswer::Kind::Refused;
    answer.detail = st.detail;
    return Status::Ok();
  }
  if (!st.ok()) return st;
  if (r.rows() != 1) return Status::Error(Code::Failed, "the server did not answer the entries");
  // The held sequence and hash are read even when the answer is a refusal, because they tell the
  // caller where the server stands after the call.
  answer.heldSeq = r.i64(0, 0);
  answer.heldHash = r.hash(0, 1);
  if (r.isNull(0, 2)) {
    answer.kind = ServerAnswer::Kind::Held;
  } else {
    answer.kind = KindOf(r.bytes(0, 2));
    answer.detail = r.bytes(0, 3);
  }
  return Status::Ok();
}

// The answer keeps its default kind Held when the run is found; a missing run leaves heldSeq at -1
// and sets Missing.
Status ServerStore::held(const std::string& uuid, ServerAnswer& answer) {
  answer = ServerAnswer{};
  PgResult r;
  Status st = conn_->exec("SELECT head_seq, head_hash FROM librato.runs WHERE uuid = $1::uuid",
                          {PgParam::Text(uuid)}, r);
  if (!st.ok()) return st;
  if (r.rows() == 0) {
    answer.kind = ServerAnswer::Kind::Missing;
    return Status::Ok();
  }
  answer.heldSeq = r.i64(0, 0);
  answer.heldHash = r.hash(0, 1);
  return Status::Ok();
}

// The UUIDs go as one array literal such as "{A,B}". WITH ORDINALITY numbers them from 1, so n - 1
// is the index into answers. The LEFT JOIN gives a row with NULL columns for each run the server
// lacks; if B is absent, row (2, NULL, NULL) sets answers[1] to Missing.
Status ServerStore::held(const std::vector<std::string>& uuids,
                         std::vector<ServerAnswer>& answers) {
  answers.assign(uuids.size(), ServerAnswer{});
  if (uuids.empty()) return Status::Ok();
  // An array of identities as text (UUIDs need no quoting).
  std::string list = "{";
  for (std::size_t i = 0; i < uuids.size(); ++i) list += (i ? "," : "") + uuids[i];
  list += "}";
  PgResult r;
  Status st = conn_->exec(
      "SELECT u.n, r.head_seq, r.head_hash FROM unnest($1::uuid[]) WITH ORDINALITY u(id, n) "
      "LEFT JOIN librato.runs r ON r.uuid = u.id ORDER BY u.n",
      {PgParam::Text(list)}, r);
  if (!st.ok()) return st;
  for (int i = 0; i < r.rows(); ++i) {
    const std::size_t n = static_cast<std::size_t>(r.i64(i, 0)) - 1;
    // An ordinal outside the input list is skipped, so no write can go past the answers vector.
    if (n >= answers.size()) continue;
    if (r.isNull(i, 1)) {
      answers[n].kind = ServerAnswer::Kind::Missing;
    } else {
      answers[n].heldSeq = r.i64(i, 1);
      answers[n].heldHash = r.hash(i, 2);
    }
  }
  return Status::Ok();
}

// Uses the same ordinal mapping as held. A run the server lacks keeps a default ServerCopy with
// present false. The coalesce calls turn an open run's NULL outcome and end into empty strings.
Status ServerStore::copies(const std::vector<std::string>& uuids, std::vector<ServerCopy>& out) {
  out.assign(uuids.size(), ServerCopy{});
  if (uuids.empty()) return Status::Ok();
  std::string list = "{";
  for (std::size_t i = 0; i < uuids.size(); ++i) list += (i ? "," : "") + uuids[i];
  list += "}";
  PgResult r;
  Status st = conn_->exec(
      "SELECT u.n, r.id, r.header_hash, r.head_seq, r.head_hash, r.writer::text, r.workstation, "
      "coalesce(r.outcome, ''), coalesce(r.ended, '') "
      "FROM unnest($1::uuid[]) WITH ORDINALITY u(id, n) "
      "LEFT JOIN librato.runs r ON r.uuid = u.id ORDER BY u.n",
      {PgParam::Text(list)}, r);
  if (!st.ok()) return st;
  for (int i = 0; i < r.rows(); ++i) {
    const std::size_t n = static_cast<std::size_t>(r.i64(i, 0)) - 1;
    if (n >= out.size() || r.isNull(i, 1)) continue;
    ServerCopy& c = out[n];
    c.present = true;
    c.id = r.i64(i, 1);
    c.headerHash = r.hash(i, 2);
    c.headSeq = r.i64(i, 3);
    c.headHash = r.hash(i, 4);
    c.writer = r.bytes(i, 5);
    c.workstation = r.bytes(i, 6);
    c.outcome = r.bytes(i, 7);
    c.ended = r.bytes(i, 8);
  }
  return Status::Ok();
}

// Reads every journal record first, then runs one query per record for its first changes. The
// count comes from a subquery over all changes, so a record with 35 changes has changes 35 and 20
// named lines.
Status ServerStore::journal(std::vector<MaintenanceRecord>& out) {
  out.clear();
  constexpr int kShown = 20;  // changes named per maintenance; the rest counted
  PgResult r;
  Status st = conn_->exec(
      "SELECT j.id, to_char(j.began AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
      "j.login::text, j.acting::text, coalesce(host(j.client), ''), j.reason, "
      "(SELECT count(*) FROM librato.journal_changes c WHERE c.journal_id = j.id) "
      "FROM librato.journal j ORDER BY j.id",
      {}, r);
  if (!st.ok()) return st;
  for (int i = 0; i < r.rows(); ++i) {
    MaintenanceRecord m;
    m.id = r.i64(i, 0);
    m.began = r.bytes(i, 1);
    m.login = r.bytes(i, 2);
    m.acting = r.bytes(i, 3);
    m.client = r.bytes(i, 4);
    m.reason = r.bytes(i, 5);
    m.changes = r.i64(i, 6);
    out.push_back(std::move(m));
  }
  for (MaintenanceRecord& m : out) {
    // Each optional part is joined inside coalesce, so a change with no run UUID or entry number
    // simply omits that clause instead of turning the whole line NULL.
    st = conn_->exec(
        "SELECT c.operation || ' on ' || c.table_name || coalesce(': run ' || c.run_uuid, '') || "
        "coalesce(', entry ' || c.seq, '') || ' (' || c.detail || ')' "
        "FROM librato.journal_changes c WHERE c.journal_id = $1::bigint ORDER BY c.at LIMIT " +
            std::to_string(kShown),
        {PgParam::Text(std::to_string(m.id))}, r);
    if (!st.ok()) return st;
    for (int i = 0; i < r.rows(); ++i) m.firstChanges.push_back(r.bytes(i, 0));
  }
  return Status::Ok();
}

// Adapts sendHeader to the storage interface: any answer other than Held becomes a Conflict
// carrying the server's words.
Status ServerStore::createRun(const RunHeader& header, const Hash& headerHash, RunId& id) {
  StoredRun run;
  run.header = header;
  run.headerHash = headerHash;
  ServerAnswer answer;
  Status st = sendHeader(run, answer, &id);
  if (!st.ok()) return st;
  if (answer.kind != ServerAnswer::Kind::Held) return Status::Error(Code::Conflict, answer.detail);
  return Status::Ok();
}

// First compares the server's current head with the position the writer expects. If the writer
// expects entry 5 while the server holds 7, it returns Conflict without sending. An empty list
// returns Ok without contacting the server.
Status ServerStore::append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                           const std::vector<Entry>& entries) {
  if (entries.empty()) return Status::Ok();
  std::string uuid;
  Status st = uuidOf(run, uuid);
  ServerAnswer now;
  if (st.ok()) st = held(uuid, now);
  if (!st.ok()) return st;
  if (now.heldSeq != afterSeq || now.heldHash != afterHash)
    return Status::Error(Code::Conflict, "run " + std::to_string(run) + " has moved on to entry " +
                                             std::to_string(now.heldSeq) +
                                             " (this writer expected " + std::to_string(afterSeq) +
                                             ")");
  std::vector<const Entry*> list;
  for (const Entry& e : entries) list.push_back(&e);
  ServerAnswer answer;
  st = sendEntries(uuid, list, answer);
  if (!st.ok()) return st;
  // Missing maps to NotFound, and every other refusal maps to Conflict.
  if (answer.kind != ServerAnswer::Kind::Held)
    return Status::Error(
        answer.kind == ServerAnswer::Kind::Missing ? Code::NotFound : Code::Conflict,
        answer.detail);
  return Status::Ok();
}

Status ServerStore::head(RunId run, std::int64_t& seq, Hash& hash) {
  PgResult r;
  Status st = conn_->exec("SELECT head_seq, head_hash FROM librato.runs WHERE id = $1::bigint",
                          {PgParam::Text(std::to_string(run))}, r);
  if (!st.ok()) return st;
  if (r.rows() == 0)
    return Status::Error(Code::NotFound, "no run " + std::to_string(run) + " on the server");
  seq = r.i64(0, 0);
  hash = r.hash(0, 1);
  return Status::Ok();
}

Status ServerStore::beginBatch() { return conn_->exec("BEGIN"); }

// The COMMIT's status is what the caller gets. A ROLLBACK is attempted only while the connection
// still works, and its own result is ignored.
Status ServerStore::endBatch() {
  Status st = conn_->exec("COMMIT");
  if (!st.ok() && !conn_->broken()) conn_->exec("ROLLBACK");
  return st;
}

// The path is ignored, and every call fails with a pointer to PostgreSQL's own backup tools.
Status ServerStore::backup(const std::string&) {
  return Status::Error(Code::Failed,
                       "the laboratory's server is backed up with PostgreSQL's own tools "
                       "(pg_basebackup with WAL archiving, or pg_dump)");
}

// Always returns an empty ledger with an Ok status, in line with keepsLedger returning false.
Status ServerStore::loadLedger(std::vector<LedgerRecord>& out) {
  // The server keeps no ledger: it refuses every change of what it holds.
  out.clear();
  return Status::Ok();
}

}  // namespace librato::archive
