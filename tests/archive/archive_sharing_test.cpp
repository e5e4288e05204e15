// One archive file, several programs: each reads without holding the file
// back from the others, writes only after the head it knows, holds the lock
// of the run it records, and tells a live run from one whose program is gone.
// The "programs" here are stores and recorders of their own on one file, as
// two processes would have them (the locks are per open file, so two in one
// process exclude each other as two processes do).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "archive/archive_chain.h"
#include "archive/archive_ledger.h"
#include "archive/archive_locks.h"
#include "archive/archive_time.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;  // 2024-05-03 09:00

std::vector<std::string> LedgerProblems(ArchiveStore& store) {
  std::vector<LedgerRecord> ledger;
  EXPECT_TRUE(store.loadLedger(ledger).ok());
  LedgerCheck check(std::move(ledger));
  std::vector<RunSummary> runs;
  EXPECT_TRUE(store.listAll({}, runs).ok());
  for (const RunSummary& s : runs) {
    StoredRun run;
    EXPECT_TRUE(store.loadRun(s.id, run).ok());
    EXPECT_TRUE(VerifyRun(run).ok()) << "run " << s.id;
    check.addRun(run);
  }
  return check.problems();
}

// A finished run of one weight recorded by a program of its own.
void RecordRun(const std::string& path, DateTime start) {
  auto store = OpenProgram(path);
  RunRecorder rec(store.get());
  Walker w(rec, SampleParams(1, false, true, true, 1), 4, start);
  ASSERT_TRUE(w.begin().ok());
  w.run(w.sampleReadings());
  ASSERT_TRUE(w.end(Outcome::Finished).ok());
}

// Every read of the store, each followed by another program's commit and a
// write of the reader's own: no read may leave the reader on a snapshot
// older than that commit (its write would then fail until it restarts).
TEST(ArchiveSharing, NoReadHoldsTheFileBackFromTheNextWrite) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  RecordRun(path, kStart);
  RecordRun(path, kStart + 1);
  const struct {
    const char* name;
    std::function<Status(ArchiveStore&)> read;
  } reads[] = {
      {"lastRun",
       [](ArchiveStore& s) {
         std::optional<RunId> id;
         return s.lastRun(id);
       }},
      {"head",
       [](ArchiveStore& s) {
         std::int64_t seq = 0;
         Hash h{};
         return s.head(1, seq, h);
       }},
      {"loadRun",
       [](ArchiveStore& s) {
         StoredRun r;
         return s.loadRun(1, r);
       }},
      {"a first page",
       [](ArchiveStore& s) {
         std::vector<RunSummary> out;
         RunPage page;
         page.newestFirst = true;
         page.limit = 1;
         return s.listRuns({}, page, out);
       }},
      {"countRuns",
       [](ArchiveStore& s) {
         std::int64_t n = 0;
         return s.countRuns({}, n);
       }},
      {"openRuns",
       [](ArchiveStore& s) {
         std::vector<RunSummary> out;
         return s.openRuns(out);
       }},
      {"findRun",
       [](ArchiveStore& s) {
         RunId id = 0;
         std::vector<RunSummary> all;
         Status st = s.listAll({}, all);
         return st.ok() ? s.findRun(all.front().uuid, id) : st;
       }},
      {"loadLedger",
       [](ArchiveStore& s) {
         std::vector<LedgerRecord> out;
         return s.loadLedger(out);
       }},
  };
  auto reader = OpenProgram(path);
  RunRecorder mine(reader.get());
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.read(*reader).ok());
    RecordRun(path, kStart + 2);  // another program commits meanwhile
    Walker w(mine, SampleParams(1, false, true, true, 1), 4, kStart + 3);
    EXPECT_TRUE(w.begin().ok()) << (mine.failure() ? mine.failure()->detail : "");
    w.place(100.0);
    EXPECT_TRUE(w.end(Outcome::Stopped).ok());
  }
  EXPECT_TRUE(LedgerProblems(*reader).empty());
}

