// The write-ahead log beside the archive stays bounded while the program
// records, with other programs reading the archive now and then.
//
// The bound: the log is folded back into the file once it holds 1000 pages
// (wal_autocheckpoint), the next commit starts it again from its beginning,
// and a log that grew beyond 4 MiB is cut back to 4 MiB then
// (journal_size_limit). So the file holds at most 1000 pages of 4 KiB with
// their 24-byte frame headers (4.12 MB, 3.93 MiB) plus the commit that
// crossed that mark, and never stays above 4 MiB after a restart. Measured
// over 5 000 commits of real runs: at most 4 132 392 bytes (1003 frames; the
// log started again 14 times). The bound kept: kLogBound = 4 MiB + 256 KiB,
// room for about 78 pages more than were seen.
//
// Were the store's statements reset only before their next use (a statement
// that stopped after its first row keeping its read open until then), this
// test would see the log grow to 61 697 032 bytes: measured so.
//
// That bound holds only while no connection keeps a read open between its
// calls: a snapshot that stays open pins the log, which then grows with
// every commit. The second test shows it with a reader of its own that
// keeps a statement open (what the store's own statements did when a
// statement that stopped after its first row was never reset), so the
// bound measured in the first comes from the store, not from luck.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iostream>

#include "archive/forwarding_store.h"
#include "archive/run_recorder.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;
constexpr std::int64_t kLogBound = 4 * 1024 * 1024 + 256 * 1024;
constexpr int kCommits = 5000;

std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The log's checkpoint sequence number: bytes 12 to 15 of its header, big
// endian, one more at each restart of the log from its beginning (SQLite's
// file format, "WAL File Format").
std::uint32_t LogRestarts(const std::string& log) {
  const std::string head = ReadBytes(log).substr(0, 32);
  if (head.size() < 32) return 0;
  std::uint32_t n = 0;
  for (int i = 12; i < 16; ++i) n = n << 8 | static_cast<unsigned char>(head[i]);
  return n;
}

// Calls `after` once each commit of the program's store has returned.
class CommitWatch final : public ForwardingStore {
 public:
  CommitWatch(ArchiveStore& inner, std::function<void()> after)
      : ForwardingStore(inner), after_(std::move(after)) {}
  Status createRun(const RunHeader& h, const Hash& hh, RunId& id) override {
    Status st = ForwardingStore::createRun(h, hh, id);
    after_();
    return st;
  }
  Status append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                const std::vector<Entry>& entries) override {
    Status st = ForwardingStore::append(run, afterSeq, afterHash, entries);
    after_();
    return st;
  }

 private:
  std::function<void()> after_;
};

// The program's store, recording runs of ten weights (ABA, three cycles,
// about 170 commits each) through the recorder until `until` says stop;
// `each` hears of every commit with the count so far. Not synchronous:
// the log's size does not depend on when its pages reach the disk, and
// 5 000 commits with an fsync each would take the test many seconds.
class Recording {
 public:
  explicit Recording(const std::string& path) : path_(path) {
    OpenOptions o;
    o.durable = false;
    OpenResult r = OpenSqliteArchive(path, o);
    EXPECT_TRUE(r.store) << r.status.detail;
    store_ = std::move(r.store);
  }
  ArchiveStore& store() { return *store_; }
  std::string log() const { return path_ + "-wal"; }

  void run(const std::function<void(int commits)>& each, const std::function<bool()>& until) {
    CommitWatch watch(*store_, [&] { each(++commits_); });
    RunRecorder rec(&watch);
    for (int n = 0; !until(); ++n) {
      Walker w(rec, SampleParams(10, false, true, true, 3), 4, kStart + n);
      ASSERT_TRUE(w.begin().ok());
      for (double r : w.sampleReadings()) {
        if (until()) break;
        w.place(r);
      }
      ASSERT_TRUE(w.end(Outcome::Finished).ok());
      for (const Status& s : w.statuses) ASSERT_TRUE(s.ok()) << s.detail;
    }
  }
  int commits() const { return commits_; }

 private:
  std::string path_;
  std::unique_ptr<ArchiveStore> store_;
  int commits_ = 0;
};

