// The laboratory's copy against its own roles, each tried as an attacker
// would: another writer's open transaction holds up no other writer; a run
// the server cannot take now waits for the next pass while the later runs
// go on; a writer's own maintenance setting reaches nothing, and the owner's
// maintenance is journaled; a run's identity stays with the role that first
// sent it; a server of another identity is given nothing; two sends of one
// run at once are both answered.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "archive/archive_inputs.h"
#include "archive/server/pg_connection.h"
#include "archive/server/replicator.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::LabServer;
using librato::testing::RunResult;

// A session of the test's own as `role`, for holding a transaction open.
std::unique_ptr<PgConnection> Session(const LabServer& lab, const std::string& role,
                                      PgConnection::Options o = {}) {
  Status st;
  std::unique_ptr<PgConnection> c = PgConnection::Open(lab.as(role), o, st);
  EXPECT_TRUE(c) << st.detail;
  return c;
}

// A store whose waits end well within the test: a regression fails, never
// hangs.
std::unique_ptr<ServerStore> Store(const LabServer& lab, const std::string& role,
                                   int lockTimeoutMs = 5000) {
  ServerStore::Options o;
  o.statementTimeoutMs = 30000;
  o.lockTimeoutMs = lockTimeoutMs;
  ServerOpenResult r = ServerStore::Open(lab.as(role), o);
  EXPECT_TRUE(r.store) << r.status.detail;
  return std::move(r.store);
}

StoredRun LocalRun(const std::string& path, const std::string& uuid) {
  auto store = OpenProgram(path);
  RunId id = 0;
  StoredRun run;
  EXPECT_TRUE(store->findRun(uuid, id).ok());
  EXPECT_TRUE(store->loadRun(id, run).ok());
  return run;
}

// An event added to an ended run of the file (a protocol printed again).
void PrintedAgain(const std::string& path, const std::string& uuid, double day) {
  auto store = OpenProgram(path);
  RunId id = 0;
  ASSERT_TRUE(store->findRun(uuid, id).ok());
  Entry printed;
  printed.kind = EntryKind::Printed;
  printed.at = day;
  printed.atIso = "2024-06-01T10:00:00.000+03:00";
  ASSERT_TRUE(AppendToEndedRun(*store, id, {printed}).ok());
}

// One more finished run in the file; its uuid.
std::string OneMoreRun(const std::string& path, double day) {
  auto store = OpenProgram(path);
  RunRecorder rec(store.get());
  Walker w(rec, SampleParams(1, false, true, true, 1), 4, day);
  EXPECT_TRUE(w.begin().ok());
  w.run(w.sampleReadings());
  EXPECT_TRUE(w.end(Outcome::Finished).ok());
  return rec.uuid();
}

// Every run of the file on the server as the file holds it.
void ExpectAllOnServer(const std::string& path, ServerStore& server) {
  auto local = OpenProgram(path);
  std::vector<RunSummary> runs;
  ASSERT_TRUE(local->listAll({}, runs).ok());
  for (const RunSummary& r : runs) {
    SCOPED_TRACE(r.uuid);
    StoredRun a, b;
    RunId id = 0;
    ASSERT_TRUE(local->loadRun(r.id, a).ok());
    ASSERT_TRUE(server.findRun(r.uuid, id).ok());
    ASSERT_TRUE(server.loadRun(id, b).ok());
    ExpectSameRun(b, a);
  }
}

