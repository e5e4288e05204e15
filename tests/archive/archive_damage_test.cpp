// A damaged archive file is never written over: the program's open renames it
// aside, byte for byte as it was, and starts a new archive; the tools report
// it and leave it where it is. Damage that the database library cannot see
// (a byte changed inside a stored text) is what the check finds.

#include <gtest/gtest.h>

#include <random>

#include "archive/archive_locks.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;

// A closed archive of three runs; the file holds everything (the log was
// folded into it when the last connection closed).
class ArchiveDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto store = OpenProgram(path());
      ASSERT_TRUE(store);
      RunRecorder rec(store.get());
      for (int i = 0; i < 3; ++i) {
        Walker w(rec, SampleParams(2, false, true, true, 2), 4, kStart + i);
        ASSERT_TRUE(w.begin().ok());
        std::vector<double> r = w.sampleReadings();
        if (i == 1) r[3] = 123.4567;  // a text to find in the file
        w.run(r);
        ASSERT_TRUE(w.end(Outcome::Finished).ok());
        texts_.push_back(w.resultsText("finished"));
      }
    }
    ASSERT_FALSE(fs::exists(path() + "-wal"));
    good_ = ReadBytes(path());
    ASSERT_EQ(good_.size() % 4096, 0u);
  }

  std::string path() const { return dir_.file("archive.sqlite3"); }

  // Opens as the program does after the file was replaced by `bytes`; checks
  // what must hold whatever the damage: no crash, an archive to work with,
  // and either the damaged bytes kept aside untouched or every run that
  // passes the check still reading as it was. True when moved aside.
  bool openDamaged(const std::string& bytes) {
    for (const auto& e : fs::directory_iterator(dir_.path)) fs::remove_all(e.path());
    WriteBytes(path(), bytes);
    OpenResult r = OpenSqliteArchive(path());
    EXPECT_TRUE(r.store) << r.status.detail;
    if (!r.store) return false;
    if (!r.movedAside.empty()) {
      EXPECT_FALSE(r.damage.empty());
      EXPECT_EQ(ReadBytes(r.movedAside), bytes) << "the damaged file is kept as it was";
      EXPECT_EQ(fs::path(r.movedAside).parent_path(), dir_.path);
      EXPECT_NE(fs::path(r.movedAside).filename().string().find("-damaged-"), std::string::npos);
      // The new archive is empty and takes a run.
      std::vector<RunSummary> runs;
      EXPECT_TRUE(r.store->listAll({}, runs).ok());
      EXPECT_TRUE(runs.empty());
      RunRecorder rec(r.store.get());
      Walker w(rec, SampleParams(1, false, true, true, 1), 4, kStart);
      EXPECT_TRUE(w.begin().ok());
      w.place(100.0);
      EXPECT_TRUE(w.end(Outcome::Stopped).ok());
      return true;
    }
    std::vector<RunSummary> runs;
    if (!r.store->listAll({}, runs).ok()) return false;
    for (const RunSummary& s : runs) {
      StoredRun run;
      if (!r.store->loadRun(s.id, run).ok() || !VerifyRun(run).ok()) continue;
      // Passing the check means reading exactly as recorded.
      if (s.id >= 1 && s.id <= 3) {
        EXPECT_EQ(ResultsText(run), texts_[static_cast<std::size_t>(s.id - 1)]) << "run " << s.id;
      }
    }
    return false;
  }

  TempDir dir_;
  std::string good_;
  std::vector<std::string> texts_;
};

TEST_F(ArchiveDamage, TruncatedFilesAreMovedAside) {
  const std::size_t n = good_.size();
  for (std::size_t at :
       {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{100}, std::size_t{1000},
        std::size_t{4096}, std::size_t{8192}, n / 2, n - 4096, n - 100, n - 1}) {
    SCOPED_TRACE("truncated to " + std::to_string(at) + " of " + std::to_string(n));
    EXPECT_TRUE(openDamaged(good_.substr(0, at)));
  }
}

TEST_F(ArchiveDamage, TheToolsReportDamageAndLeaveTheFile) {
  const std::string bytes = good_.substr(0, good_.size() / 2);
  WriteBytes(path(), bytes);
  OpenOptions o;
  o.mode = OpenOptions::Mode::Existing;
  OpenResult r = OpenSqliteArchive(path(), o);
  EXPECT_FALSE(r.store);
  EXPECT_EQ(r.status.code, Status::Code::Damaged);
  EXPECT_TRUE(r.movedAside.empty());
  EXPECT_EQ(ReadBytes(path()), bytes);
  // Nothing beside it but the programs' lock folder.
  for (const auto& e : fs::directory_iterator(dir_.path))
    EXPECT_TRUE(e.path() == path() || e.path() == LockFolder(path())) << e.path();
}

TEST_F(ArchiveDamage, AFlippedHeaderByteIsDamage) {
  std::string bytes = good_;
  bytes[3] ^= 0x20;  // "SQLite format 3" no more
  EXPECT_TRUE(openDamaged(bytes));
  bytes = good_;
  bytes[16] ^= 0x01;  // an impossible page size
  EXPECT_TRUE(openDamaged(bytes));
}

TEST_F(ArchiveDamage, AByteChangedInAStoredTextIsFoundByTheCheck) {
  // Inside a record the library checks nothing: the file opens, and the
  // check names the run whose reading changed.
  const std::size_t at = good_.find("123,4567");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(good_.find("123,4567", at + 1), std::string::npos);
  std::string bytes = good_;
  bytes[at + 4] = '5';
  EXPECT_FALSE(openDamaged(bytes));
  auto store = OpenProgram(path());
  for (RunId id : {1, 2, 3}) {
    StoredRun run;
    ASSERT_TRUE(store->loadRun(id, run).ok());
    const RunCheck c = VerifyRun(run);
    EXPECT_EQ(c.ok(), id != 2) << "run " << id;
  }
}

TEST_F(ArchiveDamage, RandomFlipsNeverPassUnnoticed) {
  // Whatever a flip hits: the file is moved aside, or each run either fails
  // the check or reads exactly as recorded (checked in openDamaged).
  int aside = 0, opened = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::string bytes = good_;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      const std::size_t at = rng() % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    (openDamaged(bytes) ? aside : opened) += 1;
  }
  // Both kinds happened, so both paths were exercised.
  EXPECT_GT(aside, 0);
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace librato::archive::testing