// Two writers on one run, both after the same head: one entry gets in, the
// other is refused as a fork and the run stays whole.
TEST(ArchiveSharing, TwoWritersAfterOneHeadGetOneSuccessAndOneRefusal) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  RecordRun(path, kStart);
  auto a = OpenProgram(path);
  auto b = OpenProgram(path);
  StoredRun run;
  ASSERT_TRUE(a->loadRun(1, run).ok());
  auto next = [&](EntryKind kind) {
    Entry e;
    e.kind = kind;
    e.at = kStart + 0.5;
    e.atIso = IsoLocalTime(e.at);
    e.seq = run.headSeq + 1;
    e.hash = EntryHash(run.headHash, e);
    return std::vector<Entry>{e};
  };
  const Status first = a->append(1, run.headSeq, run.headHash, next(EntryKind::Printed));
  const Status second = b->append(1, run.headSeq, run.headHash, next(EntryKind::TableCleared));
  EXPECT_TRUE(first.ok()) << first.detail;
  EXPECT_EQ(second.code, Status::Code::Conflict) << second.detail;
  EXPECT_NE(second.detail.find("moved on"), std::string::npos) << second.detail;
  StoredRun after;
  ASSERT_TRUE(b->loadRun(1, after).ok());
  EXPECT_EQ(after.headSeq, run.headSeq + 1);
  EXPECT_EQ(after.entries.back().kind, EntryKind::Printed);
  EXPECT_TRUE(VerifyRun(after).ok());
  EXPECT_TRUE(LedgerProblems(*b).empty());
  // A tool adding after the end takes the head as it is now.
  Entry late;
  late.kind = EntryKind::TableCleared;
  late.at = kStart + 0.6;
  late.atIso = IsoLocalTime(late.at);
  EXPECT_TRUE(AppendToEndedRun(*b, 1, {late}).ok());
  ASSERT_TRUE(a->loadRun(1, after).ok());
  EXPECT_EQ(after.headSeq, run.headSeq + 2);
  EXPECT_TRUE(VerifyRun(after).ok());
  EXPECT_TRUE(LedgerProblems(*a).empty());
}

// While its program records it, a run is alive: another program neither
// offers it nor marks it. Once that program is gone (its recorder and lock
// with it), the run is found, and marked it ends where its record ends.
TEST(ArchiveSharing, ALiveRunIsLeftAloneAndAGoneOnesEndIsItsLastEntry) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  auto mineStore = OpenProgram(path);
  auto mine = std::make_unique<RunRecorder>(mineStore.get());
  Walker w(*mine, SampleParams(1, false, true, true, 1), 4, kStart);
  ASSERT_TRUE(w.begin().ok());
  w.place(100.0);
  w.place(100.0012);

  auto other = OpenProgram(path);
  std::vector<UnfinishedRun> found;
  ASSERT_TRUE(FindUnfinished(*other, found).ok());
  EXPECT_TRUE(found.empty()) << "the live run was taken for a crashed one";
  const std::optional<LockOwner> owner = Locks::RunOwner(path, mine->uuid());
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, static_cast<int>(::getpid()));

  // The program goes; its run never got an end.
  const RunId id = *mine->current();
  mine.reset();
  mineStore.reset();
  ASSERT_TRUE(FindUnfinished(*other, found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].summary.id, id);
  EXPECT_TRUE(found[0].note.empty());
  StoredRun before;
  ASSERT_TRUE(other->loadRun(id, before).ok());
  // Marked days later: its end is still the time of its last entry.
  const Moment later = MomentAt(kStart + 3.25);
  ASSERT_TRUE(MarkInterrupted(*other, found[0], later).ok());
  StoredRun run;
  ASSERT_TRUE(other->loadRun(id, run).ok());
  const Entry& end = run.entries.back();
  EXPECT_EQ(end.kind, EntryKind::End);
  EXPECT_EQ(end.outcome, Outcome::Interrupted);
  EXPECT_EQ(end.at, before.entries.back().at);
  EXPECT_EQ(end.atIso, before.entries.back().atIso);
  EXPECT_EQ(end.marked, IsoOf(later));
  EXPECT_EQ(run.summary.ended, before.entries.back().atIso);
  EXPECT_TRUE(VerifyRun(run).ok());
  EXPECT_TRUE(LedgerProblems(*other).empty());
  // A third program meanwhile finds nothing: the marker holds the lock.
  auto third = OpenProgram(path);
  std::vector<UnfinishedRun> none;
  ASSERT_TRUE(FindUnfinished(*third, none).ok());
  EXPECT_TRUE(none.empty());
}

