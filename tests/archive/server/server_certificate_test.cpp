// The laboratory's server numbers the certificates: two workstations issuing
// at once never get one number; a role that did not send the run, or only
// reads, gets none, and another writer's held lock never makes it wait; a
// number given stays given, even in the owner's maintenance; the step from
// schema version 2 keeps what the server held and follows its conventions; a certificate kept with
// its run reaches the server and verifies there; a server that cannot be reached means no number
// now.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <set>
#include <thread>

#include "archive/certificate/certificate_issue.h"
#include "archive/certificate/certificate_test_support.h"
#include "archive/server/server_certificates.h"
#include "archive/server/server_schema_steps.h"
#include "archive_cli.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::LabServer;

StoredRun Load(const std::string& path, RunId id) {
  auto store = OpenProgram(path);
  StoredRun run;
  EXPECT_TRUE(store->loadRun(id, run).ok());
  return run;
}

CertificateOrder Order(RunId run, const std::string& out) {
  CertificateOrder o;
  o.run = run;
  o.request = ParseRequestJson(FieldsJson()).value.value_or(CertificateRequest{});
  o.templatePath = LIBRATO_TEST_CERTIFICATE_TEMPLATE;
  o.outPath = out;
  o.at = MomentAt(kRunDay + 3);
  return o;
}

// Numbering through the server as the tool and the window do it.
CertificateNumbering ServerNumbering(ServerStore& server) {
  CertificateNumbering n;
  n.name = "server " + server.serverId();
  n.server = [&server](const StoredRun& run, const std::string& series, std::int64_t atLeast,
                       std::int64_t& sequence) {
    return AllocateCertificateNumber(server, run, series, atLeast, sequence);
  };
  return n;
}

// Two workstations, each with its archive and runs, issue certificates at
// the same time: every number differs, together they are the series from
// 1 without a gap, and the server kept each with its run and role.
TEST(ServerCertificates, TwoWorkstationsIssuingAtOnceNeverGetOneNumber) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  constexpr int kRuns = 6;
  struct Workstation {
    std::string role, path;
    std::vector<RunId> runs;
    std::vector<std::string> numbers;
  };
  std::vector<Workstation> ws = {{"ws1", dir.file("ws1.sqlite3"), {}, {}},
                                 {"ws2", dir.file("ws2.sqlite3"), {}, {}}};
  for (Workstation& w : ws)
    for (int i = 0; i < kRuns; ++i) {
      RunSpec plan;
      plan.start = kRunDay + i;
      w.runs.push_back(RecordRun(w.path, plan));
    }
  // The zip library converts times with mktime. With TZ unset, glibc reads
  // the zone file again at every call, under a lock of its own that
  // ThreadSanitizer cannot see; named (as the system's own zone), it is read
  // once, here, before the threads start.
  if (!::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 1);
  ::tzset();
  std::vector<std::thread> threads;
  for (Workstation& w : ws)
    threads.emplace_back([&lab, &w, &dir] {
      auto server = lab.open(w.role);
      auto store = OpenProgram(w.path);
      if (!server || !store) return;
      for (RunId run : w.runs) {
        CertificateOrder o = Order(run, dir.file(w.role + "-" + std::to_string(run) + ".docx"));
        o.numbering = ServerNumbering(*server);
        const IssuedCertificate r = IssueCertificate(*store, o);
        EXPECT_TRUE(r.ok) << (r.refusals.empty() ? "" : r.refusals.front().en);
        w.numbers.push_back(r.number);
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const Workstation& w : ws) all.insert(w.numbers.begin(), w.numbers.end());
  std::set<std::string> expected;
  for (int i = 1; i <= 2 * kRuns; ++i) {
    char seq[8];
    std::snprintf(seq, sizeof seq, "%04d", i);
    expected.insert(std::string("К-2024-") + seq);
  }
  EXPECT_EQ(all, expected);
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.certificate_numbers"),
            std::to_string(2 * kRuns));
  EXPECT_EQ(lab.value("SELECT string_agg(DISTINCT writer::text, ',' ORDER BY writer::text) "
                      "FROM librato.certificate_numbers"),
            "ws1,ws2");
  // Each archive keeps its certificates, named as numbered by the server.
  for (const Workstation& w : ws) {
    const StoredRun run = Load(w.path, w.runs.front());
    const std::vector<StoredCertificate> c = CalibrationCertificatesOf(run);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c.front().numberedBy, "server " + lab.open(w.role)->serverId());
  }
}

