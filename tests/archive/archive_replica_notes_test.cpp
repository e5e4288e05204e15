// The local notes of what the laboratory's server holds (schema version 5):
// an archive of version 4 gets them; the runs the server lacks something of,
// the backlog counted in headers and entries, refusals kept until cleared,
// and another server forgetting every note about the one before.
#include <gtest/gtest.h>

#include "archive/replica_notes.h"
#include "archive/run_recorder.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;

// Three finished runs; their heads (last entry numbers) in `heads`.
void ThreeRuns(const std::string& path, std::vector<std::int64_t>& heads) {
  auto store = OpenProgram(path);
  RunRecorder rec(store.get());
  for (int i = 0; i < 3; ++i) {
    Walker w(rec, SampleParams(1 + i, false, true, true, 1), 4, kStart + i);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    std::int64_t seq = 0;
    Hash hash{};
    ASSERT_TRUE(store->head(*rec.current(), seq, hash).ok());
    heads.push_back(seq);
  }
}

std::vector<std::int64_t> Pending(ReplicaNotes& notes, RunId after = 0, int limit = 0) {
  std::vector<ReplicaRun> runs;
  EXPECT_TRUE(notes.pendingRuns(after, limit, runs).ok());
  std::vector<std::int64_t> held;
  for (const ReplicaRun& r : runs) held.push_back(r.id * 1000 + r.heldSeq);
  return held;
}

TEST(ReplicaNotes, AVersionFourArchiveGetsItsNotesAndOwesTheServerEverything) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  std::vector<std::int64_t> heads;
  ThreeRuns(path, heads);
  {
    RawDb db(path);
    ASSERT_EQ(db.exec("DROP TABLE replication; DROP TABLE replication_server; "
                      "PRAGMA user_version = 4"),
              "");
  }
  auto store = OpenProgram(path);
  EXPECT_EQ(RawDb(path).value("PRAGMA user_version"), "5");
  ReplicaNotes* notes = store->replicaNotes();
  ASSERT_NE(notes, nullptr);
  // Nothing is on any server yet: each run's header and every entry waits.
  EXPECT_EQ(Pending(*notes), (std::vector<std::int64_t>{1000 - 1, 2000 - 1, 3000 - 1}));
  ReplicaBacklog b;
  ASSERT_TRUE(notes->backlog(b).ok());
  EXPECT_EQ(b.items, heads[0] + heads[1] + heads[2] + 3);
  EXPECT_EQ(b.runs, 3);
  EXPECT_EQ(b.refusedRuns, 0);
  EXPECT_EQ(b.lastReached, "");
}