// What the tools and the archive window read, through a connection of
// their own, and what the program itself reads: every call, including
// those whose statement stops after its first row.
void ReadAsOthersDo(ArchiveStore& tool, ArchiveStore& program) {
  std::int64_t count = 0;
  ASSERT_TRUE(tool.countRuns({}, count).ok());
  std::vector<RunSummary> page;
  RunPage newest;
  newest.newestFirst = true;
  newest.limit = 200;
  ASSERT_TRUE(tool.listRuns({}, newest, page).ok());
  ASSERT_FALSE(page.empty());
  std::optional<RunId> last;
  ASSERT_TRUE(tool.lastRun(last).ok());
  ASSERT_TRUE(last);
  StoredRun run;
  ASSERT_TRUE(tool.loadRun(*last, run).ok());
  std::int64_t seq = 0;
  Hash hash{};
  ASSERT_TRUE(tool.head(*last, seq, hash).ok());
  RunId found = 0;
  ASSERT_TRUE(tool.findRun(run.summary.uuid, found).ok());
  std::vector<RunSummary> open;
  ASSERT_TRUE(tool.openRuns(open).ok());
  std::vector<LedgerRecord> ledger;
  ASSERT_TRUE(tool.loadLedger(ledger).ok());
  ASSERT_TRUE(program.lastRun(last).ok());
  ASSERT_TRUE(program.head(*last, seq, hash).ok());
}

std::unique_ptr<ArchiveStore> OpenAsTool(const std::string& path) {
  OpenOptions o;
  o.mode = OpenOptions::Mode::Existing;
  OpenResult r = OpenSqliteArchive(path, o);
  EXPECT_TRUE(r.store) << r.status.detail;
  return std::move(r.store);
}

TEST(ArchiveCheckpoint, TheLogStaysWithinItsBoundOver5000CommitsWithReadersNowAndThen) {
  TempDir dir;
  const std::string path = dir.file("archive.sqlite3");
  Recording program(path);
  std::unique_ptr<ArchiveStore> tool = OpenAsTool(path);
  ASSERT_TRUE(tool);
  std::int64_t largest = 0;
  int reads = 0;
  program.run(
      [&](int commits) {
        largest = std::max(largest, FileSize(program.log()));
        // Now and then, at no fixed phase of the runs.
        if (commits % 37 == 0 && commits > 1) {
          ReadAsOthersDo(*tool, program.store());
          ++reads;
          largest = std::max(largest, FileSize(program.log()));
        }
      },
      [&] { return program.commits() >= kCommits || HasFatalFailure(); });
  EXPECT_GE(program.commits(), kCommits);
  EXPECT_GT(reads, 100);
  // The log did fill, fold back and start again, again and again: its
  // header counts the restarts.
  EXPECT_GE(LogRestarts(program.log()), 5u);
  EXPECT_LE(largest, kLogBound) << "the log grew to " << largest << " bytes";
  std::cout << "largest log over " << program.commits() << " commits: " << largest
            << " bytes; the log started again " << LogRestarts(program.log()) << " times"
            << std::endl;
}

TEST(ArchiveCheckpoint, AReaderThatKeepsItsSnapshotOpenLetsTheLogGrowUntilItLetsGo) {
  TempDir dir;
  const std::string path = dir.file("archive.sqlite3");
  Recording program(path);
  // A first run, so that the reader has something to read.
  program.run([](int) {}, [&] { return program.commits() >= 10; });
  RawDb holder(path);
  sqlite3_stmt* held = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(holder.get(), "SELECT id FROM runs", -1, &held, nullptr), SQLITE_OK);
  // Its first row read, the statement neither finished nor reset: its
  // snapshot stays open.
  ASSERT_EQ(sqlite3_step(held), SQLITE_ROW);
  program.run([](int) {},
              [&] {
                return FileSize(program.log()) > 2 * kLogBound || program.commits() >= kCommits ||
                       HasFatalFailure();
              });
  EXPECT_GT(FileSize(program.log()), 2 * kLogBound)
      << "after " << program.commits() << " commits the log is only " << FileSize(program.log())
      << " bytes";
  // Let go, the log folds back at the next commit and is cut back to its
  // bound when it starts again (a step of the walker makes up to four
  // commits).
  sqlite3_reset(held);
  const int released = program.commits();
  program.run([](int) {},
              [&] {
                return FileSize(program.log()) <= kLogBound || program.commits() >= released + 10 ||
                       HasFatalFailure();
              });
  EXPECT_LE(FileSize(program.log()), kLogBound)
      << (program.commits() - released) << " commits after the reader let go";
  sqlite3_finalize(held);
}

}  // namespace
}  // namespace librato::archive::testing
