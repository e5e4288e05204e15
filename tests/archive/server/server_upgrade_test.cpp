// A laboratory server of the archive's first schema, as laboratories run it
// now (its owner a login role with CREATEROLE, the workstations' runs sent
// through the first functions), brought forward by `server init` run by the
// database's administrator: by a superuser, and by a CREATEROLE role that
// owns the database. The runs stay as they were sent, the list's search
// text is read anew from each header, the archive belongs to a role that
// cannot log in, and the workstations go on from their notes.
#include <gtest/gtest.h>

#include "archive/archive_inputs.h"
#include "archive/server/pg_connection.h"
#include "archive/server/server_schema_steps.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::LabServer;
using librato::testing::PgCluster;
using librato::testing::RunResult;

std::string Bytes(const Hash& h) {
  return std::string(reinterpret_cast<const char*>(h.data()), 32);
}

// The archive of the first schema made as its `server init` made it: by
// the database's owner, one transaction, then the trigram index.
bool MakeFirstSchema(const std::string& conninfo) {
  Status st;
  auto c = PgConnection::Open(conninfo, {}, st);
  EXPECT_TRUE(c) << st.detail;
  if (!c) return false;
  for (const std::string& sql :
       {std::string("BEGIN"), std::string(ServerSchemaSteps()[0]),
        std::string("UPDATE librato.meta SET value = '1' WHERE key = 'schema_version'"),
        std::string("COMMIT"), std::string("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
        std::string("CREATE INDEX runs_search ON librato.runs USING gin (search "
                    "public.gin_trgm_ops)")}) {
    st = sql.find(';') != std::string::npos ? c->script(sql) : c->exec(sql);
    EXPECT_TRUE(st.ok()) << sql.substr(0, 60) << ": " << st.detail;
    if (!st.ok()) return false;
  }
  return true;
}

// A run sent as the first schema's workstations sent it: the list line and
// the search text beside the header, in the sender's words (`search`).
void SendFirstWay(PgConnection& c, const StoredRun& run, const std::string& search) {
  const RunHeader& h = run.header;
  const SessionParameters& p = h.params;
  PgResult r;
  Status st = c.exec(
      "SELECT run_id, refusal FROM librato.create_run($1::uuid, $2::bytea, $3::bytea, $4, "
      "$5::float8, $6, $7, $8, $9, $10::integer, $11, $12::boolean, $13)",
      {PgParam::Text(h.uuid), PgParam::Bytes(HeaderBytes(h)), PgParam::Bytes(Bytes(run.headerHash)),
       PgParam::Text(h.workstation), PgParam::Text(ExactText(h.started)),
       PgParam::Text(p.ProtocolNumber), PgParam::Text(p.Customer), PgParam::Text(p.ReferenceNumber),
       PgParam::Text(p.NominalText), PgParam::Text(std::to_string(p.WeightCount)),
       PgParam::Text(SchemeText(p)), PgParam::Text(p.DetermineSKO ? "true" : "false"),
       PgParam::Text(search)},
      r);
  ASSERT_TRUE(st.ok()) << st.detail;
  ASSERT_TRUE(r.isNull(0, 1));
  std::vector<std::string> bodies;
  std::vector<std::string_view> b, hs;
  for (const Entry& e : run.entries) bodies.push_back(EntryBytes(e));
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    b.emplace_back(bodies[i]);
    hs.emplace_back(reinterpret_cast<const char*>(run.entries[i].hash.data()), 32);
  }
  st = c.exec(
      "SELECT refusal FROM librato.append_entries($1::uuid, $2::bytea[], $3::bytea[])",
      {PgParam::Text(h.uuid), PgParam::Bytes(ByteaArray(b)), PgParam::Bytes(ByteaArray(hs))}, r);
  ASSERT_TRUE(st.ok()) << st.detail;
  ASSERT_TRUE(r.isNull(0, 0));
}