TEST(ServerGuards, AWritersOpenTransactionHoldsUpNoOtherWriter) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string ws1Path = dir.file("ws1.sqlite3"), ws2Path = dir.file("ws2.sqlite3");
  const std::vector<std::string> ws1Runs = RecordVariedRuns(ws1Path, kFirstDay, dir.path.string());
  const std::vector<std::string> ws2Runs =
      RecordVariedRuns(ws2Path, kFirstDay + 30, dir.path.string());
  auto ws1 = Store(lab, "ws1");
  ASSERT_TRUE(ws1);
  Sync(ws1Path, *ws1);

  // ws2, in one transaction it keeps open: whatever it may lock. The
  // tables are read under a share lock (all it may take: every stronger
  // one, and every row lock, needs a right it lacks); ws1's run is asked
  // to take entries, which used to lock its row before the owner was
  // looked at; and ws2 starts a run of its own, which used to hold the one
  // row of the count of runs.
  auto ws2 = Store(lab, "ws2");
  ASSERT_TRUE(ws2);
  PgConnection& open = ws2->connection();
  ASSERT_TRUE(open.exec("BEGIN").ok());
  ASSERT_TRUE(open.exec("LOCK TABLE librato.runs, librato.entries, librato.counts, "
                        "librato.identities IN ACCESS SHARE MODE")
                  .ok());
  const StoredRun theirs = LocalRun(ws1Path, ws1Runs[0]);
  const StoredRun mine = LocalRun(ws2Path, ws2Runs[0]);
  ServerAnswer a;
  ASSERT_TRUE(ws2->sendEntries(ws1Runs[0], {&theirs.entries.back()}, a).ok());
  EXPECT_EQ(a.kind, ServerAnswer::Kind::Foreign) << a.detail;
  ASSERT_TRUE(ws2->sendHeader(mine, a).ok());
  EXPECT_EQ(a.kind, ServerAnswer::Kind::Held) << a.detail;

  // Meanwhile ws1 adds to that very run and starts new runs: all of it
  // arrives at once, nothing is left for a later pass.
  PrintedAgain(ws1Path, ws1Runs[0], kFirstDay + 20);
  OneMoreRun(ws1Path, kFirstDay + 21);
  OneMoreRun(ws1Path, kFirstDay + 22);
  Status st;
  const SyncReport report = Sync(ws1Path, *ws1, &st);
  ASSERT_TRUE(st.ok()) << st.detail;
  EXPECT_TRUE(report.skipped.empty()) << report.skipped.front().reason;
  EXPECT_TRUE(report.refused.empty());
  EXPECT_EQ(report.runs, 3);
  ExpectAllOnServer(ws1Path, *ws1);

  // Stronger locks, on rows or tables, are not ws2's to take.
  ASSERT_TRUE(open.exec("ROLLBACK").ok());
  const std::string one = "(SELECT id FROM librato.runs WHERE uuid = '" + ws1Runs[0] + "')";
  for (const std::string& sql : {
           "BEGIN; SELECT id FROM librato.runs WHERE id = " + one + " FOR UPDATE",
           "BEGIN; SELECT id FROM librato.runs WHERE id = " + one + " FOR KEY SHARE",
           std::string("BEGIN; SELECT runs FROM librato.counts FOR SHARE"),
           std::string("BEGIN; LOCK TABLE librato.runs IN ROW EXCLUSIVE MODE"),
           std::string("BEGIN; LOCK TABLE librato.counts IN SHARE MODE"),
       }) {
    const RunResult r = lab.psql(sql, "ws2");
    EXPECT_NE(r.status, 0) << sql;
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << sql << "\n" << r.err;
  }
}

TEST(ServerGuards, ARunThatCannotBeSentNowWaitsForTheNextPassAndTheOthersGoOn) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto ws1 = Store(lab, "ws1", 300);
  ASSERT_TRUE(ws1);
  Sync(path, *ws1);
  // The oldest run has something new; a later run is recorded.
  PrintedAgain(path, uuids[0], kFirstDay + 20);
  const std::string later = OneMoreRun(path, kFirstDay + 21);

  // Another session of the same role holds the oldest run (a send of it by
  // a second program that does not end).
  auto holder = Session(lab, "ws1");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("BEGIN").ok());
  PgResult r;
  ASSERT_TRUE(holder
                  ->exec("SELECT * FROM librato.append_entries($1::uuid, '{}'::bytea[], "
                         "'{}'::bytea[])",
                         {PgParam::Text(uuids[0])}, r)
                  .ok());

  // The tool with a time limit shorter than its wait for the lock: it says
  // what it could not send, and so does its status.
  const RunResult timed =
      librato::testing::RunProgram({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("ws1"), "sync",
                                    "--archive", path, "--time-limit", "1"},
                                   {}, "", 60);
  EXPECT_EQ(timed.status, 1) << timed.out << timed.err;
  EXPECT_NE(timed.out.find("sync: the time limit of 1 s ran out; not sent: 2 runs ("),
            std::string::npos)
      << timed.out;
  EXPECT_NE(timed.out.find("  run 1 " + uuids[0] + ": entries "), std::string::npos) << timed.out;
  EXPECT_NE(timed.out.find(" " + later + ": header and entries 1-"), std::string::npos)
      << timed.out;

  // A pass skips it, named once, and sends the later run whole.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Status st;
    const SyncReport report = Sync(path, *ws1, &st);
    ASSERT_TRUE(st.ok()) << st.detail;
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].uuid, uuids[0]);
    EXPECT_NE(report.skipped[0].reason.find("lock"), std::string::npos) << report.skipped[0].reason;
    EXPECT_EQ(report.runs, pass == 0 ? 1 : 0);
    EXPECT_TRUE(report.refused.empty());
  }
  RunId id = 0;
  ASSERT_TRUE(ws1->findRun(later, id).ok());
  StoredRun copy;
  ASSERT_TRUE(ws1->loadRun(id, copy).ok());
  ExpectSameRun(copy, LocalRun(path, later));

  // Once the other send is over, the run arrives: by the next pass, or by
  // the tool's own send above, which the server may finish once the lock is
  // free though nobody waits for its answer (the pass then finds it held).
  ASSERT_TRUE(holder->exec("ROLLBACK").ok());
  const SyncReport report = Sync(path, *ws1);
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_TRUE(report.refused.empty());
  ExpectAllOnServer(path, *ws1);
}