// The database's own allocation, many sessions at once on one series: the
// series' row lock orders them, every number once.
TEST(ServerCertificates, ManySessionsAtOnceTakeEachNumberOnce) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const RunId id = RecordRun(path);
  const StoredRun run = Load(path, id);
  constexpr int kSessions = 4, kEach = 25;
  std::vector<std::vector<std::int64_t>> got(kSessions);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s)
    threads.emplace_back([&, s] {
      auto server = lab.open("ws1");
      if (!server) return;
      for (int i = 0; i < kEach; ++i) {
        std::int64_t seq = 0;
        const Status st = AllocateCertificateNumber(*server, run, "К-2024", 1, seq);
        EXPECT_TRUE(st.ok()) << st.detail;
        got[static_cast<std::size_t>(s)].push_back(seq);
      }
    });
  for (std::thread& t : threads) t.join();
  std::vector<std::int64_t> all;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> expected(kSessions * kEach);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i + 1);
  EXPECT_EQ(all, expected);
  // A workstation that numbered in its archive before: the server goes on
  // from the least number it may take.
  std::int64_t seq = 0;
  ASSERT_TRUE(AllocateCertificateNumber(*lab.open("ws1"), run, "К-2024", 500, seq).ok());
  EXPECT_EQ(seq, 500);
  ASSERT_TRUE(AllocateCertificateNumber(*lab.open("ws1"), run, "К-2024", 3, seq).ok());
  EXPECT_EQ(seq, 501);
}

// Another writer's run, a reader, a series that is no series, a number out
// of range: no number, and none used up. What was given is never changed,
// not even by the tables' owner.
TEST(ServerCertificates, OnlyTheRunsOwnWriterGetsANumberAndGivenNumbersStay) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const StoredRun run = Load(path, RecordRun(path));
  std::int64_t seq = 0;
  ASSERT_TRUE(AllocateCertificateNumber(*lab.open("ws1"), run, "К-2024", 1, seq).ok());
  ASSERT_EQ(seq, 1);

  Status st = AllocateCertificateNumber(*lab.open("ws2"), run, "К-2024", 1, seq);
  EXPECT_EQ(st.code, Status::Code::Conflict);
  EXPECT_NE(st.detail.find("numbers certificates of its own runs only"), std::string::npos)
      << st.detail;
  // A reader may not even ask (and its header goes nowhere either).
  ServerOpenResult reader = ServerStore::Open(lab.as("auditor"));
  ASSERT_TRUE(reader.store);
  st = AllocateCertificateNumber(*reader.store, run, "К-2024", 1, seq);
  EXPECT_FALSE(st.ok());
  const librato::testing::RunResult direct =
      lab.psql("SELECT librato.allocate_certificate_number('К-2024', '" + run.header.uuid + "', 1)",
               "auditor");
  EXPECT_NE(direct.status, 0);
  EXPECT_NE(direct.err.find("permission denied"), std::string::npos) << direct.err;
  for (const auto& [series, atLeast, what] :
       std::vector<std::tuple<std::string, std::int64_t, std::string>>{
           {"К", 1, "is a prefix and a year"},
           {"К-2024", 0, "out of range"},
           {"К-2024", 1000001, "out of range"}}) {
    st = AllocateCertificateNumber(*lab.open("ws1"), run, series, atLeast, seq);
    EXPECT_FALSE(st.ok());
    EXPECT_NE(st.detail.find(what), std::string::npos) << st.detail;
  }
  EXPECT_EQ(lab.value("SELECT last FROM librato.certificate_series WHERE series = 'К-2024'"), "1");
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.certificate_numbers"), "1");

  // Not the cluster's superuser, not the archive's owner in a maintenance
  // with its reason: a number given may be on a customer's certificate, and
  // a series started again would give its numbers twice.
  for (const char* sql :
       {"UPDATE librato.certificate_numbers SET seq = 7", "DELETE FROM librato.certificate_numbers",
        "TRUNCATE librato.certificate_numbers", "UPDATE librato.certificate_series SET last = 0",
        "DELETE FROM librato.certificate_series", "TRUNCATE librato.certificate_series"}) {
    const librato::testing::RunResult admin = lab.psql(sql, "admin");
    EXPECT_NE(admin.status, 0) << sql;
    const librato::testing::RunResult kept = lab.maintain(sql, "numbers given by mistake");
    EXPECT_NE(kept.status, 0) << sql;
    EXPECT_TRUE(kept.err.find("keeps certificate_") != std::string::npos ||
                kept.err.find("only moves forward") != std::string::npos)
        << sql << ": " << kept.err;
  }
  for (const char* sql : {"INSERT INTO librato.certificate_numbers VALUES ('К-2024', 2, "
                          "gen_random_uuid(), 'ws1', now())",
                          "UPDATE librato.certificate_series SET last = 2"}) {
    const librato::testing::RunResult r = lab.psql(sql, "ws1");
    EXPECT_NE(r.status, 0) << sql;
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
  }
  EXPECT_EQ(lab.value("SELECT last FROM librato.certificate_series"), "1");
}

