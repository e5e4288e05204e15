// The laboratory's server backed up and put back as docs/SCALING.md says:
// the roles and a dump of the database, restored on a new cluster, with
// the text filter's trigram index; a protocol built from the server before
// the restore is still found by its run's identity though the restore gave
// its number to another run; the workstation finds the run the older dump
// lacks and sends it again.
#include <gtest/gtest.h>

#include "protocol/docx_document.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::kPgBin;
using librato::testing::LabServer;
using librato::testing::PgCluster;
using librato::testing::RunProgram;
using librato::testing::RunResult;

RunResult Tool(std::vector<std::string> args) {
  args.insert(args.begin(), LIBRATO_ARCHIVE_PROGRAM);
  return RunProgram(args, {}, "", 120);
}

RunResult Pg(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(kPgBin) + "/" + program);
  return RunProgram(args, {"-PGPASSWORD", "-PGSERVICE", "-PGHOST", "-PGPORT"}, "", 120);
}

// The run's number as `list --wide` shows it on the server.
std::string NumberOf(const std::string& conninfo, const std::string& uuid) {
  for (const std::string& line :
       librato::testing::Lines(Tool({"--server", conninfo, "list", "--wide"}).out)) {
    if (line.find("\t" + uuid + "\t") != std::string::npos) return line.substr(0, line.find('\t'));
  }
  return "";
}

std::string OneMoreRun(const std::string& path, double day) {
  auto store = OpenProgram(path);
  RunRecorder rec(store.get());
  Walker w(rec, SampleParams(2, false, true, true, 1), 4, day);
  EXPECT_TRUE(w.begin().ok());
  w.run(w.sampleReadings());
  EXPECT_TRUE(w.end(Outcome::Finished).ok());
  return rec.uuid();
}

TEST(ServerRestore, TheDocumentedBackupComesBackOnANewServerAndItsProtocolsStillVerify) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  PgCluster& old = LabServer::Cluster();
  TempDir dir;
  const std::string ws1Path = dir.file("ws1.sqlite3"), ws2Path = dir.file("ws2.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(ws1Path, kFirstDay, dir.path.string());
  ASSERT_EQ(Tool({"--server", lab.as("ws1"), "sync", "--archive", ws1Path}).status, 0);

  // The backup, as the laboratory's administrator makes it (the roles, and
  // the database with what it uses).
  const std::string roles = dir.file("roles.sql"), dump = dir.file("librato.dump");
  RunResult r =
      Pg("pg_dumpall", {"-h", old.socketDir(), "-U", "admin", "--roles-only", "-f", roles});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Pg("pg_dump",
         {"-h", old.socketDir(), "-U", "admin", "-Fc", "-d", lab.database(), "-f", dump});
  ASSERT_EQ(r.status, 0) << r.err;

  // A run after the backup, and its protocol built from the server.
  const std::string late = OneMoreRun(ws1Path, kFirstDay + 20);
  ASSERT_EQ(Tool({"--server", lab.as("ws1"), "sync", "--archive", ws1Path}).status, 0);
  const std::string lateNumber = NumberOf(lab.as("auditor"), late);
  ASSERT_FALSE(lateNumber.empty());
  const std::string protocol = dir.file("late.docx");
  r = Tool({"--server", lab.as("auditor"), "protocol", lateNumber, protocol});
  ASSERT_EQ(r.status, 0) << r.err;

  // The restore on a new server.
  PgCluster fresh;
  ASSERT_TRUE(fresh.ok()) << fresh.why();
  r = Pg("psql", {"-X", "-q", "-h", fresh.socketDir(), "-p", fresh.port(), "-U", "admin", "-d",
                  "postgres", "-f", roles});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Pg("createdb", {"-h", fresh.socketDir(), "-U", "admin", "librato"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Pg("pg_restore",
         {"-h", fresh.socketDir(), "-U", "admin", "--exit-on-error", "-d", "librato", dump});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = [&](const std::string& role) { return fresh.conninfo(role, "librato"); };

  // The text filter's index came back and serves the filter.
  EXPECT_EQ(fresh
                .psql("SELECT indisvalid FROM pg_index WHERE indexrelid = "
                      "'librato.runs_search'::regclass",
                      "admin", "librato")
                .out,
            "t\n");
  const RunResult plan = fresh.psql(
      "SET enable_seqscan = off; EXPLAIN SELECT id FROM librato.runs WHERE search LIKE "
      "'%гиря%'",
      "auditor", "librato");
  EXPECT_NE(plan.out.find("runs_search"), std::string::npos) << plan.out << plan.err;
  auto reader = ServerStore::Open(at("auditor"));
  ASSERT_TRUE(reader.store) << reader.status.detail;
  RunFilter f;
  f.text = "ГИРЯ";
  std::vector<RunSummary> found;
  ASSERT_TRUE(reader.store->listAll(f, found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].uuid, uuids[3]);
  // Its guards fire, and the server checks out.
  const RunResult check = Tool({"--server", at("auditor"), "server", "check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("guards: every trigger fires\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("owner: librato_owner, which cannot log in\n"), std::string::npos)
      << check.out;
  EXPECT_EQ(Tool({"--server", at("auditor"), "verify"}).out,
            "archive ok: " + std::to_string(uuids.size()) + " runs verified\n");

  // Another workstation's run arrives first and takes the number the late
  // run had; the late run's workstation then finds it lost and sends it
  // again, under a number of its own.
  const std::string other = OneMoreRun(ws2Path, kFirstDay + 21);
  ASSERT_EQ(Tool({"--server", at("ws2"), "sync", "--archive", ws2Path}).status, 0);
  EXPECT_EQ(NumberOf(at("auditor"), other), lateNumber);
  const RunResult sync = Tool({"--server", at("ws1"), "sync", "--archive", ws1Path});
  EXPECT_EQ(sync.status, 1) << sync.out << sync.err;
  EXPECT_NE(
      sync.out.find(" lost on the server, sent again: the server no longer holds run " + late),
      std::string::npos)
      << sync.out;
  const std::string lateNow = NumberOf(at("auditor"), late);
  ASSERT_FALSE(lateNow.empty());
  EXPECT_NE(lateNow, lateNumber);

  // The protocol names its run by identity: found, and it matches.
  const RunResult verify = Tool({"--server", at("auditor"), "verify", "--protocol", protocol});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("matches the archive: run " + late + " (now " + lateNow + "), entry "),
            std::string::npos)
      << verify.out;
  // So it does against the workstation's own file.
  const RunResult local = Tool({"--archive", ws1Path, "verify", "--protocol", protocol});
  EXPECT_EQ(local.status, 0) << local.out << local.err;
}

}  // namespace
}  // namespace librato::archive::testing