// A damaged file that another program still has open is not moved from
// under it; alone with it, a program moves it aside.
TEST(ArchiveSharing, ADamagedFileInUseStaysWhereItIs) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  WriteBytes(path, std::string(8192, 'x'));  // no database at all
  const std::string bytes = ReadBytes(path);
  {
    std::optional<FileLock> held = Locks::OpenShared(path, 0);  // another program's
    ASSERT_TRUE(held);
    OpenResult r = OpenSqliteArchive(path);
    EXPECT_FALSE(r.store);
    EXPECT_EQ(r.status.code, Status::Code::InUse) << r.status.detail;
    EXPECT_TRUE(r.movedAside.empty());
    EXPECT_EQ(ReadBytes(path), bytes);
    // The program keeps its runs in memory meanwhile.
    OpenResult memory = OpenMemoryArchive();
    ASSERT_TRUE(memory.store);
    RunRecorder rec(memory.store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 4, kStart);
    EXPECT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    EXPECT_TRUE(w.end(Outcome::Finished).ok());
    StoredRun run;
    ASSERT_TRUE(memory.store->loadRun(*rec.current(), run).ok());
    EXPECT_TRUE(VerifyRun(run).ok());
  }
  OpenResult r = OpenSqliteArchive(path);
  ASSERT_TRUE(r.store) << r.status.detail;
  EXPECT_FALSE(r.movedAside.empty());
  EXPECT_EQ(ReadBytes(r.movedAside), bytes);
}

// A file renamed or replaced while a program has it open: the program's
// next write is refused, never made into the file under its new name.
TEST(ArchiveSharing, AWriteIntoAFileMovedAwayIsRefused) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  auto store = OpenProgram(path);
  RunRecorder rec(store.get());
  Walker w(rec, SampleParams(1, false, true, true, 1), 4, kStart);
  ASSERT_TRUE(w.begin().ok());
  w.place(100.0);
  fs::rename(path, dir.file("moved.sqlite3"));
  w.place(100.0012);
  ASSERT_TRUE(rec.failure());
  EXPECT_EQ(rec.failure()->code, Status::Code::Moved);
  EXPECT_GT(rec.waiting(), 0u);
}

// The autumn hour in Berlin: two moments an hour apart share their local
// time. Recorded as they happen, each keeps its own offset, and their order.
class UtcClock final : public Clock {
 public:
  explicit UtcClock(std::int64_t utcMs) : utcMs_(utcMs) {}
  DateTime now() override { return moment().local; }
  Moment moment() override {
    const std::time_t secs = static_cast<std::time_t>(utcMs_ / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    const double localSecs = static_cast<double>(secs + local.tm_gmtoff) + (utcMs_ % 1000) / 1000.0;
    return {25569.0 + localSecs / 86400.0, utcMs_, static_cast<int>(local.tm_gmtoff)};
  }
  void sleepMs(int ms) override { utcMs_ += ms; }
  void advanceMinutes(int m) { utcMs_ += m * 60000LL; }

 private:
  std::int64_t utcMs_;
};

TEST(ArchiveSharing, TheAutumnHourKeepsItsOffsetsAndItsOrder) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  TempDir dir;
  auto store = OpenProgram(dir.file("a.sqlite3"));
  // 2026-10-25 00:30 UTC is 02:30 summer time; the clocks go back at
  // 01:00 UTC, so 01:30 UTC is 02:30 winter time.
  UtcClock clock(1792888200000LL);
  RunRecorder rec(store.get(), {}, "librato", &clock);
  Walker w(rec, SampleParams(1, false, true, true, 1), 4, clock.now());
  ASSERT_TRUE(w.begin().ok());
  const DateTime first = clock.now();
  ASSERT_TRUE(rec.printed(first).ok());
  clock.advanceMinutes(60);
  const DateTime second = clock.now();
  EXPECT_EQ(first, second);  // the same wall time
  ASSERT_TRUE(rec.tableCleared(second).ok());
  StoredRun run;
  ASSERT_TRUE(store->loadRun(*rec.current(), run).ok());
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(run.header.startedIso, "2026-10-25T02:30:00.000+02:00");
  ASSERT_EQ(run.entries.size(), 2u);
  EXPECT_EQ(run.entries[0].atIso, "2026-10-25T02:30:00.000+02:00");
  EXPECT_EQ(run.entries[1].atIso, "2026-10-25T02:30:00.000+01:00");
  EXPECT_TRUE(VerifyRun(run).ok());
}

}  // namespace
}  // namespace librato::archive::testing
