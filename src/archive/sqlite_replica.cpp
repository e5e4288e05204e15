// The notes of what the laboratory's server holds of the runs (schema
// version 5): read and written by the replication's own connection, each
// note its own short transaction.
#include "archive/sqlite_detail.h"

namespace librato::archive::detail {

// Steps a statement that must finish without a row; any other result code returns ErrorOf(db_,
// ...) from the enclosing function, so it serves only in SqliteStore members whose body returns
// Status.
#define LIBRATO_STEP_DONE(s, what)                          \
  do {                                                      \
    const int rc_ = (s)->step();                            \
    if (rc_ != SQLITE_DONE) return ErrorOf(db_, rc_, what); \
  } while (0)

// Reads the one row that the CHECK (one = 1) allows; the same server leaves every note as it is,
// while a different or first server deletes all replication rows before the new server replaces
// the old, both inside the one write call.
Status SqliteStore::noteServer(const std::string& serverId) {
  return write("noting the laboratory's server", [&]() -> Status {
    Status st;
    std::string noted;
    bool known = false;
    {
      auto s = stmt("SELECT server FROM replication_server WHERE one = 1", st);
      if (!s) return st;
      const int rc = s->step();
      if (rc == SQLITE_ROW) {
        known = true;
        noted = s->text(0);
      } else if (rc != SQLITE_DONE) {
        return ErrorOf(db_, rc, "reading the laboratory's server");
      }
    }
    // With no row yet, known stays false, so the first server also passes through the delete,
    // which on an empty table removes nothing.
    if (known && noted == serverId) return Status::Ok();
    // Another server holds none of what was noted about the last one.
    auto clear = stmt("DELETE FROM replication", st);
    if (!clear) return st;
    LIBRATO_STEP_DONE(clear, "forgetting the notes about another server");
    auto set = stmt("INSERT OR REPLACE INTO replication_server (one, server) VALUES (1, ?)", st);
    if (!set) return st;
    set->bind(1, serverId);
    LIBRATO_STEP_DONE(set, "noting the laboratory's server");
    return Status::Ok();
  });
}

// No server noted yet is not an error: serverId stays empty and Ok is returned; it is cleared
// first, so a failed read also leaves it empty.
Status SqliteStore::notedServer(std::string& serverId) {
  serverId.clear();
  Status st;
  auto s = stmt("SELECT server FROM replication_server WHERE one = 1", st);
  if (!s) return st;
  const int rc = s->step();
  if (rc == SQLITE_ROW) {
    serverId = s->text(0);
    return Status::Ok();
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading the laboratory's server");
  return Status::Ok();
}

// Shared by pendingRuns and heldRuns: the SQL must select these nine columns in this order and
// take ?1 as the id to start after and ?2 as the limit.
Status SqliteStore::replicaRuns(const char* sql, RunId after, int limit,
                                std::vector<ReplicaRun>& out, const char* what) {
  Status st;
  auto s = stmt(sql, st);
  if (!s) return st;
  s->bind(1, after);
  // A limit of 0 or below becomes -1, which SQLite's LIMIT treats as no limit, so pendingRuns(0,
  // 0, out) returns every pending run.
  s->bind(2, static_cast<std::int64_t>(limit > 0 ? limit : -1));
  // Cleared only once the statement is prepared: a failed prepare leaves out as it was, and a
  // failed step leaves the rows read so far.
  out.clear();
  int rc;
  while ((rc = s->step()) == SQLITE_ROW) {
    ReplicaRun r;
    r.id = s->i64(0);
    r.uuid = s->text(1);
    r.headSeq = s->i64(2);
    r.heldSeq = s->i64(3);
    r.heldHash = s->hash(4);
    r.headerHash = s->hash(5);
    r.headHash = s->hash(6);
    r.outcome = s->text(7);
    r.ended = s->text(8);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, what);
  return Status::Ok();
}

// A run with no note counts as held_seq -1, so a run at head_seq 0 (header only) is still offered;
// refused runs are skipped. For the next page, pass the last id returned as after.
Status SqliteStore::pendingRuns(RunId after, int limit, std::vector<ReplicaRun>& out) {
  return replicaRuns(
      "SELECT r.id, r.uuid, r.head_seq, coalesce(p.held_seq, -1), p.held_hash, r.header_hash, "
      "r.head_hash, coalesce(r.outcome, ''), coalesce(r.ended, '') FROM runs r "
      "LEFT JOIN replication p ON p.run_id = r.id "
      "WHERE r.id > ?1 AND p.refused IS NULL AND r.head_seq > coalesce(p.held_seq, -1) "
      "ORDER BY r.id LIMIT ?2",
      after, limit, out, "finding what the server lacks");
}

// Inserts or overwrites the note; a new hold also sets refused to NULL, so pendingRuns considers
// the run again.
Status SqliteStore::noteHeld(RunId run, std::int64_t seq, const Hash& hash,
                             const std::string& when) {
  return write("noting what the server holds", [&]() -> Status {
    Status st;
    auto s = stmt(
        "INSERT INTO replication (run_id, held_seq, held_hash, refused, noted) "
        "VALUES (?1, ?2, ?3, NULL, ?4) ON CONFLICT (run_id) DO UPDATE SET "
        "held_seq = excluded.held_seq, held_hash = excluded.held_hash, refused = NULL, "
        "noted = excluded.noted",
        st);
    if (!s) return st;
    s->bind(1, run);
    s->bind(2, seq);
    s->bind(3, hash);
    s->bind(4, when);
    LIBRATO_STEP_DONE(s, "noting what the server holds");
    return Status::Ok();
  });
}

// A new row starts at held_seq -1 with no hash; an existing row keeps its held_seq and hash, and
// only the reason and moment change.
Status SqliteStore::noteRefused(RunId run, const std::string& reason, const std::string& when) {
  return write("noting a refusal of the server", [&]() -> Status {
    Status st;
    auto s = stmt(
        "INSERT INTO replication (run_id, held_seq, held_hash, refused, noted) "
        "VALUES (?1, -1, NULL, ?2, ?3) ON CONFLICT (run_id) DO UPDATE SET "
        "refused = excluded.refused, noted = excluded.noted",
        st);
    if (!s) return st;
    s->bind(1, run);
    s->bind(2, reason);
    s->bind(3, when);
    LIBRATO_STEP_DONE(s, "noting a refusal of the server");
    return Status::Ok();
  });
}

// Lists only notes with a reason, joined to their runs and in run id order; out is cleared after
// the statement is prepared.
Status SqliteStore::refusals(std::vector<ReplicaRefusal>& out) {
  Status st;
  auto s = stmt(
      "SELECT r.id, r.uuid, r.protocol_number, r.started, p.refused, p.noted "
      "FROM replication p JOIN runs r ON r.id = p.run_id WHERE p.refused IS NOT NULL "
      "ORDER BY r.id",
      st);
  if (!s) return st;
  out.clear();
  int rc;
  while ((rc = s->step()) == SQLITE_ROW) {
    ReplicaRefusal r;
    r.id = s->i64(0);
    r.uuid = s->text(1);
    r.protocolNumber = s->text(2);
    r.started = s->text(3);
    r.reason = s->text(4);
    r.noted = s->text(5);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return ErrorOf(db_, rc, "reading the server's refusals");
  return Status::Ok();
}

// held_seq is kept, so pendingRuns offers each run again from what the server last held.
Status SqliteStore::clearRefusals() {
  return write("offering the refused runs again", [&]() -> Status {
    Status st;
    auto s = stmt("UPDATE replication SET refused = NULL WHERE refused IS NOT NULL", st);
    if (!s) return st;
    LIBRATO_STEP_DONE(s, "offering the refused runs again");
    return Status::Ok();
  });
}

// held_seq >= 0 leaves out runs that were refused before the server held even their header.
Status SqliteStore::heldRuns(RunId after, int limit, std::vector<ReplicaRun>& out) {
  return replicaRuns(
      "SELECT r.id, r.uuid, r.head_seq, p.held_seq, p.held_hash, r.header_hash, r.head_hash, "
      "coalesce(r.outcome, ''), coalesce(r.ended, '') FROM replication p "
      "JOIN runs r ON r.id = p.run_id "
      "WHERE p.run_id > ?1 AND p.refused IS NULL AND p.held_seq >= 0 ORDER BY p.run_id LIMIT ?2",
      after, limit, out, "reading what the server holds");
}

// Without its note, the run counts as held_seq -1 in pendingRuns and backlog, so it is offered in
// full again.
Status SqliteStore::forget(RunId run) {
  return write("forgetting a note about the server", [&]() -> Status {
    Status st;
    auto s = stmt("DELETE FROM replication WHERE run_id = ?", st);
    if (!s) return st;
    s->bind(1, run);
    LIBRATO_STEP_DONE(s, "forgetting a note about the server");
    return Status::Ok();
  });
}

// items sums what each pending run lacks: head_seq 5 with held_seq 2 adds 3, and head_seq 0 with
// no note adds 1 (0 minus -1); coalesce gives 0 when no run is pending.
Status SqliteStore::backlog(ReplicaBacklog& out) {
  out = ReplicaBacklog{};
  Status st;
  {
    auto s = stmt(
        "SELECT coalesce(sum(r.head_seq - coalesce(p.held_seq, -1)), 0), count(*) FROM runs r "
        "LEFT JOIN replication p ON p.run_id = r.id "
        "WHERE p.refused IS NULL AND r.head_seq > coalesce(p.held_seq, -1)",
        st);
    if (!s) return st;
    const int rc = s->step();
    // An aggregate query without GROUP BY yields exactly one row, so any other result is an error.
    if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "counting what waits for the server");
    out.items = s->i64(0);
    out.runs = s->i64(1);
  }
  // The moments are noted in UTC, so the latest is the greatest text.
  auto s = stmt(
      "SELECT (SELECT count(*) FROM replication WHERE refused IS NOT NULL), "
      "(SELECT max(noted) FROM replication WHERE refused IS NULL AND held_seq >= 0)",
      st);
  if (!s) return st;
  const int rc = s->step();
  if (rc != SQLITE_ROW) return ErrorOf(db_, rc, "counting what waits for the server");
  out.refusedRuns = s->i64(0);
  out.lastReached = s->text(1);
  return Status::Ok();
}

}  // namespace librato::archive::detail