TEST(ServerUpgrade, TheFirstSchemaIsBroughtForwardByTheDatabasesAdministrator) {
  PgCluster& cluster = LabServer::Cluster();
  ASSERT_TRUE(cluster.ok()) << cluster.why();
  LabServer made;  // the roles of the cluster, as the other tests have them
  ASSERT_TRUE(made.ok()) << made.why();
  ASSERT_EQ(cluster
                .psql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = "
                      "'lab_owner') THEN CREATE ROLE lab_owner LOGIN CREATEROLE; END IF; END $$")
                .status,
            0);
  for (const std::string administrator : {"admin", "lab_owner"}) {
    SCOPED_TRACE(administrator);
    const std::string db = "first_" + administrator;
    ASSERT_EQ(cluster.psql("CREATE DATABASE " + db + " OWNER lab_owner").status, 0);
    ASSERT_TRUE(MakeFirstSchema(cluster.conninfo("lab_owner", db)));
    ASSERT_EQ(cluster.psql("GRANT librato_writer TO ws1").status, 0);

    // The workstation's runs as it sent them; one with a search text that
    // is not its header's; the notes as its sync kept them.
    TempDir dir;
    const std::string path = dir.file("ws1.sqlite3");
    const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
    {
      Status st;
      auto ws1 = PgConnection::Open(cluster.conninfo("ws1", db), {}, st);
      ASSERT_TRUE(ws1) << st.detail;
      auto local = OpenProgram(path);
      ReplicaNotes& notes = *local->replicaNotes();
      ASSERT_TRUE(
          notes
              .noteServer(
                  cluster.psql("SELECT value FROM librato.meta WHERE key = 'server'", "admin", db)
                      .out.substr(0, 36))
              .ok());
      for (std::size_t i = 0; i < uuids.size(); ++i) {
        RunId id = 0;
        StoredRun run;
        ASSERT_TRUE(local->findRun(uuids[i], id).ok());
        ASSERT_TRUE(local->loadRun(id, run).ok());
        const SessionParameters& p = run.header.params;
        SendFirstWay(*ws1, run,
                     i == 1 ? std::string("not what the header says")
                            : ListSearchText(p.ProtocolNumber, p.Customer, p.ReferenceNumber,
                                             run.header.weightNumbers));
        ASSERT_TRUE(notes.noteHeld(id, run.headSeq, run.headHash, NoteTimeNow()).ok());
      }
    }

    std::vector<std::string> log;
    const Status st = InitServerArchive(cluster.conninfo(administrator, db), log);
    ASSERT_TRUE(st.ok()) << st.detail;
    std::string said;
    for (const std::string& line : log) said += line + "\n";
    EXPECT_NE(said.find("schema version 2 made\n"), std::string::npos) << said;
    EXPECT_NE(said.find("the archive belonged to lab_owner until now and belongs to "
                        "librato_owner"),
              std::string::npos)
        << said;
    auto value = [&](const std::string& sql) {
      RunResult r = cluster.psql(sql, "admin", db);
      EXPECT_EQ(r.status, 0) << r.err;
      while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
      return r.out;
    };
    // Everything of the archive is the owner's, which cannot log in or make
    // roles; the old owner and the administrator keep nothing of it.
    EXPECT_EQ(value("SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = 'librato'"),
              "librato_owner");
    EXPECT_EQ(value("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                    "c.relnamespace WHERE n.nspname = 'librato' AND c.relowner <> "
                    "'librato_owner'::regrole"),
              "0");
    EXPECT_EQ(value("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = "
                    "p.pronamespace WHERE n.nspname = 'librato' AND p.proowner <> "
                    "'librato_owner'::regrole"),
              "0");
    EXPECT_EQ(value("SELECT rolcanlogin, rolcreaterole, rolsuper FROM pg_roles WHERE rolname = "
                    "'librato_owner'"),
              "f|f|f");
    EXPECT_EQ(value("SELECT pg_has_role('lab_owner', 'librato_owner', 'MEMBER')"), "f");
    EXPECT_EQ(value("SELECT has_database_privilege('librato_owner', current_database(), "
                    "'CREATE')"),
              "f");
    // The old owner's switch opens nothing any more.
    const RunResult old = cluster.psql(
        "BEGIN; SET LOCAL librato.maintenance = on; DELETE FROM librato.entries", "lab_owner", db);
    EXPECT_NE(old.status, 0);
    EXPECT_NE(old.err.find("permission denied"), std::string::npos) << old.err;

    // The runs are as they were sent; the search text is the header's; the
    // identities and the counts follow the runs.
    auto server = ServerStore::Open(cluster.conninfo("ws1", db));
    ASSERT_TRUE(server.store) << server.status.detail;
    auto local = OpenProgram(path);
    for (const std::string& u : uuids) {
      RunId l = 0, s = 0;
      StoredRun a, b;
      ASSERT_TRUE(local->findRun(u, l).ok());
      ASSERT_TRUE(local->loadRun(l, a).ok());
      ASSERT_TRUE(server.store->findRun(u, s).ok());
      ASSERT_TRUE(server.store->loadRun(s, b).ok());
      ExpectSameRun(b, a);
      EXPECT_TRUE(VerifyRun(b).ok());
    }
    EXPECT_EQ(value("SELECT search FROM librato.runs WHERE uuid = '" + uuids[1] + "'"),
              "п-101\nооо «весы и меры»\nэ-17");
    EXPECT_EQ(value("SELECT count(*) FROM librato.identities i JOIN librato.runs r USING (uuid) "
                    "WHERE i.writer = 'ws1' AND i.header_hash = r.header_hash"),
              std::to_string(uuids.size()));
    std::int64_t count = 0;
    ASSERT_TRUE(server.store->countRuns({}, count).ok());
    EXPECT_EQ(count, static_cast<std::int64_t>(uuids.size()));

    // The workstation goes on from its notes: nothing found, nothing sent
    // again, its next run sent.
    local.reset();
    std::vector<ReplicaRefusal> found;
    SyncReport report = Sync(path, *server.store, nullptr, &found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(report.items, 0);
    {
      auto store = OpenProgram(path);
      RunRecorder rec(store.get());
      Walker w(rec, SampleParams(1, false, true, true, 1), 4, kFirstDay + 9);
      ASSERT_TRUE(w.begin().ok());
      w.run(w.sampleReadings());
      ASSERT_TRUE(w.end(Outcome::Finished).ok());
    }
    report = Sync(path, *server.store);
    EXPECT_EQ(report.runs, 1);
    EXPECT_TRUE(report.refused.empty());
  }
}

}  // namespace
}  // namespace librato::archive::testing
