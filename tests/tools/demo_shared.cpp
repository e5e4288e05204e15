// Several programs on one archive, in real time, as a laboratory has them:
// two librato-demo, each with its own simulated balance on its own
// pseudo-terminal and port, on one --archive, started a few seconds apart,
// while a third process lists, verifies and backs up the archive in a loop.
// - Both run to their end: each run holds every row its grid showed, with
//   the cells as shown; neither program is told anything about the archive;
//   neither run is marked interrupted; every check passes and every backup
//   made meanwhile passes the check too.
// - One of them killed in the middle of its run: the other finishes
//   unharmed; a program started while both still ran offers neither run
//   and marks neither; the next start after the kill offers the killed run,
//   and that one only.
// Each case runs as this user and again as the operator, a normal user.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "archive/archive_locks.h"
#include "archive/archive_walker.h"
#include "archive/run_recorder.h"
#include "archive/sqlite_store.h"
#include "archive/stored_results.h"
#include "demo_process.h"
#include "support/test_operator.h"

namespace librato::testing {
namespace {

const std::string kArchiveCaption = "message \"Архив поверок\"";
const std::string kRestoreQuestion = "message \"Восстановление результатов\"";
const std::string kStartedUp = "librato-demo: started up";

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A program run to its end with its output in files of its own (the tool
// loop and the test run tools at the same time).
ToolResult RunTool(std::vector<std::string> args, const std::string& outPath,
                   const std::string& errPath) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  ToolResult r;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    if (::waitpid(pid, &st, 0) == pid)
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

struct RunLine {
  archive::RunId id = 0;
  std::string outcome, protocol;
  bool simulated = false;
};

// The archive's runs as `list` gives them, by protocol number.
std::map<std::string, RunLine> RunsOf(const std::string& listOut) {
  std::map<std::string, RunLine> runs;
  for (const std::string& line : SplitText(listOut, '\n')) {
    const std::vector<std::string> f = SplitText(line, '\t');
    if (f.size() < 7) continue;
    RunLine r{std::stoll(f[0]), f[3], f[4], f.size() > 7 && f[7] == "simulated"};
    runs[r.protocol] = r;
  }
  return runs;
}

// The last line the row log holds of each row since its last clear, each
// widened to the grid's nine cells.
std::map<int, std::vector<std::string>> ShownRows(const std::string& rowLog) {
  std::map<int, std::vector<std::string>> out;
  const auto parts = RowLogParts(ReadFile(rowLog));
  for (const auto& cells : parts.back()) {
    if (cells.empty() || cells[0].empty()) continue;
    std::vector<std::string> nine = cells;
    nine.resize(ResultsTable::kColumns);
    out[std::stoi(cells[0])] = nine;
  }
  return out;
}

// The table of a stored run without its last reading or computation: what
// the grid may still have shown when that commit was in flight.
std::optional<ResultsTable> TableBeforeLastCommit(const std::string& archivePath,
                                                  archive::RunId id) {
  archive::OpenOptions o;
  o.mode = archive::OpenOptions::Mode::Existing;
  archive::OpenResult r = archive::OpenSqliteArchive(archivePath, o);
  if (!r.store) return std::nullopt;
  archive::StoredRun run;
  if (!r.store->loadRun(id, run).ok()) return std::nullopt;
  for (auto it = run.entries.rbegin(); it != run.entries.rend(); ++it)
    if (it->kind == archive::EntryKind::Reading || it->kind == archive::EntryKind::Computation) {
      run.entries.erase(std::next(it).base());
      break;
    }
  return archive::TableOf(run).table;
}

// As this user (root on CI), or as the laboratory's operator, a normal
// user: root's privileges hide what file modes and owners do.
enum class As { ThisUser, Operator };

// The command line that runs `argv` as the operator, HOME at `home`. Through
// setpriv rather than runuser: setpriv becomes the program, so the test's
// SIGKILL reaches the program itself, where runuser's parent would die and
// leave its program running.
std::vector<std::string> AsOperator(const std::vector<std::string>& argv, const std::string& home) {
  const TestOperator& op = TestOperator::Get();
  if (!op.switches()) return argv;
  std::vector<std::string> out = {"/usr/bin/setpriv",
                                  "--reuid=" + std::to_string(op.uid()),
                                  "--regid=" + std::to_string(op.gid()),
                                  "--init-groups",
                                  "--",
                                  "/usr/bin/env",
                                  "HOME=" + home};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// One archive in a folder of its own, and the programs on it, run as the
// case's user.
class SharedArchive {
 public:
  explicit SharedArchive(As as) : as_(as) {
    home_ = dir_.path("home");
    fs::create_directories(home_);
  }

  // False (with the reason) when the case's user cannot be had here.
  std::string unavailable() const {
    if (as_ == As::ThisUser) return "";
    const TestOperator& op = TestOperator::Get();
    if (!op.switches()) return "the tests already run as a normal user";
    if (!op.ready()) return op.problem();
    return op.cannotRun(LIBRATO_DEMO_PROGRAM);
  }

  std::string path(const std::string& name) const { return dir_.path(name); }
  std::string archive() const { return dir_.path("archive.sqlite3"); }

  std::vector<std::string> command(std::vector<std::string> argv) const {
    if (as_ == As::ThisUser) return argv;
    return AsOperator(argv, home_);
  }
  // Everything made so far in the folder, the folder too, to the case's user.
  void handOver() const {
    if (as_ == As::Operator) TestOperator::Get().give(dir_.path(""));
  }

  // librato-archive on the archive (or on `other`), run to its end; `tag`
  // names its output files.
  ToolResult tool(std::vector<std::string> args, const std::string& tag,
                  const std::string& other = "") const {
    args.insert(args.begin(),
                {LIBRATO_ARCHIVE_PROGRAM, "--archive", other.empty() ? archive() : other});
    return RunTool(command(args), dir_.path(tag + ".out"), dir_.path(tag + ".err"));
  }

  // A demo running a short run (one weight, ABA, one cycle: A B A) on the
  // archive, its grid logged row by row; with register data from a file
  // when one is named.
  std::unique_ptr<Spawned> demo(const std::string& protocol, int port,
                                const std::string& registerData = "") {
    const std::string rowLog = rowLogOf(protocol);
    std::ofstream{rowLog};  // there to be watched from the start
    handOver();
    std::vector<std::string> extra;
    if (!registerData.empty()) extra = {"--register", registerData};
    auto d = std::make_unique<Spawned>(command(Joined({LIBRATO_DEMO_PROGRAM,
                                                       "--archive",
                                                       archive(),
                                                       "--port",
                                                       std::to_string(port),
                                                       "--row-log",
                                                       rowLog,
                                                       "--results",
                                                       resultsOf(protocol),
                                                       "--weights",
                                                       "1",
                                                       "--individual",
                                                       "1",
                                                       "--readout",
                                                       "3",
                                                       "--settle",
                                                       "0.3",
                                                       "--tests",
                                                       "100.0012",
                                                       "--protocol-number",
                                                       protocol,
                                                       "--customer",
                                                       "Лаборатория массы",
                                                       "--time-limit",
                                                       "150"},
                                                      extra)));
    EXPECT_TRUE(d->started());
    return d;
  }
  static std::vector<std::string> Joined(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // A demo that only starts up (and answers the restore question Yes), its
  // grid written to `results`.
  std::unique_ptr<Spawned> startupOnly(const std::string& results, int port) {
    handOver();
    auto d = std::make_unique<Spawned>(
        command({LIBRATO_DEMO_PROGRAM, "--archive", archive(), "--port", std::to_string(port),
                 "--startup-only", "--results", results}));
    EXPECT_TRUE(d->started());
    return d;
  }

  std::string rowLogOf(const std::string& protocol) const {
    return dir_.path("rows-" + protocol + ".log");
  }
  std::string resultsOf(const std::string& protocol) const {
    return dir_.path("results-" + protocol + ".tsv");
  }

  // The archive was made by the case's user: the programs did run as him.
  void checkMaker() const {
    if (as_ != As::Operator) return;
    struct stat st {};
    ASSERT_EQ(::stat(archive().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, TestOperator::Get().uid()) << "the archive is not the operator's";
  }

  std::map<std::string, RunLine> runs(const std::string& tag = "list") const {
    const ToolResult list = tool({"list"}, tag);
    EXPECT_EQ(list.status, 0) << list.err;
    return RunsOf(list.out);
  }

 private:
  As as_;
  DemoTempDir dir_;
  std::string home_;
};

// Waits until the demo's row log holds `rows` rows (reading its standard
// error meanwhile); false when the demo ended or `ms` passed first.
bool WaitForRows(Spawned& demo, const std::string& rowLog, std::size_t rows, int ms) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, rowLog.c_str(), IN_MODIFY) < 0) {
    ADD_FAILURE() << "cannot watch " << rowLog;
    if (watch >= 0) ::close(watch);
    return false;
  }
  const bool shown = demo.waitUntil([&] { return ShownRows(rowLog).size() >= rows; }, watch, ms);
  ::close(watch);
  return shown;
}

// Reads the demos' standard error until each has ended; `onEnd` hears of
// the first end.
void WaitForAll(const std::vector<Spawned*>& demos, const std::function<void()>& onEnd) {
  bool told = false;
  for (;;) {
    bool all = true;
    for (Spawned* d : demos) {
      if (d->ended()) continue;
      all = false;
      // Its output ended: it is on its way out.
      if (!d->readFor(100)) d->wait();
    }
    for (Spawned* d : demos)
      if (!told && d->ended()) {
        told = true;
        onEnd();
      }
    if (all) return;
  }
}

// `list`, `verify` and `backup` again and again, in a thread of the test,
// each a process of its own, until stopped; each backup is checked at once
// with `verify` and removed when it passes. A round counts as made during
// the runs when both demos ran from its start to its end.
class ToolLoop {
 public:
  explicit ToolLoop(const SharedArchive& archive) : archive_(archive) {
    thread_ = std::thread([this] { loop(); });
  }
  ~ToolLoop() { stop(); }

  void setBothRunning(bool both) { both_ = both; }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  struct Round {
    ToolResult list, verify, backup, backupVerify;
    std::string backupPath;
    bool duringRuns = false;
  };
  // Read once stopped.
  const std::vector<Round>& rounds() const { return rounds_; }

 private:
  void loop() {
    for (int n = 0; !stop_; ++n) {
      Round r;
      const bool before = both_;
      r.list = archive_.tool({"list"}, "loop-list");
      r.verify = archive_.tool({"verify"}, "loop-verify");
      r.backupPath = archive_.path("backup-" + std::to_string(n) + ".sqlite3");
      r.backup = archive_.tool({"backup", r.backupPath}, "loop-backup");
      r.duringRuns = before && both_;
      r.backupVerify = archive_.tool({"verify"}, "loop-backup-verify", r.backupPath);
      if (r.backupVerify.status == 0) {
        std::error_code ec;
        fs::remove(r.backupPath, ec);
        fs::remove_all(archive::LockFolder(r.backupPath), ec);
      }
      rounds_.push_back(std::move(r));
    }
  }

  const SharedArchive& archive_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> both_{false};
  std::vector<Round> rounds_;
  std::thread thread_;
};

// What the tool loop saw: every command went through, some of them while
// both runs were going on, and every backup passes the check.
void CheckToolLoop(const ToolLoop& loop) {
  int during = 0;
  for (std::size_t i = 0; i < loop.rounds().size(); ++i) {
    SCOPED_TRACE("tool round " + std::to_string(i));
    const ToolLoop::Round& r = loop.rounds()[i];
    during += r.duringRuns;
    EXPECT_EQ(r.list.status, 0) << r.list.err;
    EXPECT_EQ(r.verify.status, 0) << r.verify.out << r.verify.err;
    EXPECT_TRUE(Has(r.verify.out, "archive ok: ")) << r.verify.out;
    EXPECT_EQ(r.backup.status, 0) << r.backup.err;
    EXPECT_EQ(r.backupVerify.status, 0) << r.backupVerify.out << r.backupVerify.err;
    EXPECT_TRUE(Has(r.backupVerify.out, "archive ok: ")) << r.backupVerify.out;
  }
  EXPECT_GE(during, 2) << "too few rounds of the tools while both runs went on";
  std::cout << loop.rounds().size() << " rounds of the tools, " << during
            << " of them while both runs went on" << std::endl;
}

// A run that ended as it should: the program was told nothing about the
// archive and offered nothing; the run is in the archive as finished and
// simulated; its table there is the grid the demo ended with, and every row
// its grid showed on the way is stored with the cells as shown.
void CheckFinished(const SharedArchive& a, Spawned& demo, const std::string& protocol,
                   const RunLine& line) {
  SCOPED_TRACE("the run " + protocol);
  EXPECT_EQ(demo.wait(), 0) << demo.errText();
  const std::string said = demo.errText();
  EXPECT_FALSE(Has(said, kArchiveCaption)) << said;
  EXPECT_FALSE(Has(said, kRestoreQuestion)) << said;
  EXPECT_EQ(line.outcome, "finished");
  EXPECT_TRUE(line.simulated);
  const ToolResult table = a.tool({"table", std::to_string(line.id)}, "table-" + protocol);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, ReadFile(a.resultsOf(protocol))) << "the archive against the grid";
  const TableText stored = ParseTable(table.out);
  EXPECT_EQ(stored.end, "finished");
  const auto shown = ShownRows(a.rowLogOf(protocol));
  EXPECT_EQ(shown.size(), 3u) << "A B A";
  EXPECT_EQ(stored.rows.size(), shown.size());
  for (const auto& [row, cells] : shown) {
    ASSERT_LE(static_cast<std::size_t>(row), stored.rows.size()) << "row " << row;
    std::vector<std::string> want = stored.rows[static_cast<std::size_t>(row) - 1];
    want.resize(ResultsTable::kColumns);
    EXPECT_EQ(cells, want) << "row " << row;
  }
}

class DemoSharedArchive : public ::testing::TestWithParam<As> {};

TEST_P(DemoSharedArchive, TwoProgramsRecordTheirRunsSideBySideWhileTheToolsReadAndCopy) {
  SharedArchive a(GetParam());
  if (const std::string why = a.unavailable(); !why.empty()) GTEST_SKIP() << why;

  // The second starts a few seconds after the first, once the first has
  // begun its run. The first stores register data with its run at its end,
  // when the second's run is the archive's newest.
  const std::string reg = a.path("register.json");
  std::ofstream(reg) << R"({"sign_cipher": "ГМ", "type_number": "77474-20",
    "reference_register_number": "3.1.ZZM.0021.2012"})";
  auto first = a.demo("D1", 1, reg);
  ASSERT_TRUE(first->waitLine([](const std::string& l) { return Has(l, kStartedUp); }, 60000))
      << first->errText();
  ToolLoop loop(a);
  auto second = a.demo("D2", 2);
  ASSERT_TRUE(second->waitLine([](const std::string& l) { return Has(l, kStartedUp); }, 60000))
      << second->errText();
  loop.setBothRunning(true);
  WaitForAll({first.get(), second.get()}, [&] { loop.setBothRunning(false); });
  loop.stop();

