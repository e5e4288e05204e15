// The program's replicator thread against a server of the test's own: a run
// recorded while the server is killed goes on as without a server, and once
// the server is back the whole run arrives, once; a run the server refuses is
// told once and the others go on; a server that never answers does not hold
// up the program's close.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "archive/forwarding_store.h"
#include "archive/server/replicator.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::LabServer;

// The program's store as the window wraps it: every commit wakes the
// replicator.
class WakingStore final : public ForwardingStore {
 public:
  WakingStore(ArchiveStore& inner, Replicator& r) : ForwardingStore(inner), r_(r) {}
  Status createRun(const RunHeader& h, const Hash& hh, RunId& id) override {
    Status st = ForwardingStore::createRun(h, hh, id);
    if (st.ok()) r_.wake();
    return st;
  }
  Status append(RunId run, std::int64_t s, const Hash& h, const std::vector<Entry>& e) override {
    Status st = ForwardingStore::append(run, s, h, e);
    if (st.ok()) r_.wake();
    return st;
  }

 private:
  Replicator& r_;
};

Replicator::Options Quick(const std::string& path, const std::string& conninfo) {
  Replicator::Options o;
  o.archivePath = path;
  o.conninfo = conninfo;
  o.firstRetryMs = 20;
  o.lastRetryMs = 200;
  o.idleMs = 200;
  return o;
}

// Waits (on the replicator's own state, not on the clock) until `done`.
bool Until(const Replicator& r, const std::function<bool(const Replicator::State&)>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (done(r.state())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Drained(const Replicator::State& s) {
  return s.connected && s.counted && s.backlog.items == 0;
}

TEST(Replicator, ARunRecordedWhileTheServerIsDownArrivesWholeAndOnceWhenItIsBack) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  auto program = OpenProgram(path);
  Replicator replicator(Quick(path, lab.as("ws1")));
  WakingStore store(*program, replicator);
  RunRecorder rec(&store);

  // One run while the server is there.
  {
    Walker w(rec, SampleParams(2, false, true, true, 1), 4, kFirstDay);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
  }
  ASSERT_TRUE(Until(replicator, Drained)) << replicator.state().problem;

  // The server dies with the next run under way; the run goes on, each of
  // its commits as without a server.
  Walker w(rec, SampleParams(3, false, true, true, 2), 4, kFirstDay + 1);
  ASSERT_TRUE(w.begin().ok());
  const std::vector<double> readings = w.sampleReadings();
  for (std::size_t i = 0; i < 4; ++i) w.place(readings[i]);
  LabServer::Cluster().kill();
  for (std::size_t i = 4; i < readings.size(); ++i) w.place(readings[i]);
  ASSERT_TRUE(w.end(Outcome::Finished).ok());
  for (const Status& st : w.statuses) EXPECT_TRUE(st.ok()) << st.detail;
  EXPECT_EQ(rec.waiting(), 0u) << "the local archive took every entry";
  ASSERT_TRUE(Until(replicator, [](const Replicator::State& s) {
    return !s.connected && s.counted && s.backlog.items > 0;
  }));
  EXPECT_NE(replicator.state().problem, "");

  ASSERT_TRUE(LabServer::Cluster().start()) << LabServer::Cluster().why();
  ASSERT_TRUE(Until(replicator, Drained)) << replicator.state().problem;
  auto server = lab.open("auditor");
  ASSERT_TRUE(server);
  StoredRun local, copy;
  ASSERT_TRUE(program->loadRun(*rec.current(), local).ok());
  RunId id = 0;
  ASSERT_TRUE(server->findRun(local.summary.uuid, id).ok());
  ASSERT_TRUE(server->loadRun(id, copy).ok());
  ExpectSameRun(copy, local);
  EXPECT_TRUE(VerifyRun(copy).ok());
  EXPECT_EQ(lab.value("SELECT count(*), count(DISTINCT (run_id, seq)) FROM librato.entries e "
                      "JOIN librato.runs r ON r.id = e.run_id WHERE r.uuid = '" +
                      local.summary.uuid + "'"),
            std::to_string(local.headSeq) + "|" + std::to_string(local.headSeq));
  EXPECT_NE(replicator.state().backlog.lastReached, "");
}

TEST(Replicator, ARefusedRunIsToldOnceAndTheOthersGoOn) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws2.sqlite3");
  // A run of this file that another workstation sent first (a copy of the
  // file on a second computer): the server holds it as ws1's.
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  {
    auto ws1 = lab.open("ws1");
    ASSERT_TRUE(ws1);
    auto local = OpenProgram(path);
    RunId id = 0;
    StoredRun run;
    ASSERT_TRUE(local->findRun(uuids[2], id).ok());
    ASSERT_TRUE(local->loadRun(id, run).ok());
    ServerAnswer a;
    ASSERT_TRUE(ws1->sendHeader(run, a).ok());
    ASSERT_EQ(a.kind, ServerAnswer::Kind::Held);
  }
  std::mutex m;
  std::vector<ReplicaRefusal> told;
  Replicator replicator(Quick(path, lab.as("ws2")), [&](const ReplicaRefusal& r) {
    std::lock_guard lock(m);
    told.push_back(r);
  });
  ASSERT_TRUE(Until(replicator, Drained)) << replicator.state().problem;
  // Looked again and again while idle: still told once.
  replicator.wake();
  ASSERT_TRUE(Until(replicator, Drained));
  replicator.stop();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].uuid, uuids[2]);
  EXPECT_NE(told[0].reason.find("ws1"), std::string::npos) << told[0].reason;
  EXPECT_EQ(replicator.state().backlog.refusedRuns, 1);
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.runs WHERE writer = 'ws2'"),
            std::to_string(uuids.size() - 1));
}

