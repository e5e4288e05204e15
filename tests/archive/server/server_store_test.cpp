// The laboratory's archive on a PostgreSQL server of the test's own: made by
// `server init`, read back exactly as the workstation recorded it, listed and
// filtered as the local archive is, and guarded by the database itself
// against every fork and every change, whoever tries.
#include <gtest/gtest.h>

#include "archive/archive_chain.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::LabServer;

TEST(ServerArchive, InitMakesTheSchemaOnceAndOnlyAnArchiveOpens) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  std::vector<std::string> log;
  ASSERT_TRUE(InitServerArchive(lab.as("admin"), log).ok());
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[1].find("up to date"), std::string::npos) << log[1];
  EXPECT_EQ(lab.value("SELECT value FROM librato.meta WHERE key = 'schema_version'"), "3");

  auto store = lab.open("ws1");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schemaVersion(), kServerSchemaVersion);
  EXPECT_EQ(store->serverId().size(), 36u);
  EXPECT_EQ(store->role(), "ws1");
  EXPECT_EQ(store->serverId(), lab.value("SELECT value FROM librato.meta WHERE key = 'server'"));

  // A database without the schema, and no server at all.
  ASSERT_EQ(LabServer::Cluster().psql("CREATE DATABASE empty_" + lab.database()).status, 0);
  ServerOpenResult none =
      ServerStore::Open(LabServer::Cluster().conninfo("ws1", "empty_" + lab.database()));
  EXPECT_FALSE(none.store);
  EXPECT_EQ(none.status.code, Status::Code::CannotOpen);
  EXPECT_NE(none.status.detail.find("server init"), std::string::npos) << none.status.detail;
  TempDir nowhere;
  ServerOpenResult down = ServerStore::Open("host=" + nowhere.path.string() + " user=ws1");
  EXPECT_FALSE(down.store);
  EXPECT_EQ(down.status.code, Status::Code::Unreachable);
}

TEST(ServerArchive, EveryRunReadsBackAsTheWorkstationRecordedIt) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto server = lab.open("ws1");
  ASSERT_TRUE(server);
  const SyncReport report = Sync(path, *server);
  EXPECT_TRUE(report.refused.empty());
  EXPECT_EQ(report.runs, static_cast<std::int64_t>(uuids.size()));

  auto local = OpenProgram(path);
  std::int64_t items = 0;
  for (const std::string& uuid : uuids) {
    SCOPED_TRACE(uuid);
    RunId localId = 0, serverId = 0;
    ASSERT_TRUE(local->findRun(uuid, localId).ok());
    ASSERT_TRUE(server->findRun(uuid, serverId).ok());
    StoredRun l, s;
    ASSERT_TRUE(local->loadRun(localId, l).ok());
    ASSERT_TRUE(server->loadRun(serverId, s).ok());
    ExpectSameRun(s, l);
    EXPECT_EQ(s.summary.writer, "ws1");
    EXPECT_TRUE(VerifyRun(s).ok()) << ::testing::PrintToString(VerifyRun(s).problems);
    items += l.headSeq + 1;
  }
  EXPECT_EQ(report.items, items) << "each header and entry once";
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.entries"),
            std::to_string(items - static_cast<std::int64_t>(uuids.size())));
  // Nothing is sent twice.
  EXPECT_EQ(Sync(path, *server).items, 0);

  // The list, its pages and the filter as the local archive's.
  auto uuidsOf = [](ArchiveStore& store, const RunFilter& f, const RunPage& page) {
    std::vector<RunSummary> runs;
    EXPECT_TRUE(store.listRuns(f, page, runs).ok());
    std::vector<std::string> out;
    for (const RunSummary& r : runs) out.push_back(r.uuid);
    return out;
  };
  RunFilter byCustomer, literal, byNumber, byDays;
  byCustomer.text = "ЗАВОД";
  literal.text = "50%";
  byNumber.text = "100%_A";
  byDays.fromDay = kFirstDay - 0.375 + 1;
  byDays.toDay = kFirstDay - 0.375 + 2;
  RunFilter noMatch;
  noMatch.text = "5_%";
  for (const RunFilter& f : {RunFilter{}, byCustomer, literal, byNumber, byDays, noMatch}) {
    SCOPED_TRACE("filter '" + f.text + "'");
    RunPage all;
    EXPECT_EQ(uuidsOf(*server, f, all), uuidsOf(*local, f, all));
    std::int64_t a = -1, b = -2;
    ASSERT_TRUE(server->countRuns(f, a).ok());
    ASSERT_TRUE(local->countRuns(f, b).ok());
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(uuidsOf(*server, byCustomer, {}).size(), 1u);
  EXPECT_EQ(uuidsOf(*server, byDays, {}).size(), 2u);
  EXPECT_TRUE(uuidsOf(*server, noMatch, {}).empty()) << "% and _ are no wildcards";
  // Newest first, two at a time, as the window reads it.
  RunPage page;
  page.newestFirst = true;
  page.limit = 2;
  std::vector<std::string> pages;
  for (;;) {
    std::vector<RunSummary> runs;
    ASSERT_TRUE(server->listRuns({}, page, runs).ok());
    for (const RunSummary& r : runs) pages.push_back(r.uuid);
    if (runs.size() < 2) break;
    page.from = runs.back().id;
  }
  EXPECT_EQ(pages, std::vector<std::string>(uuids.rbegin(), uuids.rend()));
  std::vector<RunSummary> open;
  ASSERT_TRUE(server->openRuns(open).ok());
  EXPECT_TRUE(open.empty());
  std::optional<RunId> last;
  ASSERT_TRUE(server->lastRun(last).ok());
  RunId newest = 0;
  ASSERT_TRUE(server->findRun(uuids.back(), newest).ok());
  EXPECT_EQ(last, newest);
  std::vector<std::string> problems;
  ASSERT_TRUE(server->checkStorage(problems).ok());
  EXPECT_TRUE(problems.empty());
}

