// An archive its reader may not write: an auditor's copy, a read-only
// share, a file made read-only. librato-archive list, table, protocol,
// export and verify work there as the laboratory's operator (root would
// write whatever the modes say), and nothing in the archive's folder is
// made, changed or removed: names, modes, owners, sizes and times of
// everything in it, the folder itself and its lock folder, are as before.
// Also the SQLite situations of such a copy: a closed archive, one whose
// program was killed (its log and the log's index beside it), a log whose
// index is gone, a backup's single file.
//
// The library's own reading as another user (a child process that becomes
// the operator) shows what a reader without write access can rely on: he
// still holds the open lock, he sees what a live program commits, and a
// file read as unchanging that a program writes into under him is refused
// rather than read half old, half new.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "archive/archive_locks.h"
#include "archive/run_recorder.h"
#include "archive/sqlite_store.h"
#include "archive_test_support.h"
#include "archive_walker.h"
#include "support/program_run.h"
#include "support/test_operator.h"

namespace librato::archive::testing {
namespace {

using librato::testing::RunResult;
using librato::testing::ScratchDir;
using librato::testing::TestOperator;

constexpr DateTime kStart = 45415.375;  // 2024-05-03 09:00

// What a recorded run must read back as.
struct Recorded {
  std::string protocol;
  int readings = 0;
  int tableRows = 0;
  std::string results;  // the table as `table` prints it
};

Recorded RecordRun(ArchiveStore& store, int n) {
  RunRecorder rec(&store);
  SessionParameters p = SampleParams(2, false, true, true, 1);
  p.ProtocolNumber = "RO-" + std::to_string(n);
  Walker w(rec, p, 4, kStart + n);
  EXPECT_TRUE(w.begin().ok());
  w.run(w.sampleReadings());
  EXPECT_TRUE(w.end(Outcome::Finished).ok());
  for (const Status& s : w.statuses) EXPECT_TRUE(s.ok()) << s.detail;
  return {p.ProtocolNumber, w.readingCount, w.table.rowCount(), w.resultsText("finished")};
}

// Everything in a folder and below it, as `ls -l` would show it, and the
// folder itself ("."): a file made and removed again moves the folder's time.
using Entries = std::map<std::string, std::tuple<unsigned, unsigned, long long, long long>>;
Entries Snapshot(const fs::path& folder) {
  Entries e;
  auto add = [&](const fs::path& p, const std::string& name) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    e[name] = {static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
               static_cast<long long>(st.st_size),
               static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  };
  add(folder, ".");
  for (const fs::directory_entry& d : fs::recursive_directory_iterator(folder))
    add(d.path(), fs::relative(d.path(), folder).string());
  return e;
}

std::string Describe(const Entries& e) {
  std::ostringstream s;
  for (const auto& [name, v] : e)
    s << name << " mode " << std::oct << std::get<0>(v) << std::dec << " uid " << std::get<1>(v)
      << " size " << std::get<2>(v) << " mtime " << std::get<3>(v) << "\n";
  return s.str();
}

// The runs the main file holds by itself, its log left aside.
int RunsInTheFileAlone(const std::string& path) {
  sqlite3* db = nullptr;
  int runs = -1;
  const std::string uri = "file:" + path + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM runs", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      runs = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return runs;
}

// The two processes of a test take turns through pipes, a byte at a time,
// without timing. Each keeps only its own ends: one that ends early ends
// the other's wait (take() is false) instead of leaving it waiting.
struct Link {
  int in = -1, out = -1;
  void give() const { EXPECT_EQ(::write(out, "t", 1), 1); }
  bool take() const {
    char c = 0;
    return ::read(in, &c, 1) == 1;
  }
};

// Runs `child` in a child process that is the operator (as root: it takes
// his user and groups; else it is this user already), and `parent` here
// meanwhile. The child's expectations print as usual and decide its exit
// status.
void AsOperatorInChild(const std::function<void(const Link&)>& child,
                       const std::function<void(const Link&)>& parent) {
  const TestOperator& op = TestOperator::Get();
  ASSERT_TRUE(op.ready()) << op.problem();
  int up[2], down[2];  // child to parent, parent to child
  ASSERT_EQ(::pipe2(up, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(down, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(up[0]);
    ::close(down[1]);
    if (op.switches() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(op.gid()) != 0 || ::setuid(op.uid()) != 0))
      ::_exit(3);
    child(Link{down[0], up[1]});
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(up[1]);
  ::close(down[0]);
  parent(Link{up[0], down[1]});
  ::close(up[0]);
  ::close(down[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above (3: no switch of user)";
}

std::vector<std::string> ListedProtocols(ArchiveStore& store) {
  std::vector<RunSummary> runs;
  EXPECT_TRUE(store.listAll({}, runs).ok());
  std::vector<std::string> out;
  for (const RunSummary& r : runs) out.push_back(r.protocolNumber);
  return out;
}

class ReadOnlyArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("TZ", "UTC0", 1); }

  void SetUp() override {
    const TestOperator& op = TestOperator::Get();
    ASSERT_TRUE(op.ready()) << op.problem();
    const std::string cannot = op.cannotRun(LIBRATO_ARCHIVE_PROGRAM);
    ASSERT_TRUE(cannot.empty()) << cannot;
    ::chmod(scratch_.path().c_str(), 0755);
    fs::create_directories(folder());
    fs::create_directories(out());
    fs::create_directories(tmp());
    op.give(out());
    op.give(tmp());
  }
  void TearDown() override {
    // Writable again, so that the scratch folder goes.
    std::error_code ec;
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ec);
  }

  std::string folder() const { return scratch_ / "auditor"; }
  std::string archive() const { return folder() + "/archive.sqlite3"; }
  std::string out() const { return scratch_ / "out"; }
  std::string tmp() const { return scratch_ / "tmp"; }

  // The archive with two finished runs, closed as the program leaves it
  // (its lock folder beside it).
  void makeArchive() {
    auto store = OpenProgram(archive());
    ASSERT_TRUE(store);
    runs_.push_back(RecordRun(*store, 1));
    runs_.push_back(RecordRun(*store, 2));
  }
  // A third run, left in the log: its program is killed before anything
  // folds the log into the file.
  void killedWithARunInTheLog() {
    std::fflush(nullptr);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(p[0]);
      OpenResult r = OpenSqliteArchive(archive());
      if (!r.store) ::_exit(1);
      const Recorded run = RecordRun(*r.store, 3);
      const std::string line = run.protocol + "\t" + std::to_string(run.readings) + "\t" +
                               std::to_string(run.tableRows) + "\n" + run.results;
      const bool told =
          ::write(p[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
      ::_exit(told && !::testing::Test::HasFailure() ? 0 : 1);  // no close, no checkpoint
    }
    ::close(p[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(p[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Recorded run;
    std::istringstream in(text);
    std::string readings, rows;
    std::getline(in, run.protocol, '\t');
    std::getline(in, readings, '\t');
    std::getline(in, rows);
    run.readings = std::stoi(readings);
    run.tableRows = std::stoi(rows);
    run.results = text.substr(text.find('\n') + 1);
    runs_.push_back(run);
    ASSERT_TRUE(fs::exists(archive() + "-wal"));
    ASSERT_TRUE(fs::exists(archive() + "-shm"));
    ASSERT_EQ(RunsInTheFileAlone(archive()), 2) << "the third run is only in the log";
  }

  RunResult tool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {LIBRATO_ARCHIVE_PROGRAM, "--archive", archive()};
    argv.insert(argv.end(), args.begin(), args.end());
    return librato::testing::RunProgram(TestOperator::Get().command(argv, {"TMPDIR=" + tmp()}), {},
                                        out(), 120);
  }

  // Every reading command as the operator: each gives what was recorded.
  void readEverything(const std::string& situation) {
    SCOPED_TRACE(situation);
    const Entries before = Snapshot(folder());
    const RunResult list = tool({"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> lines = librato::testing::Lines(list.out);
    ASSERT_EQ(lines.size(), runs_.size()) << list.out;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      std::vector<std::string> f;
      std::istringstream line(lines[i]);
      for (std::string field; std::getline(line, field, '\t');) f.push_back(field);
      ASSERT_GE(f.size(), 7u) << lines[i];
      EXPECT_EQ(f[0], std::to_string(i + 1));
      EXPECT_EQ(f[3], "finished");
      EXPECT_EQ(f[4], runs_[i].protocol);
      EXPECT_EQ(f[6], std::to_string(runs_[i].readings));
    }

    const RunResult table = tool({"table", "last"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, runs_.back().results);

    const std::string csv = out() + "/last.csv";
    const RunResult exported = tool({"export", "last", csv});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string bytes = ReadBytes(csv);
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF№;", 0), 0u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), runs_.back().tableRows);

    const std::string docx = out() + "/last.docx";
    const RunResult protocol = tool({"protocol", "last", docx});
    ASSERT_EQ(protocol.status, 0) << protocol.err;
    EXPECT_NE(ReadBytes(docx).rfind("PK", 0), std::string::npos) << "a document package";

    const RunResult verify = tool({"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "archive ok: " + std::to_string(runs_.size()) + " runs verified\n");

    const Entries after = Snapshot(folder());
    EXPECT_EQ(after, before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
    EXPECT_TRUE(fs::is_empty(tmp())) << "a private copy was left behind";
  }

  ScratchDir scratch_{"librato-readonly"};
  std::vector<Recorded> runs_;
};

// The folder may not be written; the file is another's (as root: root's;
// else the folder is closed to its own owner).
TEST_F(ReadOnlyArchive, AClosedArchiveInAFolderThatCannotBeWritten) {
  makeArchive();
  ASSERT_FALSE(fs::exists(archive() + "-wal"));
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
  readEverything("a closed archive");
}

// The operator's own folder, but the file made read-only: nothing beside it
// either (a reader's log files would take the file's read-only mode).
TEST_F(ReadOnlyArchive, AReadOnlyFileInAFolderThatCanBeWritten) {
  makeArchive();
  TestOperator::Get().give(folder());
  ASSERT_EQ(::chmod(archive().c_str(), 0444), 0);
  readEverything("a read-only file");
}

// The program was killed with a run only in its log: the log and its index
// are read, never rebuilt or folded in, and the run is there.
TEST_F(ReadOnlyArchive, ALogWithItsIndexIsReadAsItIs) {
  makeArchive();
  killedWithARunInTheLog();
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
  readEverything("a log and its index");
}

// A copy that kept the log but not its index (which no one can make in this
// folder): read from a private copy, which the tool names and removes.
TEST_F(ReadOnlyArchive, ALogWithoutItsIndexIsReadFromAPrivateCopy) {
  makeArchive();
  killedWithARunInTheLog();
  ASSERT_TRUE(fs::remove(archive() + "-shm"));
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
  readEverything("a log without its index");
  const RunResult list = tool({"list"});
  EXPECT_NE(list.err.find("-wal has no index (-shm) beside it"), std::string::npos) << list.err;
  EXPECT_NE(list.err.find("private copy in " + tmp() + "/"), std::string::npos) << list.err;
}

// A backup (one file without a log, in the rollback journal's mode).
TEST_F(ReadOnlyArchive, ABackupCopy) {
  makeArchive();
  {
    OpenOptions o;
    o.mode = OpenOptions::Mode::Existing;
    OpenResult r = OpenSqliteArchive(archive(), o);
    ASSERT_TRUE(r.store) << r.status.detail;
    ASSERT_TRUE(r.store->backup(folder() + "/copy.sqlite3").ok());
  }
  fs::remove(archive());
  fs::remove_all(folder() + "/archive.sqlite3.locks");
  fs::rename(folder() + "/copy.sqlite3", archive());
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
  readEverything("a backup's copy");
}

// A file or log the operator may not read: said so, not that the archive
// cannot be written (he never asked to write), and nothing touched.
TEST_F(ReadOnlyArchive, WhatHeMayNotReadIsNamed) {
  makeArchive();
  killedWithARunInTheLog();
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
  for (const std::string suffix : {"", "-wal"}) {
    SCOPED_TRACE("unreadable: archive.sqlite3" + suffix);
    const std::string closed = archive() + suffix;
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    const Entries before = Snapshot(folder());
    const RunResult list = tool({"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "librato-archive: the archive" +
                            std::string(suffix.empty() ? " " : "'s log file ") + closed +
                            " cannot be read (Permission denied)\n");
    EXPECT_EQ(Snapshot(folder()), before);
    ASSERT_EQ(::chmod(closed.c_str(), 0644), 0);
  }
}

// A reader who may not write the lock folder still holds the shared open
// lock (read-only), so a program that finds the file damaged does not move
// it aside under him.
TEST_F(ReadOnlyArchive, AReaderWhoMayNotWriteStillHoldsTheOpenLock) {
  makeArchive();
  const std::string lock = LockFolder(archive()) + "/open";
  ASSERT_TRUE(fs::exists(lock));
  ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(LockFolder(archive()).c_str(), 0555), 0);
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
  // Whether anyone holds the shared lock: an exclusive one is refused.
  auto held = [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
  };
  ASSERT_FALSE(held());
  AsOperatorInChild(
      [&](const Link& parent) {
        OpenOptions o;
        o.mode = OpenOptions::Mode::Existing;
        OpenResult r = OpenSqliteArchive(archive(), o);
        EXPECT_TRUE(r.store) << r.status.detail;
        parent.give();
        parent.take();  // held until the parent has looked
      },
      [&](const Link& child) {
        ASSERT_TRUE(child.take());
        EXPECT_TRUE(held()) << "the reader holds no open lock";
        child.give();
      });
  EXPECT_FALSE(held());
  ::chmod(LockFolder(archive()).c_str(), 0775);
}

// The operator reads while the program (its owner, who may write the
// folder) goes on recording: he sees each commit, through the log's index
// that he only reads.
TEST_F(ReadOnlyArchive, AReaderSeesWhatALiveProgramCommits) {
  if (!TestOperator::Get().switches())
    GTEST_SKIP() << "needs two users: one who writes, one who may not";
  makeArchive();
  auto writer = OpenProgram(archive());
  ASSERT_TRUE(writer);
  runs_.push_back(RecordRun(*writer, 3));  // in the log, the program alive
  AsOperatorInChild(
      [&](const Link& parent) {
        OpenOptions o;
        o.mode = OpenOptions::Mode::Existing;
        OpenResult r = OpenSqliteArchive(archive(), o);
        ASSERT_TRUE(r.store) << r.status.detail;
        EXPECT_EQ(ListedProtocols(*r.store), (std::vector<std::string>{"RO-1", "RO-2", "RO-3"}));
        parent.give();
        ASSERT_TRUE(parent.take());
        EXPECT_EQ(ListedProtocols(*r.store),
                  (std::vector<std::string>{"RO-1", "RO-2", "RO-3", "RO-4"}));
        StoredRun run;
        EXPECT_TRUE(r.store->loadRun(4, run).ok());
        EXPECT_EQ(run.summary.readings, runs_[2].readings);  // recorded alike
      },
      [&](const Link& child) {
        ASSERT_TRUE(child.take());
        RecordRun(*writer, 4);
        child.give();
      });
}

// A file read as unchanging (no log beside it) into which a program of its
// owner then writes and folds its log: the next read is refused with the
// reason, never answered from a file changed under it.
TEST_F(ReadOnlyArchive, AFileWrittenUnderAnUnchangingReadIsRefused) {
  if (!TestOperator::Get().switches())
    GTEST_SKIP() << "needs two users: one who writes, one who may not";
  makeArchive();
  ASSERT_FALSE(fs::exists(archive() + "-wal"));
  AsOperatorInChild(
      [&](const Link& parent) {
        OpenOptions o;
        o.mode = OpenOptions::Mode::Existing;
        OpenResult r = OpenSqliteArchive(archive(), o);
        ASSERT_TRUE(r.store) << r.status.detail;
        EXPECT_TRUE(r.store->readOnly());
        EXPECT_EQ(ListedProtocols(*r.store), (std::vector<std::string>{"RO-1", "RO-2"}));
        parent.give();
        ASSERT_TRUE(parent.take());
        std::vector<RunSummary> runs;
        const Status st = r.store->listAll({}, runs);
        EXPECT_EQ(st.code, Status::Code::Busy) << st.detail;
        EXPECT_NE(st.detail.find("was written to while it was read"), std::string::npos)
            << st.detail;
        StoredRun run;
        EXPECT_FALSE(r.store->loadRun(1, run).ok());
      },
      [&](const Link& child) {
        ASSERT_TRUE(child.take());
        {
          auto writer = OpenProgram(archive());
          ASSERT_TRUE(writer);
          RecordRun(*writer, 3);
        }  // the last connection folds the log into the file
        ASSERT_FALSE(fs::exists(archive() + "-wal"));
        child.give();
      });
}

}  // namespace
}  // namespace librato::archive::testing
