// When the archive cannot be written (a read-only folder or medium, a full
// disk), every call gives a result the program can show, the failure is
// heard once per run, nothing throws, and what was stored before stays a
// consistent beginning of the run.
//
// The folders are small tmpfs mounts made inside a child process with a mount
// namespace of its own: they vanish with the child, whatever happens in it.
// Without the privilege to make them the tests are skipped.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;
constexpr int kSkip = 77;

// Runs `body` in a child with its own mounts; the child's expectations print
// as usual and decide its exit code.
void InChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(kSkip);
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no privilege to mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

bool MountTmpfs(const std::string& dir, const std::string& options, unsigned long flags = 0) {
  return ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

// Records a run through the walker and counts the failures heard.
struct Recording {
  int heard = 0;
  Status first;
};

void RecordRun(RunRecorder& rec, Recording& out, int weights = 5) {
  rec.setFailureListener([&](const Status& s) {
    if (out.heard++ == 0) out.first = s;
  });
  Walker w(rec, SampleParams(weights, false, true, true, 3), 4, kStart);
  w.begin();
  w.run(w.sampleReadings());  // goes on whatever the archive says
  w.end(Outcome::Finished);
  rec.protocolSaved("/nonexistent/protocol.docx", w.now());
}

TEST(ArchiveFailure, AReadOnlyFolderGivesAResultAtStart) {
  TempDir dir;
  InChild([&] {
    if (!MountTmpfs(dir.path.string(), "size=64k", MS_RDONLY)) ::_exit(kSkip);
    const std::string path = dir.file("Norvane/Librato/archive.sqlite3");
    OpenResult r = OpenSqliteArchive(path);
    EXPECT_FALSE(r.store);
    EXPECT_EQ(r.status.code, Status::Code::CannotCreate) << r.status.detail;
    EXPECT_NE(r.status.detail.find(dir.path.string()), std::string::npos) << r.status.detail;

    RunRecorder rec(nullptr, r.status);
    Recording got;
    RecordRun(rec, got);
    EXPECT_EQ(got.heard, 1);
    EXPECT_EQ(got.first.code, Status::Code::CannotCreate);
  });
}

TEST(ArchiveFailure, AnArchiveOnAMediumMadeReadOnlyIsNotMovedAndFailsAtStart) {
  TempDir dir;
  InChild([&] {
    if (!MountTmpfs(dir.path.string(), "size=4m")) ::_exit(kSkip);
    const std::string path = dir.file("archive.sqlite3");
    {
      auto store = OpenProgram(path);
      RunRecorder rec(store.get());
      Recording got;
      RecordRun(rec, got, 1);
      EXPECT_EQ(got.heard, 0) << got.first.detail;
    }
    const std::string before = ReadBytes(path);
    ASSERT_EQ(::mount(nullptr, dir.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    OpenResult r = OpenSqliteArchive(path);
    EXPECT_TRUE(r.movedAside.empty()) << "a read-only archive is no damaged one";
    EXPECT_EQ(ReadBytes(path), before);
    RunRecorder rec(r.store.get(), r.status);
    Recording got;
    RecordRun(rec, got);
    EXPECT_EQ(got.heard, 1);
    EXPECT_EQ(got.first.code, Status::Code::ReadOnly) << got.first.detail;
  });
}

TEST(ArchiveFailure, AFullDiskStopsTheRecordingOnceAndKeepsAConsistentBeginning) {
  TempDir dir;
  InChild([&] {
    if (!MountTmpfs(dir.path.string(), "size=256k")) ::_exit(kSkip);
    const std::string path = dir.file("archive.sqlite3");
    OpenResult r = OpenSqliteArchive(path);
    ASSERT_TRUE(r.store) << r.status.detail;
    RunRecorder rec(r.store.get());
    Recording got;
    // A long run: more than the disk holds.
    RecordRun(rec, got, 40);
    EXPECT_EQ(got.heard, 1);
    EXPECT_EQ(got.first.code, Status::Code::DiskFull) << got.first.detail;
    ASSERT_TRUE(rec.failure());

    // What was stored reads back and passes the check; the run is open (it
    // will be marked interrupted), and its rows are the first rows of the run.
    StoredRun run;
    ASSERT_TRUE(r.store->loadRun(*rec.current(), run).ok());
    EXPECT_EQ(run.summary.outcome, Outcome::Open);
    EXPECT_GT(run.summary.readings, 0);
    const RunCheck c = VerifyRun(run);
    EXPECT_TRUE(c.ok()) << (c.problems.empty() ? "" : c.problems.front());
  });
}

TEST(ArchiveFailure, AFullDiskAtCreationGivesAResult) {
  TempDir dir;
  InChild([&] {
    if (!MountTmpfs(dir.path.string(), "size=64k")) ::_exit(kSkip);
    // Fill the disk to the last byte.
    {
      std::FILE* f = std::fopen(dir.file("filler").c_str(), "wb");
      ASSERT_TRUE(f);
      const std::string block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
    }
    OpenResult r = OpenSqliteArchive(dir.file("archive.sqlite3"));
    EXPECT_FALSE(r.store);
    EXPECT_EQ(r.status.code, Status::Code::DiskFull) << r.status.detail;
    EXPECT_FALSE(fs::exists(dir.file("archive.sqlite3")));
  });
}

}  // namespace
}  // namespace librato::archive::testing