// An entry of the run as it would be if someone had changed it: its reading
// row's cell edited and the chain hashed again from it.
Entry Forged(const Entry& e, const Hash& previous) {
  Entry f = e;
  f.reading.cells[4] = "100,0099";
  f.hash = EntryHash(previous, f);
  return f;
}

TEST(ServerArchive, TheDatabaseRefusesEveryForkAndEveryChangeWhoeverTries) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto ws1 = lab.open("ws1");
  ASSERT_TRUE(ws1);
  Sync(path, *ws1);
  auto local = OpenProgram(path);
  RunId localId = 0;
  ASSERT_TRUE(local->findRun(uuids[0], localId).ok());
  StoredRun run;
  ASSERT_TRUE(local->loadRun(localId, run).ok());
  const std::string& uuid = run.summary.uuid;
  const std::int64_t n = run.headSeq;
  const std::string before = lab.value(
      "SELECT count(*), max(seq) FROM librato.entries e JOIN "
      "librato.runs r ON r.id = e.run_id WHERE r.uuid = '" +
      uuid + "'");

  // Entries that do not continue the chain the server holds.
  std::size_t reading = 0;
  while (run.entries[reading].kind != EntryKind::Reading) ++reading;
  Entry next = run.entries.back();
  next.kind = EntryKind::Printed;
  next.seq = n + 1;
  next.hash = EntryHash(run.headHash, next);
  Entry wrongPrevious = next;
  wrongPrevious.hash = EntryHash(run.headerHash, next);
  Entry wrongHash = next;
  wrongHash.hash[0] ^= 1;
  Entry gap = next;
  gap.seq = n + 2;
  gap.hash = EntryHash(run.headHash, gap);
  const Hash beforeReading = reading == 0 ? run.headerHash : run.entries[reading - 1].hash;
  struct Attempt {
    const char* what;
    Entry entry;
    ServerAnswer::Kind answer;
  };
  const Attempt attempts[] = {
      {"an entry it holds, changed", Forged(run.entries[reading], beforeReading),
       ServerAnswer::Kind::Refused},
      {"the next entry chained to another hash", wrongPrevious, ServerAnswer::Kind::Refused},
      {"the next entry with a hash of something else", wrongHash, ServerAnswer::Kind::Refused},
      {"an entry after a gap", gap, ServerAnswer::Kind::Behind},
  };
  for (const Attempt& a : attempts) {
    ServerAnswer answer;
    ASSERT_TRUE(ws1->sendEntries(uuid, {&a.entry}, answer).ok()) << a.what;
    EXPECT_EQ(answer.kind, a.answer) << a.what << ": " << answer.detail;
    EXPECT_EQ(answer.heldSeq, n) << a.what;
  }
  // The same header again is held; another header under the run's identity
  // is refused, and so is one that does not match its hash.
  ServerAnswer answer;
  ASSERT_TRUE(ws1->sendHeader(run, answer).ok());
  EXPECT_EQ(answer.kind, ServerAnswer::Kind::Held);
  StoredRun other = run;
  other.header.weightNumbers = {"X", "Y"};
  other.headerHash = HeaderHash(other.header);
  ASSERT_TRUE(ws1->sendHeader(other, answer).ok());
  EXPECT_EQ(answer.kind, ServerAnswer::Kind::Refused) << answer.detail;
  other.header.uuid = NewUuid();
  other.headerHash[5] ^= 1;
  ASSERT_TRUE(ws1->sendHeader(other, answer).ok());
  EXPECT_EQ(answer.kind, ServerAnswer::Kind::Refused) << answer.detail;

  // Another workstation may not add to this one's run, right as its entry is.
  auto ws2 = lab.open("ws2");
  ASSERT_TRUE(ws2);
  ASSERT_TRUE(ws2->sendEntries(uuid, {&next}, answer).ok());
  EXPECT_EQ(answer.kind, ServerAnswer::Kind::Foreign) << answer.detail;
  RunId serverId = 0;
  ASSERT_TRUE(ws2->findRun(uuid, serverId).ok());
  EXPECT_EQ(ws2->append(serverId, n, run.headHash, {next}).code, Status::Code::Conflict);

  // Straight at the tables.
  const std::string one = "(SELECT id FROM librato.runs WHERE uuid = '" + uuid + "')";
  struct Statement {
    const char* role;
    std::string sql;
    const char* refusal;  // in psql's error text
  };
  const Statement statements[] = {
      {"ws1", "UPDATE librato.entries SET body = body WHERE run_id = " + one, "permission denied"},
      {"ws1", "DELETE FROM librato.entries WHERE run_id = " + one, "permission denied"},
      {"ws1",
       "INSERT INTO librato.entries SELECT run_id, seq + 1000, kind, body, hash, received "
       "FROM librato.entries WHERE run_id = " +
           one + " AND seq = 1",
       "permission denied"},
      {"ws1", "UPDATE librato.runs SET customer = 'x' WHERE id = " + one, "permission denied"},
      {"auditor",
       "SELECT * FROM librato.append_entries('" + uuid + "', ARRAY[]::bytea[], ARRAY[]::bytea[])",
       "permission denied"},
      {"auditor", "DELETE FROM librato.runs WHERE id = " + one, "permission denied"},
      // The owner holds every right, and the database still refuses.
      {"keeper", "UPDATE librato.entries SET body = body WHERE run_id = " + one, "append-only"},
      {"keeper",
       "DELETE FROM librato.entries WHERE run_id = " + one + " AND seq = " + std::to_string(n),
       "append-only"},
      {"keeper", "TRUNCATE librato.entries, librato.runs", "append-only"},
      {"keeper", "UPDATE librato.runs SET customer = 'x' WHERE id = " + one, "append-only"},
      {"keeper", "DELETE FROM librato.runs WHERE id = " + one, "append-only"},
      {"keeper",
       "INSERT INTO librato.entries SELECT run_id, seq, kind, body, hash, received "
       "FROM librato.entries WHERE run_id = " +
           one + " AND seq = 2",
       "already"},
  };
  for (const Statement& s : statements) {
    const librato::testing::RunResult r = lab.psql(s.sql, s.role);
    EXPECT_NE(r.status, 0) << s.role << ": " << s.sql;
    EXPECT_NE(r.err.find(s.refusal), std::string::npos) << s.role << ": " << s.sql << "\n" << r.err;
  }
  // A maintenance transaction of the owner's gets through (rolled back).
  const librato::testing::RunResult maintenance = lab.psql(
      "BEGIN; SELECT librato.begin_maintenance('a look'); UPDATE librato.entries SET body = body "
      "WHERE run_id = " +
          one + "; ROLLBACK;",
      "keeper");
  EXPECT_EQ(maintenance.status, 0) << maintenance.err;
  // The reader reads.
  EXPECT_EQ(lab.psql("SELECT count(*) FROM librato.runs", "auditor").status, 0);

  // After all of it the server holds the run as it was sent.
  EXPECT_EQ(lab.value("SELECT count(*), max(seq) FROM librato.entries e JOIN librato.runs r ON "
                      "r.id = e.run_id WHERE r.uuid = '" +
                      uuid + "'"),
            before);
  StoredRun s;
  ASSERT_TRUE(ws1->loadRun(serverId, s).ok());
  ExpectSameRun(s, run);
  EXPECT_TRUE(VerifyRun(s).ok());
}