// Whose the run is is looked at before the series is locked: while one
// workstation's transaction holds the series (it numbers a certificate and
// has not committed), another writer asking for a number of that run is
// refused at once, not after a lock wait; the holder's number is its own.
TEST(ServerCertificates, AnotherWritersHeldSeriesNeverHoldsARefusal) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const StoredRun run = Load(path, RecordRun(path));
  std::int64_t seq = 0;
  ASSERT_TRUE(AllocateCertificateNumber(*lab.open("ws1"), run, "К-2024", 1, seq).ok());
  Status st;
  auto holder = PgConnection::Open(lab.as("ws1"), {}, st);
  ASSERT_TRUE(holder) << st.detail;
  ASSERT_TRUE(holder->exec("BEGIN").ok());
  PgResult r;
  ASSERT_TRUE(holder
                  ->exec("SELECT librato.allocate_certificate_number('К-2024', $1::uuid, 1)",
                         {PgParam::Text(run.header.uuid)}, r)
                  .ok());
  ASSERT_EQ(r.i64(0, 0), 2);
  // Were the row locked first, this would wait the functions' 5 s and end
  // in a lock timeout rather than the refusal.
  const librato::testing::RunResult other =
      lab.psql("SET lock_timeout = '30s'; SELECT librato.allocate_certificate_number('К-2024', '" +
                   run.header.uuid + "', 1)",
               "ws2");
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.err.find("numbers certificates of its own runs only"), std::string::npos)
      << other.err;
  ASSERT_TRUE(holder->exec("COMMIT").ok());
  EXPECT_EQ(lab.value("SELECT string_agg(seq || ' ' || writer, ',' ORDER BY seq) "
                      "FROM librato.certificate_numbers"),
            "1 ws1,2 ws1");
}