TEST(ServerGuards, AWritersOwnMaintenanceSettingReachesNothing) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  // A maintenance the owner really held once: its journal's number is no
  // key for anyone else's session.
  ASSERT_EQ(lab.maintain("SELECT 1", "a look at the archive").status, 0);
  const std::string journal = lab.value("SELECT max(id) FROM librato.journal");
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  RecordVariedRuns(path, kFirstDay, dir.path.string());
  for (const std::string& setting : {std::string("on"), journal}) {
    SCOPED_TRACE(setting);
    auto ws1 = Store(lab, "ws1");
    ASSERT_TRUE(ws1);
    ASSERT_TRUE(ws1->connection().exec("SET librato.maintenance = '" + setting + "'").ok());
    OneMoreRun(path, kFirstDay + 40 + static_cast<double>(setting.size()));
    Status st;
    Sync(path, *ws1, &st);
    ASSERT_TRUE(st.ok()) << st.detail;
    // Every run's list line follows its entries (readings, end, head).
    ExpectAllOnServer(path, *ws1);
  }
  // Nor does anyone's setting open the tables without the owner's
  // journaled begin; the begin itself is the owner's alone, and it needs a
  // reason.
  const std::string first = "(SELECT min(id) FROM librato.runs)";
  struct Attempt {
    const char* role;
    std::string sql;
    const char* refusal;
  };
  const Attempt attempts[] = {
      {"ws1", "SET librato.maintenance = on; DELETE FROM librato.entries", "permission denied"},
      {"keeper",
       "BEGIN; SET LOCAL librato.maintenance = '" + journal +
           "'; DELETE FROM librato.entries WHERE run_id = " + first,
       "append-only"},
      {"keeper",
       "BEGIN; SET LOCAL librato.maintenance = on; TRUNCATE librato.entries, librato.runs",
       "append-only"},
      {"ws1", "SELECT librato.begin_maintenance('mine')", "permission denied"},
      {"auditor", "SELECT librato.begin_maintenance('mine')", "permission denied"},
      {"keeper", "BEGIN; SELECT librato.begin_maintenance('  ')", "needs its reason"},
      // What the journal and the identities keep stays, maintenance or not.
      {"keeper",
       "BEGIN; SELECT librato.begin_maintenance('tidy the journal'); DELETE FROM librato.journal",
       "for good"},
      {"keeper",
       "BEGIN; SELECT librato.begin_maintenance('tidy'); DELETE FROM librato.entries WHERE run_id "
       "= " +
           first + " AND seq = 1; DELETE FROM librato.journal_changes",
       "for good"},
      {"keeper",
       "BEGIN; SELECT librato.begin_maintenance('rebind'); UPDATE librato.identities SET writer = "
       "'ws2'",
       "for good"},
      {"keeper", "BEGIN; SELECT librato.begin_maintenance('forget'); TRUNCATE librato.identities",
       "for good"},
  };
  const std::string before = lab.value(
      "SELECT (SELECT count(*) FROM librato.entries) || '|' || (SELECT count(*) FROM "
      "librato.journal) || '|' || (SELECT count(*) FROM librato.identities)");
  for (const Attempt& a : attempts) {
    const RunResult r = lab.psql(a.sql, a.role);
    EXPECT_NE(r.status, 0) << a.role << ": " << a.sql;
    EXPECT_NE(r.err.find(a.refusal), std::string::npos) << a.role << ": " << a.sql << "\n" << r.err;
  }
  EXPECT_EQ(lab.value("SELECT (SELECT count(*) FROM librato.entries) || '|' || (SELECT count(*) "
                      "FROM librato.journal) || '|' || (SELECT count(*) FROM librato.identities)"),
            before);
}