// The workstation's file changed after its runs reached the server: the
// entries hashed again from the edited one on (a forgery that passes the
// local chain).
void ForgeFrom(const std::string& path, RunId id, std::size_t index) {
  std::unique_ptr<ArchiveStore> store = OpenProgram(path);
  StoredRun run;
  ASSERT_TRUE(store->loadRun(id, run).ok());
  store.reset();
  RawDb db(path);
  Hash prev = index == 0 ? run.headerHash : run.entries[index - 1].hash;
  for (std::size_t i = index; i < run.entries.size(); ++i) {
    Entry& e = run.entries[i];
    if (i == index) {
      ASSERT_EQ(e.kind, EntryKind::Reading);
      e.reading.cells[4] = "100,0099";
      ASSERT_EQ(db.exec("UPDATE readings SET c4 = '100,0099' WHERE run_id = " + std::to_string(id) +
                        " AND seq = " + std::to_string(e.seq)),
                "");
    }
    e.hash = EntryHash(prev, e);
    prev = e.hash;
    const char* table = e.kind == EntryKind::Reading       ? "readings"
                        : e.kind == EntryKind::Computation ? "computations"
                                                           : "events";
    ASSERT_EQ(
        db.exec(std::string("UPDATE ") + table + " SET hash = x'" + HexOf(e.hash) +
                "' WHERE run_id = " + std::to_string(id) + " AND seq = " + std::to_string(e.seq)),
        "");
  }
  ASSERT_EQ(db.exec("UPDATE runs SET head_hash = x'" + HexOf(prev) +
                    "' WHERE id = " + std::to_string(id)),
            "");
}

