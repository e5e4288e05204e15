// The database file: where it lives, what a new one holds, how an older one
// is brought forward, and what is left alone.

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive_inputs.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ArchiveSchema, DefaultPlaceFollowsXdgDataHome) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  setenv("HOME", "/home/lab", 1);
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(DefaultArchivePath(), "/srv/data/Norvane/Librato/archive.sqlite3");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DefaultArchivePath(), "/home/lab/.local/share/Norvane/Librato/archive.sqlite3");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: to be ignored
  EXPECT_EQ(DefaultArchivePath(), "/home/lab/.local/share/Norvane/Librato/archive.sqlite3");
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(DefaultArchivePath(), "/home/lab/.local/share/Norvane/Librato/archive.sqlite3");
  // A relative home is no home: the password database's is taken.
  setenv("HOME", "lab", 1);
  const std::string path = DefaultArchivePath();
  EXPECT_EQ(path.front(), '/') << path;
  EXPECT_EQ(path.find("lab/.local"), std::string::npos) << path;
}

TEST(ArchiveSchema, FirstUseCreatesTheFolderAndACurrentSchemaInWriteAheadLogging) {
  TempDir dir;
  const std::string path = dir.file("data/Norvane/Librato/archive.sqlite3");
  {
    OpenResult r = OpenSqliteArchive(path);
    ASSERT_TRUE(r.store) << r.status.detail;
    EXPECT_TRUE(r.movedAside.empty());
  }
  // Nothing of the making is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The locks of the programs that use it lie in a folder beside it.
  EXPECT_EQ(names, (std::vector<std::string>{"archive.sqlite3", "archive.sqlite3.locks"}));
  RawDb db(path);
  EXPECT_EQ(db.value("PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
  for (const char* table : {"runs", "run_inputs", "run_weights", "readings", "computations",
                            "cell_changes", "events", "event_inputs", "ledger"})
    EXPECT_EQ(db.value(std::string("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                                   "name = '") +
                       table + "'"),
              "1")
        << table;
  // The list's filter and the laboratory's own queries are served by indexes.
  EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                     "('runs_started', 'runs_protocol', 'runs_customer', 'run_weights_number')"),
            "4");
}

TEST(ArchiveSchema, AVersionOneArchiveIsBroughtForwardWithItsRuns) {
  TempDir dir;
  const std::string path = dir.file("archive.sqlite3");
  std::string text;
  {
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    SessionParameters p = SampleParams(2, false, true, true, 1);
    p.NumbersEntered = true;
    Walker w(rec, p, 4, kStart);
    w.weightNumbers = {"G-31", "G-32"};
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    text = w.resultsText("finished");
  }
  AsVersion3(path);
  {
    // The file as version 1 wrote it: no reading count and no search text on
    // the runs, no indexes, nothing kept with a saved protocol.
    RawDb db(path);
    ASSERT_EQ(db.exec("DROP TABLE event_inputs; DROP INDEX runs_started; DROP INDEX runs_protocol; "
                      "DROP INDEX "
                      "runs_customer; DROP INDEX run_weights_number; "
                      "ALTER TABLE runs DROP COLUMN readings; ALTER TABLE runs DROP COLUMN search; "
                      "PRAGMA user_version = 1"),
              "");
  }
  {
    // The tools read an older archive as it is and leave it as it is.
    const std::string before = ReadBytes(path);
    OpenOptions o;
    o.mode = OpenOptions::Mode::Existing;
    OpenResult r = OpenSqliteArchive(path, o);
    ASSERT_TRUE(r.store) << r.status.detail;
    std::vector<RunSummary> runs;
    ASSERT_TRUE(r.store->listAll({"g-32", {}, {}}, runs).ok());
    ASSERT_EQ(runs.size(), 1u);
    StoredRun run;
    ASSERT_TRUE(r.store->loadRun(runs[0].id, run).ok());
    EXPECT_EQ(ResultsText(run), text);
    EXPECT_TRUE(VerifyRun(run).ok());
    r.store.reset();
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(RawDb(path).value("PRAGMA user_version"), "1");
  }
  auto store = OpenProgram(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(RawDb(path).value("PRAGMA user_version"), std::to_string(kSchemaVersion));
  std::vector<RunSummary> runs;
  ASSERT_TRUE(store->listAll({"g-32", {}, {}}, runs).ok());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].readings, 5);  // A B A B A
  StoredRun run;
  ASSERT_TRUE(store->loadRun(runs[0].id, run).ok());
  EXPECT_EQ(ResultsText(run), text);
  EXPECT_TRUE(VerifyRun(run).ok());
  // And it takes new runs.
  RunRecorder rec(store.get());
  Walker w(rec, SampleParams(1, false, true, true, 1), 4, kStart + 1);
  EXPECT_TRUE(w.begin().ok());
}