// A server of the version before certificates (schema version 2, made by
// the database's administrator as `server init` made it) holding runs: the
// program asks for `server init`; the step keeps every run, hands what it
// makes to the archive's owner (the function a security definer with its
// search path pinned, callable by the writers only), and only then does the
// server take a certificate kept with a run.
TEST(ServerCertificates, TheStepFromVersionTwoKeepsTheRunsAndTakesCertificates) {
  LabServer lab;  // the cluster, its roles and one database
  ASSERT_TRUE(lab.ok()) << lab.why();
  librato::testing::PgCluster& cluster = LabServer::Cluster();
  const std::string db = "v2_" + lab.database();
  ASSERT_EQ(cluster.psql("CREATE DATABASE " + db).status, 0);
  {
    Status st;
    auto c = PgConnection::Open(cluster.conninfo("admin", db), {}, st);
    ASSERT_TRUE(c) << st.detail;
    for (int v = 1; v <= 2; ++v) {
      ASSERT_TRUE(c->exec("BEGIN").ok());
      st = c->script(ServerSchemaSteps()[static_cast<std::size_t>(v - 1)]);
      ASSERT_TRUE(st.ok()) << st.detail;
      ASSERT_TRUE(c->exec("UPDATE librato.meta SET value = '" + std::to_string(v) +
                          "' WHERE key = 'schema_version'")
                      .ok());
      ASSERT_TRUE(c->exec("COMMIT").ok());
    }
  }
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const RunId id = RecordRun(path);
  // The run as a workstation of before sent it (the version read as this
  // program's for the while, as the program of before knew its own).
  auto version = [&](const char* v) {
    ASSERT_EQ(cluster
                  .psql(std::string("UPDATE librato.meta SET value = '") + v +
                            "' WHERE key = 'schema_version'",
                        "admin", db)
                  .status,
              0);
  };
  version("3");
  {
    ServerOpenResult before = ServerStore::Open(cluster.conninfo("ws1", db));
    ASSERT_TRUE(before.store) << before.status.detail;
    EXPECT_TRUE(Sync(path, *before.store).refused.empty());
  }
  version("2");
  ServerOpenResult old = ServerStore::Open(cluster.conninfo("ws1", db));
  EXPECT_FALSE(old.store);
  EXPECT_NE(old.status.detail.find("brings it to version 3"), std::string::npos)
      << old.status.detail;

  std::vector<std::string> log;
  ASSERT_TRUE(InitServerArchive(cluster.conninfo("admin", db), log).ok());
  EXPECT_NE(std::find(log.begin(), log.end(), "schema version 3 made"), log.end())
      << ::testing::PrintToString(log);
  auto value = [&](const std::string& sql) {
    librato::testing::RunResult r = cluster.psql(sql, "admin", db);
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  };
  // Everything of the step is the owner's; the function runs as it with
  // its search path pinned; the writers may call it, nobody else.
  EXPECT_EQ(value("SELECT string_agg(DISTINCT relowner::regrole::text, ',') FROM pg_class "
                  "WHERE oid IN ('librato.certificate_series'::regclass, "
                  "'librato.certificate_numbers'::regclass)"),
            "librato_owner");
  const std::string fn = "'librato.allocate_certificate_number(text, uuid, bigint)'::regprocedure";
  EXPECT_EQ(value("SELECT proowner::regrole::text || ' ' || prosecdef || ' ' || "
                  "array_to_string(proconfig, ';') FROM pg_proc WHERE oid = " +
                  fn),
            "librato_owner true search_path=librato, pg_temp");
  for (const auto& [role, may] : std::vector<std::pair<std::string, const char*>>{
           {"ws1", "t"}, {"ws2", "t"}, {"auditor", "f"}, {"public", "f"}})
    EXPECT_EQ(value("SELECT has_function_privilege('" + role + "', " + fn + ", 'EXECUTE')"), may)
        << role;
  ServerOpenResult now = ServerStore::Open(cluster.conninfo("ws1", db));
  ASSERT_TRUE(now.store) << now.status.detail;
  // The certificate, numbered by the stepped server, and its entry sent.
  {
    auto store = OpenProgram(path);
    CertificateOrder o = Order(id, dir.file("c.docx"));
    o.numbering = ServerNumbering(*now.store);
    const IssuedCertificate r = IssueCertificate(*store, o);
    ASSERT_TRUE(r.ok) << r.refusals.front().en;
  }
  const StoredRun run = Load(path, id);
  ASSERT_EQ(run.entries.back().kind, EntryKind::Certificate);
  const SyncReport report = Sync(path, *now.store);
  EXPECT_TRUE(report.refused.empty());
  RunId onServer = 0;
  ASSERT_TRUE(now.store->findRun(run.header.uuid, onServer).ok());
  StoredRun s;
  ASSERT_TRUE(now.store->loadRun(onServer, s).ok());
  ExpectSameRun(s, run);
}

// The certificate kept with its run reaches the server with the run, and
// `verify --server` checks it there as it does in the workstation's file;
// the server's numbers follow it.
TEST(ServerCertificates, ACertificateReachesTheServerAndVerifiesThere) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const RunId id = RecordRun(path);
  auto server = lab.open("ws1");
  ASSERT_TRUE(server);
  {
    auto store = OpenProgram(path);
    CertificateOrder o = Order(id, dir.file("c.docx"));
    o.numbering = ServerNumbering(*server);
    const IssuedCertificate r = IssueCertificate(*store, o);
    ASSERT_TRUE(r.ok) << r.refusals.front().en;
    EXPECT_EQ(r.number, "К-2024-0001");
  }
  EXPECT_TRUE(Sync(path, *server).refused.empty());
  std::ostringstream out, err;
  EXPECT_EQ(RunArchiveCli({"--server", lab.as("auditor"), "verify"}, out, err), 0) << out.str();
  std::ostringstream fout, ferr;
  EXPECT_EQ(
      RunArchiveCli({"--server", lab.as("auditor"), "verify", "--certificate", dir.file("c.docx")},
                    fout, ferr),
      0)
      << fout.str() << ferr.str();
  EXPECT_NE(fout.str().find("is certificate К-2024-0001"), std::string::npos) << fout.str();
}

// With a server named and none answering, the tool says it cannot issue a
// number now; nothing is issued.
TEST(ServerCertificates, AServerThatDoesNotAnswerMeansNoNumberNow) {
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  RecordRun(path);
  const std::string fields = dir.file("fields.json");
  WriteBytes(fields, FieldsJson());
  TempDir nowhere;
  std::ostringstream out, err;
  const int code =
      RunArchiveCli({"--archive", path, "--server", "host=" + nowhere.path.string() + " user=ws1",
                     "certificate", "last", "--out", dir.file("c.docx"), "--fields", fields},
                    out, err);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.str().find("the laboratory's server cannot be reached"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("no certificate number can be issued now"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.docx")));
}

}  // namespace
}  // namespace librato::archive::testing