// The owner is no superuser in all but name: nobody logs in as it, and a
// login granted it for a maintenance makes no roles, runs no program on the
// server and resets no workstation's password. A guard that does not fire
// is told by the check, with the journal.
TEST(ServerGuards, TheOwnerIsNoSuperuserInAllButNameAndADisabledGuardIsTold) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  const RunResult login = lab.psql("SELECT 1", "librato_owner");
  EXPECT_NE(login.status, 0);
  EXPECT_NE(login.err.find("not permitted to log in"), std::string::npos) << login.err;
  const struct {
    const char* sql;
    const char* refusal;
  } attempts[] = {
      {"GRANT pg_execute_server_program TO keeper", "must have admin option"},
      {"CREATE ROLE intruder LOGIN SUPERUSER", "must be superuser"},
      {"CREATE ROLE intruder LOGIN", "permission denied"},
      {"ALTER ROLE ws1 PASSWORD 'reset'", "permission denied"},
      {"COPY (SELECT 1) TO PROGRAM 'true'", "must be superuser or have privileges"},
      {"SET ROLE admin", "permission denied"},
  };
  for (const auto& a : attempts) {
    const RunResult r = lab.psql(a.sql, "keeper");
    EXPECT_NE(r.status, 0) << a.sql;
    EXPECT_NE(r.err.find(a.refusal), std::string::npos) << a.sql << "\n" << r.err;
  }
  const auto check = [&] {
    return librato::testing::RunProgram(
        {LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("auditor"), "server", "check"}, {}, "", 60);
  };
  RunResult r = check();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* want :
       {"connection: a socket on this computer\n", "maintenance: not this role\n",
        "owner: librato_owner, which cannot log in\n", "guards: every trigger fires\n",
        "maintenance journal: no maintenance\n"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "in\n" << r.out;
  // The cluster's superuser turns two guards off: the check says which.
  ASSERT_EQ(lab.psql("ALTER TABLE librato.runs DISABLE TRIGGER runs_update; "
                     "ALTER TABLE librato.entries ENABLE REPLICA TRIGGER entries_append_only")
                .status,
            0);
  ASSERT_EQ(lab.maintain("SELECT 1", "looked at the guards").status, 0);
  r = check();
  EXPECT_EQ(r.status, 1);
  for (const char* want :
       {"guards: trigger entries_append_only on librato.entries fires only in replication "
        "sessions\n",
        "guards: trigger runs_update on librato.runs is disabled\n",
        "maintenance journal: 1 maintenance transaction\n",
        ", login keeper on the server's own socket, reason \"looked at the guards\": 0 rows "
        "changed\n"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "in\n" << r.out;
  EXPECT_NE(
      librato::testing::RunProgram(
          {LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("keeper"), "server", "check"}, {}, "", 60)
          .out.find("maintenance: this role may begin it\n"),
      std::string::npos);
}

// The run's header as a maintenance would forge it: another customer, the
// header's hash and the chain after it computed anew, so that the server's
// own check of the run passes.
struct Forged {
  std::string header;
  Hash headerHash{};
  std::vector<Hash> hashes;  // entry i's
};
// Another customer in a header's inputs (what its bytes hold).
RunHeader OtherCustomer(RunHeader h, const std::string& customer) {
  for (auto& [name, value] : h.inputs)
    if (name == "Customer") value = customer;
  h.params.Customer = customer;
  return h;
}

Forged ForgeHeader(const StoredRun& run) {
  const RunHeader h = OtherCustomer(run.header, "ООО «Другой заказчик»");
  Forged f;
  f.header = HeaderBytes(h);
  f.headerHash = HeaderHash(h);
  Hash prev = f.headerHash;
  for (const Entry& e : run.entries) {
    prev = EntryHash(prev, e);
    f.hashes.push_back(prev);
  }
  return f;
}

TEST(ServerGuards, TheOwnersRewriteCutAndDeletionAreFoundByTheWorkstationAndTheAuditor) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  ::chmod(dir.path.c_str(), 0755);
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  {
    auto ws1 = Store(lab, "ws1");
    ASSERT_TRUE(ws1);
    Sync(path, *ws1);
  }
  // The owner, in one journaled maintenance: run 0's header rewritten and
  // its chain hashed anew; run 1 deleted; run 2 cut back to its tenth entry.
  const StoredRun rewritten = LocalRun(path, uuids[0]);
  const Forged f = ForgeHeader(rewritten);
  auto id = [](const std::string& u) {
    return "(SELECT id FROM librato.runs WHERE uuid = '" + u + "')";
  };
  std::string hex;
  for (unsigned char b : f.header) {
    static const char* const kDigits = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  std::string sql = "UPDATE librato.runs SET header = '\\x" + hex + "', header_hash = '\\x" +
                    HexOf(f.headerHash) +
                    "', customer = 'ООО «Другой заказчик»', head_hash = '\\x" +
                    HexOf(f.hashes.back()) + "' WHERE id = " + id(uuids[0]);
  for (std::size_t i = 0; i < f.hashes.size(); ++i)
    sql += "; UPDATE librato.entries SET hash = '\\x" + HexOf(f.hashes[i]) +
           "' WHERE run_id = " + id(uuids[0]) + " AND seq = " + std::to_string(i + 1);
  sql += "; DELETE FROM librato.entries WHERE run_id = " + id(uuids[1]) +
         "; DELETE FROM librato.runs WHERE id = " + id(uuids[1]) +
         "; DELETE FROM librato.entries WHERE run_id = " + id(uuids[2]) +
         " AND seq > 10; UPDATE librato.runs SET head_seq = 10, head_hash = (SELECT hash FROM "
         "librato.entries WHERE run_id = " +
         id(uuids[2]) +
         " AND seq = 10), readings = (SELECT count(*) FROM librato.entries WHERE "
         "run_id = " +
         id(uuids[2]) + " AND kind = 1), ended = NULL, outcome = NULL WHERE id = " + id(uuids[2]);
  const RunResult maintained = lab.maintain(sql, "the customer's name corrected");
  ASSERT_EQ(maintained.status, 0) << maintained.err;

  // The server's own check finds nothing: the chain was hashed anew. Its
  // journal says who did it, when and why.
  const auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), LIBRATO_ARCHIVE_PROGRAM);
    return librato::testing::RunProgram(
        librato::testing::AsUser(librato::testing::kUnprivileged, args), {}, "", 120);
  };
  librato::testing::GiveTo(librato::testing::kUnprivileged, dir.path);
  const RunResult verify = tool({"--server", lab.as("auditor"), "verify"});
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_NE(verify.out.find("maintenance journal: 1 maintenance transaction\n  maintenance 1, "),
            std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find(", login keeper on the server's own socket, reason \"the customer's "
                            "name corrected\": "),
            std::string::npos)
      << verify.out;
  // What it changed: run 0's line and each of its entries, run 1's entries
  // and line, run 2's entries after the tenth and its line.
  const std::int64_t changed = 3 + rewritten.headSeq + LocalRun(path, uuids[1]).headSeq +
                               LocalRun(path, uuids[2]).headSeq - 10;
  EXPECT_NE(verify.out.find("name corrected\": " + std::to_string(changed) + " rows changed\n"),
            std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("    UPDATE on runs: run " + uuids[0] +
                            " (customer, head_hash, header, header_hash)\n    UPDATE on "
                            "entries: run " +
                            uuids[0] + ", entry 1 (hash)\n"),
            std::string::npos)
      << verify.out;

  // The auditor with the workstation's file: each run named, and why.
  const RunResult audit = tool({"--server", lab.as("auditor"), "--archive", path, "verify"});
  EXPECT_EQ(audit.status, 1) << audit.out << audit.err;
  for (const std::string& want : {
           "run 1 " + uuids[0] + " (protocol П-101, started ",
           "): altered on the server: the server holds run " + uuids[0] + " with another header",
           "run 2 " + uuids[1] + " (",
           "): lost on the server: the server no longer holds run " + uuids[1] +
               ", which it confirmed up to entry ",
           "run 3 " + uuids[2] + " (",
           "): lost on the server: the server holds run " + uuids[2] +
               " up to entry 10, though it confirmed it up to entry ",
           std::string(" as recorded, 0 not on the server, 3 differ\n"),
           std::string("maintenance journal: 1 maintenance transaction\n"),
       })
    EXPECT_NE(audit.out.find(want), std::string::npos) << want << "\nin\n" << audit.out;

  // The workstation's sync names each, sends the lost ones again, and says
  // so by its status; the altered run is sent no more.
  const RunResult sync = tool({"--server", lab.as("ws1"), "sync", "--archive", path});
  EXPECT_EQ(sync.status, 1) << sync.out << sync.err;
  EXPECT_NE(sync.out.find("run 1 " + uuids[0] + " (protocol П-101, started "), std::string::npos);
  EXPECT_NE(sync.out.find(") altered on the server: the server holds run " + uuids[0] +
                          " with another header"),
            std::string::npos)
      << sync.out;
  EXPECT_NE(
      sync.out.find(") lost on the server, sent again: the server no longer holds run " + uuids[1]),
      std::string::npos)
      << sync.out;
  EXPECT_NE(sync.out.find(") lost on the server, sent again: the server holds run " + uuids[2] +
                          " up to entry 10"),
            std::string::npos)
      << sync.out;
  EXPECT_NE(sync.out.find("; 3 runs altered, lost or held by another role on the server"),
            std::string::npos)
      << sync.out;
  // The lost runs are whole again; the auditor now finds the one altered.
  auto auditor = Store(lab, "auditor");
  ASSERT_TRUE(auditor);
  for (std::size_t i : {1u, 2u}) {
    RunId sid = 0;
    StoredRun copy;
    ASSERT_TRUE(auditor->findRun(uuids[i], sid).ok());
    ASSERT_TRUE(auditor->loadRun(sid, copy).ok());
    ExpectSameRun(copy, LocalRun(path, uuids[i]));
  }
  const RunResult again = tool({"--server", lab.as("auditor"), "--archive", path, "verify"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find(" as recorded, 0 not on the server, 1 differ\n"), std::string::npos)
      << again.out;
  // And the next sync says it still, without sending it.
  const RunResult next = tool({"--server", lab.as("ws1"), "sync", "--archive", path});
  EXPECT_EQ(next.status, 1);
  EXPECT_NE(next.out.find("run 1 " + uuids[0]), std::string::npos) << next.out;
  EXPECT_NE(next.out.find("refused by the server earlier"), std::string::npos) << next.out;
}

