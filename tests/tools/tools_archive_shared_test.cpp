// librato-archive beside a program that writes to the same archive: `verify`
// run again and again while another program begins and ends runs as fast as
// it can. The check sees the ledger and every run as of one moment, so a run
// begun or ended during the check is neither taken for one slipped in
// without the program nor for one cut short.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_walker.h"
#include "archive/run_recorder.h"
#include "archive/sqlite_store.h"

extern char** environ;

namespace librato::testing {
namespace {

namespace fs = std::filesystem;

struct Verified {
  int status = -1;
  std::string out;
};

// librato-archive verify on `archive`, run to its end.
Verified Verify(const std::string& archive, const std::string& outPath) {
  std::vector<std::string> args = {LIBRATO_ARCHIVE_PROGRAM, "--archive", archive, "verify"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Verified v;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    if (::waitpid(pid, &st, 0) == pid) v.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(outPath);
  std::stringstream text;
  text << in.rdbuf();
  v.out = text.str();
  return v;
}

TEST(ArchiveToolBesideAWriter, VerifyWhileRunsBeginAndEndSeesTheArchiveAsOfOneMoment) {
  char pattern[] = "/tmp/librato-shared-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const std::string path = (dir / "archive.sqlite3").string();
  const std::string out = (dir / "verify.txt").string();
  {
    archive::OpenResult opened = archive::OpenSqliteArchive(path);
    ASSERT_TRUE(opened.store) << opened.status.detail;
    constexpr int kRuns = 200;
    std::atomic<int> made{0};
    std::vector<archive::Status> failures;  // the writer's, read after its end
    // The other program: short runs, one after another, each a commit at its
    // start, one per step and one at its end.
    std::thread writer([&] {
      archive::RunRecorder rec(opened.store.get());
      for (int n = 0; n < kRuns; ++n) {
        archive::testing::Walker w(rec, archive::testing::SampleParams(1, false, true, true, 1), 4,
                                   45415.375 + n);
        if (archive::Status st = w.begin(); !st.ok()) failures.push_back(st);
        w.place(100.0);
        if (archive::Status st = w.end(archive::Outcome::Finished); !st.ok())
          failures.push_back(st);
        for (const archive::Status& st : w.statuses)
          if (!st.ok()) failures.push_back(st);
        made = n + 1;
      }
    });
    int checks = 0, failed = 0;
    std::string first;
    while (made < kRuns) {
      if (made == 0) continue;  // the archive has its first run
      const Verified v = Verify(path, out);
      ++checks;
      if (v.status != 0 && failed++ == 0) first = v.out;
    }
    writer.join();
    for (const archive::Status& st : failures) ADD_FAILURE() << st.detail;
    EXPECT_GE(checks, 5);
    EXPECT_EQ(failed, 0) << failed << " of " << checks << " checks failed; the first said:\n"
                         << first;
    const Verified v = Verify(path, out);
    EXPECT_EQ(v.out, "archive ok: " + std::to_string(kRuns) + " runs verified\n");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace librato::testing