TEST(ReplicaNotes, TheyFollowWhatTheServerSaysItHolds) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  std::vector<std::int64_t> heads;
  ThreeRuns(path, heads);
  auto store = OpenProgram(path);
  ReplicaNotes& notes = *store->replicaNotes();
  ASSERT_TRUE(notes.noteServer("server-A").ok());

  const Hash h{1, 2, 3};
  ASSERT_TRUE(notes.noteHeld(1, heads[0], h, "2024-05-03T08:00:00.000+00:00").ok());
  ASSERT_TRUE(notes.noteHeld(2, 2, h, "2024-05-03T08:00:01.000+00:00").ok());
  EXPECT_EQ(Pending(notes), (std::vector<std::int64_t>{2000 + 2, 3000 - 1}));
  // Paged by the local numbering.
  EXPECT_EQ(Pending(notes, 0, 1), (std::vector<std::int64_t>{2000 + 2}));
  EXPECT_EQ(Pending(notes, 2, 1), (std::vector<std::int64_t>{3000 - 1}));
  std::vector<ReplicaRun> runs;
  ASSERT_TRUE(notes.pendingRuns(0, 1, runs).ok());
  EXPECT_EQ(runs[0].heldHash, h);
  EXPECT_EQ(runs[0].headSeq, heads[1]);

  ReplicaBacklog b;
  ASSERT_TRUE(notes.backlog(b).ok());
  EXPECT_EQ(b.items, (heads[1] - 2) + (heads[2] + 1));
  EXPECT_EQ(b.runs, 2);
  EXPECT_EQ(b.lastReached, "2024-05-03T08:00:01.000+00:00");

  // What the notes call held, for the check against the server; a note
  // forgotten offers the run whole again.
  ASSERT_TRUE(notes.heldRuns(0, 0, runs).ok());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].heldSeq, heads[0]);
  EXPECT_EQ(runs[1].heldSeq, 2);
  ASSERT_TRUE(notes.heldRuns(1, 0, runs).ok());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, 2);
  ASSERT_TRUE(notes.forget(2).ok());
  EXPECT_EQ(Pending(notes), (std::vector<std::int64_t>{2000 - 1, 3000 - 1}));
  ASSERT_TRUE(notes.noteHeld(2, 2, h, "2024-05-03T08:00:01.000+00:00").ok());

  // A refused run is offered no more and counted apart, until cleared.
  ASSERT_TRUE(
      notes.noteRefused(3, "entry 4 does not continue the chain", "2024-05-03T08:00:02.000+00:00")
          .ok());
  EXPECT_EQ(Pending(notes), (std::vector<std::int64_t>{2000 + 2}));
  ASSERT_TRUE(notes.backlog(b).ok());
  EXPECT_EQ(b.items, heads[1] - 2);
  EXPECT_EQ(b.refusedRuns, 1);
  EXPECT_EQ(b.lastReached, "2024-05-03T08:00:01.000+00:00") << "a refusal is no arrival";
  std::vector<ReplicaRefusal> refused;
  ASSERT_TRUE(notes.refusals(refused).ok());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].id, 3);
  EXPECT_EQ(refused[0].protocolNumber, "П-101");
  EXPECT_EQ(refused[0].reason, "entry 4 does not continue the chain");
  ASSERT_TRUE(notes.clearRefusals().ok());
  EXPECT_EQ(Pending(notes), (std::vector<std::int64_t>{2000 + 2, 3000 - 1}));

  // The same server keeps the notes; another one starts from nothing.
  ASSERT_TRUE(notes.noteServer("server-A").ok());
  EXPECT_EQ(Pending(notes).size(), 2u);
  ASSERT_TRUE(notes.noteServer("server-B").ok());
  EXPECT_EQ(Pending(notes), (std::vector<std::int64_t>{1000 - 1, 2000 - 1, 3000 - 1}));
}

TEST(ReplicaNotes, ACompanionOpensTheProgramsArchiveBesideItAndNeverMakesOne) {
  TempDir dir;
  OpenOptions o;
  o.mode = OpenOptions::Mode::Companion;
  OpenResult none = OpenSqliteArchive(dir.file("missing.sqlite3"), o);
  EXPECT_FALSE(none.store);
  EXPECT_EQ(none.status.code, Status::Code::CannotOpen);
  EXPECT_FALSE(fs::exists(dir.file("missing.sqlite3")));

  const std::string path = dir.file("a.sqlite3");
  std::vector<std::int64_t> heads;
  ThreeRuns(path, heads);
  auto program = OpenProgram(path);
  OpenResult companion = OpenSqliteArchive(path, o);
  ASSERT_TRUE(companion.store) << companion.status.detail;
  // Both write: the program its runs, the companion its notes.
  ASSERT_TRUE(companion.store->replicaNotes()->noteServer("s").ok());
  RunRecorder rec(program.get());
  Walker w(rec, SampleParams(1, false, true, true, 1), 4, kStart + 5);
  ASSERT_TRUE(w.begin().ok());
  EXPECT_EQ(Pending(*companion.store->replicaNotes()).size(), 4u);
}

}  // namespace
}  // namespace librato::archive::testing