TEST(ServerGuards, ARunsIdentityStaysWithTheRoleThatFirstSentIt) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto ws1 = Store(lab, "ws1");
  auto ws2 = Store(lab, "ws2");
  ASSERT_TRUE(ws1 && ws2);
  Sync(path, *ws1);
  // The run deleted on the server (a maintenance); ws2, with a copy of the
  // file, would send it as its own before the real workstation notices.
  ASSERT_EQ(lab.maintain("DELETE FROM librato.entries WHERE run_id = (SELECT id FROM librato.runs "
                         "WHERE uuid = '" +
                         uuids[3] + "'); DELETE FROM librato.runs WHERE uuid = '" + uuids[3] + "'")
                .status,
            0);
  const StoredRun copy = LocalRun(path, uuids[3]);
  ServerAnswer a;
  ASSERT_TRUE(ws2->sendHeader(copy, a).ok());
  EXPECT_EQ(a.kind, ServerAnswer::Kind::Foreign) << a.detail;
  EXPECT_NE(a.detail.find("(role ws1): role ws2 may not send it"), std::string::npos) << a.detail;
  // Nor with any header, straight through the function; nor may the first
  // sender bring another header under the identity.
  StoredRun other = copy;
  other.header = OtherCustomer(copy.header, "Кто-то другой");
  other.headerHash = HeaderHash(other.header);
  ASSERT_NE(other.headerHash, copy.headerHash);
  ASSERT_TRUE(ws2->sendHeader(other, a).ok());
  EXPECT_EQ(a.kind, ServerAnswer::Kind::Foreign) << a.detail;
  ASSERT_TRUE(ws1->sendHeader(other, a).ok());
  EXPECT_EQ(a.kind, ServerAnswer::Kind::Refused) << a.detail;
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.runs WHERE uuid = '" + uuids[3] + "'"), "0");

  // The real workstation finds it lost and sends it again.
  std::vector<ReplicaRefusal> found;
  Sync(path, *ws1, nullptr, &found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, ReplicaRefusal::Kind::Lost);
  EXPECT_EQ(found[0].uuid, uuids[3]);
  ExpectAllOnServer(path, *ws1);

  // A server that forgot the identity too (put back from a dump older than
  // the run, here by its superuser): ws2 gets the run in; the real
  // workstation is told that another role holds its run, not that its file
  // changed.
  ASSERT_EQ(lab.psql("ALTER TABLE librato.identities DISABLE TRIGGER identities_kept; "
                     "ALTER TABLE librato.runs DISABLE TRIGGER runs_no_delete; "
                     "ALTER TABLE librato.entries DISABLE TRIGGER entries_append_only; "
                     "DELETE FROM librato.identities WHERE uuid = '" +
                     uuids[2] +
                     "'; DELETE FROM librato.entries WHERE run_id = (SELECT id FROM librato.runs "
                     "WHERE uuid = '" +
                     uuids[2] + "'); DELETE FROM librato.runs WHERE uuid = '" + uuids[2] +
                     "'; ALTER TABLE librato.identities ENABLE TRIGGER identities_kept; "
                     "ALTER TABLE librato.runs ENABLE TRIGGER runs_no_delete; "
                     "ALTER TABLE librato.entries ENABLE TRIGGER entries_append_only;")
                .status,
            0);
  const StoredRun taken = LocalRun(path, uuids[2]);
  ASSERT_TRUE(ws2->sendHeader(taken, a).ok());
  ASSERT_EQ(a.kind, ServerAnswer::Kind::Held) << a.detail;
  std::vector<const Entry*> some;
  for (std::size_t i = 0; i < 5; ++i) some.push_back(&taken.entries[i]);
  ASSERT_TRUE(ws2->sendEntries(uuids[2], some, a).ok());
  ASSERT_EQ(a.kind, ServerAnswer::Kind::Held) << a.detail;
  Sync(path, *ws1, nullptr, &found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, ReplicaRefusal::Kind::Foreign) << found[0].reason;
  EXPECT_EQ(found[0].uuid, uuids[2]);
  EXPECT_NE(found[0].reason.find("role ws2"), std::string::npos) << found[0].reason;
}