// The check of the server's copies failed once (here the writer may not
// read the runs for a while) on a connection that stays up: it is made
// again before anything else, so a run the owner deleted meanwhile is
// found, told as lost and sent again.
TEST(Replicator, ACheckOfTheServersCopiesThatFailedIsMadeAgain) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  {
    auto ws1 = lab.open("ws1");
    ASSERT_TRUE(ws1);
    const SyncReport first = Sync(path, *ws1);
    ASSERT_EQ(first.runs, static_cast<std::int64_t>(uuids.size()));
  }
  const std::string gone = "(SELECT id FROM librato.runs WHERE uuid = '" + uuids[1] + "')";
  ASSERT_EQ(lab.maintain("DELETE FROM librato.entries WHERE run_id = " + gone +
                             "; DELETE FROM librato.runs WHERE id = " + gone,
                         "a run sent by mistake")
                .status,
            0);
  ASSERT_EQ(lab.psql("REVOKE SELECT ON librato.runs FROM librato_writer").status, 0);

  std::mutex m;
  std::vector<ReplicaRefusal> told;
  Replicator replicator(Quick(path, lab.as("ws1")), [&](const ReplicaRefusal& r) {
    std::lock_guard lock(m);
    told.push_back(r);
  });
  ASSERT_TRUE(Until(replicator, [](const Replicator::State& s) {
    return s.connections >= 2 && s.problem.find("permission denied") != std::string::npos;
  })) << replicator.state().problem;
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(told.empty());
  }
  ASSERT_EQ(lab.psql("GRANT SELECT ON librato.runs TO librato_writer").status, 0);
  ASSERT_TRUE(Until(replicator, Drained)) << replicator.state().problem;
  replicator.stop();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, ReplicaRefusal::Kind::Lost);
  EXPECT_EQ(told[0].uuid, uuids[1]);
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.runs WHERE uuid = '" + uuids[1] + "'"), "1");
}

TEST(Replicator, AServerThatNeverAnswersDoesNotHoldUpTheClose) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  OpenProgram(path);
  // A socket that takes the connection and says nothing.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = dir.file(".s.PGSQL.5432");
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  int client = -1;
  {
    Replicator::Options o = Quick(path, "host=" + dir.path.string() + " user=ws1 dbname=lab");
    o.connectTimeoutMs = 0;  // it would wait for ever but for the close
    Replicator replicator(o);
    // Its connection is taken: it waits for the server's first word.
    client = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(client, 0);
    // The program closes now; the close must end the wait.
  }
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace librato::archive::testing