// Version 3 keeps what a saved protocol was built from. A version 2 file's
// saved protocols keep their hashes (they carry nothing of it), and the file
// takes saves that do.
TEST(ArchiveSchema, AVersionTwoArchiveKeepsItsSavedProtocolsAndTakesNewOnes) {
  TempDir dir;
  const std::string path = dir.file("archive.sqlite3");
  const std::string docx = dir.file("protocol.docx");
  WriteBytes(docx, "saved");
  RunId id = 0;
  {
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 4, kStart);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    ASSERT_TRUE(rec.protocolSaved(docx, kStart + 0.01).ok());
    id = *rec.current();
  }
  AsVersion3(path);
  {
    RawDb db(path);
    ASSERT_EQ(db.exec("DROP TABLE event_inputs; PRAGMA user_version = 2"), "");
  }
  auto store = OpenProgram(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(RawDb(path).value("PRAGMA user_version"), std::to_string(kSchemaVersion));
  RunRecorder rec(store.get());
  ASSERT_TRUE(rec.attach(id, {}).ok());
  SavedProtocolInputs used;
  used.params = SampleParams(1, false, true, true, 1);
  used.params.Customer = "ООО «Гиря»";
  used.balanceModel = "CCE 1000";
  used.balanceSerial = 4711;
  used.decimals = 4;
  ASSERT_TRUE(rec.protocolSaved(docx, kStart + 0.02, InputsOf(used)).ok());
  StoredRun run;
  ASSERT_TRUE(store->loadRun(id, run).ok());
  const RunCheck c = VerifyRun(run);
  EXPECT_TRUE(c.ok()) << (c.problems.empty() ? "" : c.problems.front());
  std::vector<std::size_t> kept;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::ProtocolSaved) kept.push_back(e.inputs.size());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], 0u);
  EXPECT_EQ(kept[1], InputsOf(used).size());
}

// A schema version beyond ours is a newer program's archive: left exactly
// as it is, its journal mode too (nothing is configured before the version
// is read), by the program and by the tools. A negative one was never
// written by any program of ours: damage, moved aside, never a crash.
TEST(ArchiveSchema, VersionsOutsideOursAreLeftAloneOrTakenForDamage) {
  const struct {
    std::string version;
    Status::Code code;
  } cases[] = {
      {std::to_string(kSchemaVersion + 1), Status::Code::TooNew},
      {"2147483647", Status::Code::TooNew},
      {"-1", Status::Code::Damaged},
      {"-2147483648", Status::Code::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    const std::string path = dir.file("archive.sqlite3");
    { ASSERT_TRUE(OpenProgram(path)); }
    {
      // As a newer program may leave it: its own journal mode, its log
      // folded in.
      RawDb db(path);
      ASSERT_EQ(db.exec("PRAGMA journal_mode = DELETE; PRAGMA user_version = " + c.version), "");
    }
    const std::string before = ReadBytes(path);
    OpenOptions tool;
    tool.mode = OpenOptions::Mode::Existing;
    OpenResult t = OpenSqliteArchive(path, tool);
    EXPECT_FALSE(t.store);
    EXPECT_EQ(t.status.code, c.code) << t.status.detail;
    EXPECT_EQ(ReadBytes(path), before);

    OpenResult r = OpenSqliteArchive(path);
    if (c.code == Status::Code::TooNew) {
      EXPECT_FALSE(r.store);
      EXPECT_EQ(r.status.code, Status::Code::TooNew) << r.status.detail;
      EXPECT_TRUE(r.movedAside.empty());
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_FALSE(fs::exists(path + "-wal"));
    } else {
      ASSERT_TRUE(r.store) << r.status.detail;
      EXPECT_FALSE(r.movedAside.empty());
      EXPECT_EQ(ReadBytes(r.movedAside), before);
      EXPECT_NE(r.damage.find(c.version), std::string::npos) << r.damage;
    }
  }
}

TEST(ArchiveSchema, AFileThatHoldsNoArchiveIsMovedAsideNotWrittenInto) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  TempDir scratch;
  const std::string other = scratch.file("other.sqlite3");
  {
    ASSERT_EQ(RawDb(other).exec("CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x')"), "");
  }
  const Case cases[] = {
      {"a text file", "runs of the day\n"},
      {"an empty file", ""},
      {"another program's database", ReadBytes(other)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("archive.sqlite3");
    WriteBytes(path, c.bytes);
    OpenResult r = OpenSqliteArchive(path);
    ASSERT_TRUE(r.store) << r.status.detail;
    ASSERT_FALSE(r.movedAside.empty());
    EXPECT_EQ(ReadBytes(r.movedAside), c.bytes);
    EXPECT_EQ(RawDb(path).value("PRAGMA user_version"), std::to_string(kSchemaVersion));
  }
}

TEST(ArchiveSchema, ACommittedReadingIsSeenAtOnceByAnotherConnection) {
  // What the window will rely on: when the recorder returns, the row is in
  // the database for any other reader (the tool, a restart).
  TempDir dir;
  const std::string path = dir.file("archive.sqlite3");
  auto writer = OpenProgram(path);
  OpenOptions o;
  o.mode = OpenOptions::Mode::Existing;
  OpenResult reader = OpenSqliteArchive(path, o);
  ASSERT_TRUE(reader.store);
  RunRecorder rec(writer.get());
  Walker w(rec, SampleParams(2, false, true, true, 1), 4, kStart);
  ASSERT_TRUE(w.begin().ok());
  const std::vector<double> r = w.sampleReadings();
  for (std::size_t i = 0; i < r.size(); ++i) {
    w.place(r[i]);
    StoredRun run;
    ASSERT_TRUE(reader.store->loadRun(*rec.current(), run).ok());
    const StoredTable t = TableOf(run);
    ASSERT_EQ(t.readingCount, static_cast<int>(i + 1));
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      EXPECT_EQ(t.table.cell(c, t.readingCount), w.table.cell(c, t.readingCount));
  }
}

}  // namespace
}  // namespace librato::archive::testing