  a.checkMaker();
  const std::map<std::string, RunLine> runs = a.runs();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_TRUE(runs.count("D1") && runs.count("D2"));
  CheckFinished(a, *first, "D1", runs.at("D1"));
  CheckFinished(a, *second, "D2", runs.at("D2"));
  const ToolResult verify = a.tool({"verify"}, "verify");
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out, "archive ok: 2 runs verified\n");
  CheckToolLoop(loop);
  // The register data went to the first demo's own run: the export finds
  // them there (the few entries the file gives are not enough for a record),
  // and none on the second's.
  const ToolResult own = a.tool(
      {"register", std::to_string(runs.at("D1").id), "--out", a.path("d1.xml")}, "register-d1");
  EXPECT_TRUE(Has(own.err, "(missing-data): Протокол № D1 от ")) << own.err;
  EXPECT_FALSE(Has(own.err, "no register data")) << own.err;
  const ToolResult other = a.tool(
      {"register", std::to_string(runs.at("D2").id), "--out", a.path("d2.xml")}, "register-d2");
  EXPECT_TRUE(Has(other.err, "no register data were entered for it")) << other.err;
}

TEST_P(DemoSharedArchive, OneKilledMidRunTheOtherFinishesAndTheNextStartOffersTheKilledOnly) {
  SharedArchive a(GetParam());
  if (const std::string why = a.unavailable(); !why.empty()) GTEST_SKIP() << why;

  auto killed = a.demo("K1", 1);
  ASSERT_TRUE(killed->waitLine([](const std::string& l) { return Has(l, kStartedUp); }, 60000))
      << killed->errText();
  ToolLoop loop(a);
  auto survivor = a.demo("K2", 2);
  ASSERT_TRUE(survivor->waitLine([](const std::string& l) { return Has(l, kStartedUp); }, 60000))
      << survivor->errText();
  loop.setBothRunning(true);
  // Both runs stored, with rows.
  ASSERT_TRUE(WaitForRows(*killed, a.rowLogOf("K1"), 1, 90000)) << killed->errText();
  ASSERT_TRUE(WaitForRows(*survivor, a.rowLogOf("K2"), 1, 90000)) << survivor->errText();

  // A program started while both runs go on: neither is offered, neither
  // is marked.
  {
    const std::string results = a.path("startup-during.tsv");
    auto during = a.startupOnly(results, 3);
    EXPECT_EQ(during->wait(), 0) << during->errText();
    EXPECT_TRUE(Has(during->errText(), kStartedUp)) << during->errText();
    EXPECT_FALSE(Has(during->errText(), kRestoreQuestion)) << during->errText();
    EXPECT_FALSE(Has(during->errText(), kArchiveCaption)) << during->errText();
    for (const auto& row : ParseTable(ReadFile(results)).rows)
      EXPECT_TRUE(row.empty() || row[0].empty()) << "something was restored";
    ASSERT_FALSE(killed->ended()) << killed->errText();
    ASSERT_FALSE(survivor->ended()) << survivor->errText();
    const std::map<std::string, RunLine> runs = a.runs("list-during");
    ASSERT_TRUE(runs.count("K1") && runs.count("K2"));
    EXPECT_EQ(runs.at("K1").outcome, "open");
    EXPECT_EQ(runs.at("K2").outcome, "open");
  }

  // Killed in the middle of its run: once it has shown its second row.
  ASSERT_TRUE(WaitForRows(*killed, a.rowLogOf("K1"), 2, 90000)) << killed->errText();
  ASSERT_FALSE(killed->ended()) << killed->errText();
  loop.setBothRunning(false);
  EXPECT_EQ(killed->kill(), 128 + SIGKILL);
  EXPECT_FALSE(Has(killed->errText(), kArchiveCaption)) << killed->errText();
  WaitForAll({survivor.get()}, [] {});
  loop.stop();

  a.checkMaker();
  std::map<std::string, RunLine> runs = a.runs();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_TRUE(runs.count("K1") && runs.count("K2"));
  CheckFinished(a, *survivor, "K2", runs.at("K2"));
  EXPECT_EQ(runs.at("K1").outcome, "open");
  const archive::RunId killedId = runs.at("K1").id;

  // The next start offers the killed run, and only that one; the window
  // shows it as the archive holds it.
  const std::string restored = a.path("restored.tsv");
  auto restart = a.startupOnly(restored, 3);
  EXPECT_EQ(restart->wait(), 0) << restart->errText();
  const std::string said = restart->errText();
  EXPECT_EQ(Count(said, kRestoreQuestion), 1) << said;
  EXPECT_TRUE(Has(said, "протокол № K1")) << said;
  EXPECT_FALSE(Has(said, "протокол № K2")) << said;
  EXPECT_FALSE(Has(said, kArchiveCaption)) << said;
  runs = a.runs("list-after");
  EXPECT_EQ(runs.at("K1").outcome, "interrupted");
  EXPECT_EQ(runs.at("K2").outcome, "finished");
  const ToolResult table = a.tool({"table", std::to_string(killedId)}, "table-K1-after");
  EXPECT_EQ(ReadFile(restored), table.out) << "the restored window against the archive";
  const ToolResult verify = a.tool({"verify"}, "verify");
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out, "archive ok: 2 runs verified\n");
  CheckToolLoop(loop);
  // The killed run holds every row its grid showed, with the cells as
  // shown (a cell may be one commit ahead: the one in flight at the kill).
  // Read here, last, by the test itself: its connection, made as root,
  // would leave the archive's shared-memory file to root.
  const TableText stored = ParseTable(a.tool({"table", std::to_string(killedId)}, "table-K1").out);
  const std::optional<ResultsTable> before = TableBeforeLastCommit(a.archive(), killedId);
  ASSERT_TRUE(before);
  const auto shown = ShownRows(a.rowLogOf("K1"));
  ASSERT_GE(shown.size(), 2u);
  EXPECT_LE(stored.rows.size(), shown.size() + 1);
  for (const auto& [row, cells] : shown) {
    ASSERT_LE(static_cast<std::size_t>(row), stored.rows.size()) << "row " << row;
    std::vector<std::string> now = stored.rows[static_cast<std::size_t>(row) - 1];
    now.resize(ResultsTable::kColumns);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string was =
          row < before->rowCount() ? before->cell(static_cast<int>(c), row) : "";
      EXPECT_TRUE(cells[c] == now[c] || cells[c] == was)
          << "row " << row << " column " << c << ": shown '" << cells[c] << "', stored '" << now[c]
          << "'";
    }
  }
}