TEST(ServerArchive, AnEntryChangedInTheLocalFileAfterItWasSentIsRefused) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto server = lab.open("ws1");
  ASSERT_TRUE(server);
  Sync(path, *server);
  RunId first = 0, second = 0, serverFirst = 0;
  StoredRun original;
  {
    auto local = OpenProgram(path);
    ASSERT_TRUE(local->findRun(uuids[0], first).ok());
    ASSERT_TRUE(local->findRun(uuids[1], second).ok());
    ASSERT_TRUE(local->loadRun(first, original).ok());
  }
  ASSERT_TRUE(server->findRun(uuids[0], serverFirst).ok());

  // The first run: an event added after the forgery goes on from the
  // forged chain, which the server does not hold.
  ForgeFrom(path, first, 1);
  {
    auto local = OpenProgram(path);
    Entry printed;
    printed.kind = EntryKind::Printed;
    printed.at = kFirstDay + 10;
    printed.atIso = "2024-05-13T09:00:00.000+03:00";
    ASSERT_TRUE(AppendToEndedRun(*local, first, {printed}).ok());
  }
  // The second: the note of what was sent is lost, and the edited entry
  // itself goes again.
  ForgeFrom(path, second, 1);
  ASSERT_EQ(RawDb(path).exec("DELETE FROM replication WHERE run_id = " + std::to_string(second)),
            "");

  std::vector<ReplicaRefusal> found;
  const SyncReport report = Sync(path, *server, nullptr, &found);
  // The first is found by the check at the connection, before anything is
  // sent: the file no longer holds what the server confirmed.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].uuid, uuids[0]);
  EXPECT_EQ(found[0].kind, ReplicaRefusal::Kind::LocalChanged) << found[0].reason;
  EXPECT_EQ(found[0].protocolNumber, "П-101");
  // The second, whose note is lost, is refused by the server itself.
  ASSERT_EQ(report.refused.size(), 1u);
  EXPECT_EQ(report.refused[0].uuid, uuids[1]);
  EXPECT_NE(report.refused[0].reason.find("another content"), std::string::npos)
      << report.refused[0].reason;

  // The server keeps its copies; the refused runs are not offered again,
  // and the other runs go on.
  StoredRun kept;
  ASSERT_TRUE(server->loadRun(serverFirst, kept).ok());
  ExpectSameRun(kept, original);
  EXPECT_TRUE(VerifyRun(kept).ok());
  {
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 4, kFirstDay + 20);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
  }
  const SyncReport later = Sync(path, *server);
  EXPECT_TRUE(later.refused.empty());
  EXPECT_EQ(later.runs, 1);
}