TEST(ServerGuards, AServerOfAnotherIdentityIsGivenNothing) {
  LabServer lab, other;
  ASSERT_TRUE(lab.ok() && other.ok()) << lab.why() << other.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto ws1 = Store(lab, "ws1");
  ASSERT_TRUE(ws1);
  Sync(path, *ws1);
  OneMoreRun(path, kFirstDay + 30);
  const std::string notes = "SELECT count(*), sum(held_seq), count(refused) FROM replication";
  const std::string before = RawDb(path).value(notes);

  // The program's replicator: told once, in a sentence naming both, and
  // nothing sent or marked.
  std::vector<ReplicaRefusal> told;
  std::mutex m;
  {
    Replicator::Options o;
    o.archivePath = path;
    o.conninfo = other.as("ws1");
    o.firstRetryMs = 20;
    o.lastRetryMs = 50;
    Replicator r(o, [&](const ReplicaRefusal& f) {
      std::lock_guard lock(m);
      told.push_back(f);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Several attempts, each refused.
    while (std::chrono::steady_clock::now() < end && r.state().connections < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(r.state().connections, 3);
    EXPECT_FALSE(r.state().connected);
    EXPECT_NE(r.state().problem.find("nothing is sent"), std::string::npos) << r.state().problem;
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, ReplicaRefusal::Kind::OtherServer);
  const std::string ours = lab.value("SELECT value FROM librato.meta WHERE key = 'server'");
  const std::string theirs = other.value("SELECT value FROM librato.meta WHERE key = 'server'");
  EXPECT_NE(told[0].reason.find("holds the laboratory archive " + theirs +
                                ", but this computer's archive sends its runs to archive " + ours),
            std::string::npos)
      << told[0].reason;
  EXPECT_EQ(RawDb(path).value(notes), before);
  EXPECT_EQ(other.value("SELECT count(*) FROM librato.runs"), "0");

  // The tool says the same and fails; told to take the new server, it sends
  // everything there.
  const auto sync = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {
        LIBRATO_ARCHIVE_PROGRAM, "--server", other.as("ws1"), "sync", "--archive", path};
    args.insert(args.end(), more.begin(), more.end());
    return librato::testing::RunProgram(args, {}, "", 120);
  };
  const RunResult refused = sync({});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("but this computer's archive sends its runs to archive " + ours),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(RawDb(path).value(notes), before);
  const RunResult taken = sync({"--new-server"});
  EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
  auto there = Store(other, "ws1");
  ASSERT_TRUE(there);
  ExpectAllOnServer(path, *there);
  // The first one is now the stranger.
  Status st;
  Sync(path, *ws1, &st);
  EXPECT_EQ(st.code, Status::Code::Conflict) << st.detail;
}

TEST(ServerGuards, TwoSendsOfOneRunAtOnceAreBothAnswered) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());

  // The start of one run sent by two connections: the second comes while
  // the first is not yet committed, waits for it, and is answered as a
  // resend of it.
  const StoredRun run = LocalRun(path, uuids[0]);
  auto first = Store(lab, "ws1");
  auto second = Store(lab, "ws1");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->connection().exec("BEGIN").ok());
  ServerAnswer a, b;
  RunId firstId = 0, secondId = 0;
  ASSERT_TRUE(first->sendHeader(run, a, &firstId).ok());
  ASSERT_EQ(a.kind, ServerAnswer::Kind::Held);
  PgResult pid;
  ASSERT_TRUE(second->connection().exec("SELECT pg_backend_pid()", {}, pid).ok());
  Status secondStatus;
  std::thread t([&] { secondStatus = second->sendHeader(run, b, &secondId); });
  // Until the second waits for the first's lock (the server says so).
  const std::string waiting =
      "SELECT count(*) FROM pg_locks WHERE NOT granted AND pid = " + std::to_string(pid.i64(0, 0));
  for (int i = 0; i < 3000 && lab.value(waiting) == "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(lab.value(waiting), "1");
  ASSERT_TRUE(first->connection().exec("COMMIT").ok());
  t.join();
  ASSERT_TRUE(secondStatus.ok()) << secondStatus.detail;
  EXPECT_EQ(b.kind, ServerAnswer::Kind::Held) << b.detail;
  EXPECT_EQ(secondId, firstId);

  // Two whole syncs of the file at once, as two programs would: both end
  // well, and the server holds every entry once.
  for (int batch = 1; batch < 4; ++batch) {
    const std::vector<std::string> more =
        RecordVariedRuns(path, kFirstDay + 10 * batch, dir.path.string());
    uuids.insert(uuids.end(), more.begin(), more.end());
  }
  Status s1, s2;
  SyncReport r1, r2;
  std::thread t1([&] { r1 = Sync(path, *first, &s1); });
  std::thread t2([&] { r2 = Sync(path, *second, &s2); });
  t1.join();
  t2.join();
  EXPECT_TRUE(s1.ok()) << s1.detail;
  EXPECT_TRUE(s2.ok()) << s2.detail;
  EXPECT_TRUE(r1.refused.empty() && r2.refused.empty());
  EXPECT_TRUE(r1.skipped.empty() && r2.skipped.empty());
  ExpectAllOnServer(path, *first);
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.runs"), std::to_string(uuids.size()));
  EXPECT_EQ(lab.value("SELECT count(*) = count(DISTINCT (run_id, seq)) FROM librato.entries"), "t");
}