// Runs `body` in a child process as the operator; its
// exit status (0 when the body returned true).
int AsOperatorChild(const std::function<bool()>& body) {
  const TestOperator& op = TestOperator::Get();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::initgroups(op.name().c_str(), op.gid()) != 0 || ::setgid(op.gid()) != 0 ||
        ::setuid(op.uid()) != 0)
      ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The operator's archive opened first by root: by root's backup job, and
// by the program run as root (an administrator looking at the archive).
// What root makes beside the archive belongs to the archive's owner, so the
// operator's program still takes its run locks there, and a run it left by
// a crash is offered at its next start.
TEST(SharedArchiveTools, WhatRootMakesBesideTheOperatorsArchiveStaysTheOperators) {
  SharedArchive a(As::Operator);
  if (const std::string why = a.unavailable(); !why.empty()) GTEST_SKIP() << why;
  const TestOperator& op = TestOperator::Get();
  a.handOver();
  const std::string path = a.archive();
  const std::string folder = archive::LockFolder(path);
  // The operator's archive with one finished run, as a program made it
  // before it kept run locks: no lock folder beside it.
  ASSERT_EQ(AsOperatorChild([&] {
              archive::OpenResult r = archive::OpenSqliteArchive(path);
              if (!r.store) return false;
              archive::RunRecorder rec(r.store.get());
              archive::testing::Walker w(
                  rec, archive::testing::SampleParams(1, false, true, true, 1), 4, 45415.375);
              w.begin();
              w.run(w.sampleReadings());
              return w.end(archive::Outcome::Finished).ok();
            }),
            0);
  fs::remove_all(folder);
  auto owner = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1L;
  };
  // Root's backup job, then the program started by root.
  const ToolResult backup =
      RunTool({LIBRATO_ARCHIVE_PROGRAM, "--archive", path, "backup", a.path("root-backup.sqlite3")},
              a.path("root.out"), a.path("root.err"));
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_TRUE(owner(folder) == -1 || owner(folder) == static_cast<long>(op.uid()));
  Spawned asRoot(
      {LIBRATO_DEMO_PROGRAM, "--archive", path, "--startup-only", "--results", a.path("root.tsv")});
  EXPECT_EQ(asRoot.wait(), 0) << asRoot.errText();
  EXPECT_EQ(owner(folder), static_cast<long>(op.uid())) << "the lock folder";
  EXPECT_EQ(owner(folder + "/open"), static_cast<long>(op.uid())) << "the open lock";
  // The operator's program records a run and ends without closing it.
  ASSERT_EQ(AsOperatorChild([&] {
              archive::OpenResult r = archive::OpenSqliteArchive(path);
              if (!r.store) return false;
              auto* rec = new archive::RunRecorder(r.store.release());
              archive::testing::Walker w(
                  *rec, archive::testing::SampleParams(1, false, true, true, 1), 4, 45416.375);
              w.begin();
              w.place(100.0);
              for (const archive::Status& st : w.statuses)
                if (!st.ok()) return false;
              ::_exit(0);  // a crash: nothing closed, no end recorded
            }),
            0);
  // Its next start offers the run (nothing in the folder handed over again).
  Spawned restart(a.command({LIBRATO_DEMO_PROGRAM, "--archive", path, "--startup-only", "--results",
                             a.path("home/restart.tsv")}));
  EXPECT_EQ(restart.wait(), 0) << restart.errText();
  EXPECT_EQ(Count(restart.errText(), kRestoreQuestion), 1) << restart.errText();
  const ToolResult list = a.tool({"list"}, "list");
  const std::vector<std::string> lines = SplitText(list.out, '\n');
  ASSERT_EQ(lines.size(), 2u) << list.out;
  EXPECT_EQ(SplitText(lines[0], '\t').at(3), "finished");
  EXPECT_EQ(SplitText(lines[1], '\t').at(3), "interrupted");
}

INSTANTIATE_TEST_SUITE_P(Users, DemoSharedArchive, ::testing::Values(As::ThisUser, As::Operator),
                         [](const ::testing::TestParamInfo<As>& p) {
                           return p.param == As::ThisUser ? "AsThisUser" : "AsTheOperator";
                         });

}  // namespace
}  // namespace librato::testing