// The server put back from an older backup: it holds less than the local
// notes say (a run cut back, a run missing). The next sync asks it what it
// holds and sends the rest.
TEST(ServerArchive, AServerPutBackFromAnOlderBackupGetsWhatItLacks) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto server = lab.open("ws1");
  ASSERT_TRUE(server);
  Sync(path, *server);
  const std::string cut = "(SELECT id FROM librato.runs WHERE uuid = '" + uuids[0] + "')";
  const std::string gone = "(SELECT id FROM librato.runs WHERE uuid = '" + uuids[1] + "')";
  const librato::testing::RunResult restore = lab.maintain(
      "DELETE FROM librato.entries WHERE run_id = " + cut +
          " AND seq > 10;"
          "UPDATE librato.runs SET head_seq = 10, head_hash = (SELECT hash FROM librato.entries "
          "WHERE run_id = " +
          cut +
          " AND seq = 10), readings = (SELECT count(*) FROM "
          "librato.entries WHERE run_id = " +
          cut +
          " AND kind = 1), ended = NULL, outcome = NULL "
          "WHERE id = " +
          cut +
          ";"
          "DELETE FROM librato.entries WHERE run_id = " +
          gone +
          ";"
          "DELETE FROM librato.runs WHERE id = " +
          gone,
      "the server put back from an older backup");
  ASSERT_EQ(restore.status, 0) << restore.err;

  const SyncReport report = Sync(path, *server);
  EXPECT_TRUE(report.refused.empty());
  EXPECT_EQ(report.runs, 2);
  auto local = OpenProgram(path);
  for (const std::string& u : uuids) {
    RunId l = 0, s = 0;
    ASSERT_TRUE(local->findRun(u, l).ok());
    ASSERT_TRUE(server->findRun(u, s).ok()) << u;
    StoredRun a, b;
    ASSERT_TRUE(local->loadRun(l, a).ok());
    ASSERT_TRUE(server->loadRun(s, b).ok());
    ExpectSameRun(b, a);
    EXPECT_TRUE(VerifyRun(b).ok());
  }
  std::int64_t count = 0;
  ASSERT_TRUE(server->countRuns({}, count).ok());
  EXPECT_EQ(count, static_cast<std::int64_t>(uuids.size()));
}