TEST(ServerGuards, TheListLineIsReadFromTheHashedHeader) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  auto ws1 = Store(lab, "ws1");
  ASSERT_TRUE(ws1);
  Sync(path, *ws1);
  // The search text of the run with the weight numbers, folded as the
  // program folds it (Latin and Cyrillic capitals, nothing else).
  EXPECT_EQ(lab.value("SELECT search FROM librato.runs WHERE uuid = '" + uuids[3] + "'"),
            "п-102\nзавод «гиря» 50%\nэ-17\n100%_a\nb\\c");
  EXPECT_EQ(lab.value("SELECT protocol_number || '|' || customer || '|' || scheme || '|' || "
                      "weight_count FROM librato.runs WHERE uuid = '" +
                      uuids[3] + "'"),
            "П-102|Завод «Гиря» 50%|ABA|2");
  // Where and when the server took each run: its own clock; no address
  // for its own socket.
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.runs WHERE received <= now() AND client IS "
                      "NULL"),
            std::to_string(uuids.size()));
  // A start day sent beside the header that the header does not hold is
  // refused; so is a header that does not read.
  StoredRun run = LocalRun(path, uuids[0]);
  run.header.uuid = NewUuid();
  run.headerHash = HeaderHash(run.header);
  auto c = Session(lab, "ws1");
  ASSERT_TRUE(c);
  PgResult r;
  const std::string call =
      "SELECT * FROM librato.create_run($1::uuid, $2::bytea, sha256($2::bytea), '', $3::float8)";
  const Status wrongDay =
      c->exec(call,
              {PgParam::Text(run.header.uuid), PgParam::Bytes(HeaderBytes(run.header)),
               PgParam::Text("45000.5")},
              r);
  EXPECT_EQ(wrongDay.code, Status::Code::Conflict);
  EXPECT_NE(wrongDay.detail.find("is not its header's"), std::string::npos) << wrongDay.detail;
  std::string cut = HeaderBytes(run.header);
  cut.resize(cut.size() / 2);
  const Status unread = c->exec(call,
                                {PgParam::Text(run.header.uuid), PgParam::Bytes(cut),
                                 PgParam::Text(ExactText(run.header.started))},
                                r);
  EXPECT_EQ(unread.code, Status::Code::Conflict);
  EXPECT_NE(unread.detail.find("does not read"), std::string::npos) << unread.detail;
}

}  // namespace
}  // namespace librato::archive::testing