// Notes that are lost at one moment: the server has committed, the program
// dies before it notes so.
class NotesLostAt final : public ReplicaNotes {
 public:
  NotesLostAt(ReplicaNotes& inner, int lostAt) : in_(inner), lostAt_(lostAt) {}
  Status noteServer(const std::string& id) override { return in_.noteServer(id); }
  Status notedServer(std::string& id) override { return in_.notedServer(id); }
  Status pendingRuns(RunId after, int limit, std::vector<ReplicaRun>& out) override {
    return in_.pendingRuns(after, limit, out);
  }
  Status noteHeld(RunId run, std::int64_t seq, const Hash& hash, const std::string& when) override {
    if (++notes_ == lostAt_) return Status::Error(Status::Code::Failed, "the program died here");
    return in_.noteHeld(run, seq, hash, when);
  }
  Status noteRefused(RunId run, const std::string& why, const std::string& when) override {
    return in_.noteRefused(run, why, when);
  }
  Status refusals(std::vector<ReplicaRefusal>& out) override { return in_.refusals(out); }
  Status clearRefusals() override { return in_.clearRefusals(); }
  Status backlog(ReplicaBacklog& out) override { return in_.backlog(out); }
  Status heldRuns(RunId after, int limit, std::vector<ReplicaRun>& out) override {
    return in_.heldRuns(after, limit, out);
  }
  Status forget(RunId run) override { return in_.forget(run); }

 private:
  ReplicaNotes& in_;
  int lostAt_;
  int notes_ = 0;
};

TEST(ServerArchive, AResendAfterTheServersCommitWasNotNotedChangesNothing) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto server = lab.open("ws1");
  ASSERT_TRUE(server);
  std::int64_t total = 0;
  {
    auto local = OpenProgram(path);
    for (const std::string& u : uuids) {
      RunId id = 0;
      std::int64_t seq = 0;
      Hash h{};
      ASSERT_TRUE(local->findRun(u, id).ok());
      ASSERT_TRUE(local->head(id, seq, h).ok());
      total += seq;
    }
  }
  // Lost after a header, after a run's entries, and after a later run's.
  for (int lostAt : {1, 2, 5, 8}) {
    SCOPED_TRACE("note " + std::to_string(lostAt) + " lost");
    OpenOptions o;
    o.mode = OpenOptions::Mode::Companion;
    {
      OpenResult local = OpenSqliteArchive(path, o);
      ASSERT_TRUE(local.store);
      NotesLostAt notes(*local.store->replicaNotes(), lostAt);
      SyncReport report;
      const Status st = SyncArchive(*local.store, notes, *server, report);
      EXPECT_FALSE(st.ok()) << "the pass ends where the program died";
    }
    Sync(path, *server);  // the next start
    EXPECT_EQ(lab.value("SELECT count(*) FROM librato.entries"), std::to_string(total));
    EXPECT_EQ(lab.value("SELECT count(*) FROM librato.runs"), std::to_string(uuids.size()));
    // Begin again from nothing on the server for the next round.
    const librato::testing::RunResult cleared =
        lab.maintain("DELETE FROM librato.entries; DELETE FROM librato.runs");
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    ASSERT_EQ(RawDb(path).exec("DELETE FROM replication"), "");
  }
  // And once through without a loss: every run checks out, and the list's
  // count, kept by the inserts, followed the maintenance's removals.
  Sync(path, *server);
  std::int64_t count = 0;
  ASSERT_TRUE(server->countRuns({}, count).ok());
  EXPECT_EQ(count, static_cast<std::int64_t>(uuids.size()));
  auto local = OpenProgram(path);
  for (const std::string& u : uuids) {
    RunId l = 0, s = 0;
    ASSERT_TRUE(local->findRun(u, l).ok());
    ASSERT_TRUE(server->findRun(u, s).ok());
    StoredRun a, b;
    ASSERT_TRUE(local->loadRun(l, a).ok());
    ASSERT_TRUE(server->loadRun(s, b).ok());
    ExpectSameRun(b, a);
  }
}

}  // namespace
}  // namespace librato::archive::testing
