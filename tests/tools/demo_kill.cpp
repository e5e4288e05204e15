// The kill test: librato-demo killed with SIGKILL at random moments of real
// runs over a pseudo-terminal (at random times; right after a reference
// reading reached the grid, while its computations are committed; at the
// start questions and during the save of a restored run), again and again
// on one archive. After each kill the archive holds every row the demo had
// shown, with the cells as shown, and nothing it had not (but the one
// commit in flight), and passes the check; the next start restores the
// killed run, and the protocol saved from the restored window is the
// archive's protocol of that run.
//
// The kill moments come from a seeded generator; the seed is printed, and
// LIBRATO_KILL_SEED replays it.

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>

#include "archive/sqlite_store.h"
#include "archive/stored_results.h"
#include "demo_process.h"

namespace librato::testing {
namespace {

std::uint64_t Seed(const char* testName) {
  std::uint64_t seed = 0;
  if (const char* s = std::getenv("LIBRATO_KILL_SEED"); s && *s) {
    seed = std::strtoull(s, nullptr, 10);
  } else {
    seed = std::random_device{}();
  }
  std::cout << testName << ": seed " << seed << " (LIBRATO_KILL_SEED=" << seed << " replays it)"
            << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

const std::string kRestoreQuestion = "message \"Восстановление результатов\"";
const std::string kSaveQuestion = "message \"Сохранить результаты перед очисткой окна?\"";
const std::string kSkoQuestion = "message \"Вычисление СКО\"";
const std::string kStartedUp = "librato-demo: started up";

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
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

std::string Cell(const ResultsTable& t, int row, int col) {
  return row < t.rowCount() ? t.cell(col, row) : std::string();
}

struct RunLine {
  archive::RunId id = 0;
  std::string outcome;
};

class KillChain {
 public:
  KillChain(const char* name, std::uint64_t seed) : name_(name), rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }
  int kills() const { return kills_; }
  int restoresChecked() const { return restoresChecked_; }
  int protocolsChecked() const { return protocolsChecked_; }

  std::string archivePath() const { return dir_.path("archive.sqlite3"); }

  ToolResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), {LIBRATO_ARCHIVE_PROGRAM, "--archive", archivePath()});
    return RunToEnd(args, dir_);
  }

  // The newest run and how it stands.
  std::optional<RunLine> lastRun() {
    const ToolResult list = tool({"list"});
    std::optional<RunLine> last;
    for (const std::string& line : SplitText(list.out, '\n')) {
      const std::vector<std::string> f = SplitText(line, '\t');
      if (f.size() < 4) continue;
      last = RunLine{std::stoll(f[0]), f[3]};
    }
    return last;
  }

  // One demo, killed when `trigger` says so; false when it ended by itself
  // first. `extra` adds to the run's options.
  bool round(const std::function<bool(Spawned&, const std::string& rowLog)>& trigger,
             const std::vector<std::string>& extra = {}) {
    const int n = rounds_++;
    SCOPED_TRACE(std::string(name_) + ", round " + std::to_string(n));
    const std::optional<RunLine> before = lastRun();
    const std::string rowLog = dir_.path("rows-" + std::to_string(n) + ".log");
    const std::string restored = dir_.path("restored-" + std::to_string(n) + ".docx");
    std::vector<std::string> args = {LIBRATO_DEMO_PROGRAM,
                                     "--archive",
                                     archivePath(),
                                     "--row-log",
                                     rowLog,
                                     "--restored-out",
                                     restored,
                                     "--weights",
                                     "2",
                                     "--individual",
                                     "1",
                                     "--readout",
                                     "3",
                                     "--settle",
                                     "0.3",
                                     "--tests",
                                     "100.0012,99.9991",
                                     "--protocol-number",
                                     "K-" + std::to_string(n),
                                     "--customer",
                                     "Лаборатория массы",
                                     "--time-limit",
                                     "150"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ofstream{rowLog};  // there to be watched from the start
    Spawned demo(args);
    EXPECT_TRUE(demo.started());
    const bool killed = trigger(demo, rowLog) && !demo.ended();
    if (killed) {
      demo.kill();
      ++kills_;
    } else {
      demo.wait();
    }
    const std::string said = demo.errText();
    lastSaid_ = said;
    lastLog_ = ReadFile(rowLog);
    checkAfter(before, said, ReadFile(rowLog), restored);
    if (::testing::Test::HasFailure())
      std::cout << "the demo said:\n" << said << "the row log:\n" << ReadFile(rowLog);
    return killed;
  }

  // The last restart: the window restores the newest run, shows its table
  // as the archive holds it and saves the archive's protocol of it.
  void restartAndCompare() {
    SCOPED_TRACE(std::string(name_) + ", the restart");
    const std::optional<RunLine> last = lastRun();
    ASSERT_TRUE(last);
    ASSERT_EQ(last->outcome, "open")
        << "the last kill left no run to restore; the last demo said:\n"
        << lastSaid_ << "its row log:\n"
        << lastLog_ << "the archive:\n"
        << tool({"list"}).out;
    const std::string results = dir_.path("restart.tsv");
    const std::string protocol = dir_.path("restart.docx");
    Spawned demo({LIBRATO_DEMO_PROGRAM, "--archive", archivePath(), "--startup-only", "--results",
                  results, "--protocol-out", protocol});
    EXPECT_EQ(demo.wait(), 0) << demo.errText();
    EXPECT_TRUE(Has(demo.errText(), kRestoreQuestion));
    const ToolResult table = tool({"table", std::to_string(last->id)});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(ReadFile(results), table.out) << "the restored window against the archive";
    EXPECT_EQ(ParseTable(table.out).end, "interrupted");
    const std::string fromArchive = dir_.path("restart-archive.docx");
    ASSERT_EQ(tool({"protocol", std::to_string(last->id), fromArchive}).status, 0);
    EXPECT_EQ(ProtocolContent(protocol), ProtocolContent(fromArchive));
    EXPECT_EQ(tool({"verify"}).status, 0);
  }

 private:
  void checkAfter(const std::optional<RunLine>& before, const std::string& said,
                  const std::string& log, const std::string& restoredDocx) {
    const ToolResult verify = tool({"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    const auto parts = RowLogParts(log);
    const bool restoring = Has(said, kRestoreQuestion) && before && before->outcome == "open";
    const std::optional<RunLine> last = lastRun();
    // A run of this round's own, begun after the start-up.
    const bool newRun = last && (!before || last->id != before->id);
    // The restored run's rows: up to the clear for the next run (none was
    // needed when nothing was restored), or all when no run began.
    if (restoring) {
      const ToolResult t = tool({"table", std::to_string(before->id)});
      const TableText stored = ParseTable(t.out);
      const auto shown = LastLines(
          !newRun || parts.size() > 1 ? parts.front() : std::vector<std::vector<std::string>>{});
      for (const auto& [row, cells] : shown) {
        ASSERT_LE(static_cast<std::size_t>(row), stored.rows.size()) << "restored row " << row;
        const std::vector<std::string>& want = stored.rows[static_cast<std::size_t>(row) - 1];
        for (std::size_t c = 0; c < cells.size(); ++c)
          EXPECT_EQ(cells[c], c < want.size() ? want[c] : "")
              << "restored row " << row << " column " << c;
      }
      if (Has(said, kStartedUp)) {
        // The restore was complete: every row of the run was shown, whole.
        ++restoresChecked_;
        EXPECT_EQ(shown.size(), stored.rows.size());
        for (const auto& [row, cells] : shown) {
          if (static_cast<std::size_t>(row) <= stored.rows.size()) {
            EXPECT_EQ(cells, stored.rows[static_cast<std::size_t>(row) - 1]);
          }
        }
      }
      // The protocol saved from the restored window, when the save got done.
      if (fs::exists(restoredDocx)) {
        ++protocolsChecked_;
        const std::string fromArchive = restoredDocx + ".archive.docx";
        ASSERT_EQ(tool({"protocol", std::to_string(before->id), fromArchive}).status, 0);
        EXPECT_EQ(ProtocolContent(restoredDocx), ProtocolContent(fromArchive));
      }
    }

    // The run of this round against what the grid showed of it since the
    // last clear; without one, nothing but restored rows was shown.
    const auto shown = LastLines(parts.back());
    if (!newRun) {
      if (!restoring) {
        EXPECT_TRUE(shown.empty()) << "rows shown, but no run of them in the archive";
      }
      return;
    }
    const ToolResult t = tool({"table", "last"});
    ASSERT_EQ(t.status, 0);
    const TableText stored = ParseTable(t.out);
    const std::optional<ResultsTable> before1 = TableBeforeLastCommit(archivePath(), last->id);
    ASSERT_TRUE(before1);
    int shownRows = 0;
    for (const auto& [row, cells] : shown) {
      shownRows = std::max(shownRows, row);
      ASSERT_LE(static_cast<std::size_t>(row), stored.rows.size())
          << "row " << row << " was shown but is not in the archive";
      std::vector<std::string> now = stored.rows[static_cast<std::size_t>(row) - 1];
      now.resize(ResultsTable::kColumns);
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string was = Cell(*before1, row, static_cast<int>(c));
        EXPECT_TRUE(cells[c] == now[c] || cells[c] == was)
            << "row " << row << " column " << c << ": shown '" << cells[c] << "', stored '"
            << now[c] << "' (before the last commit '" << was << "')";
      }
    }
    // Nothing the grid never showed, but the row of the commit in flight.
    EXPECT_LE(stored.rows.size(), static_cast<std::size_t>(shownRows) + 1);
    if (stored.rows.size() == static_cast<std::size_t>(shownRows) + 1) {
      EXPECT_EQ(before1->rowCount() - 1 - (before1->hasReading() ? 0 : 1), shownRows)
          << "an unshown row that is not the last commit";
    }
  }

  // The last line logged of each row, by its number.
  static std::map<int, std::vector<std::string>> LastLines(
      const std::vector<std::vector<std::string>>& lines) {
    std::map<int, std::vector<std::string>> out;
    for (const auto& cells : lines) {
      if (cells.empty() || cells[0].empty()) continue;
      std::vector<std::string> nine = cells;
      nine.resize(ResultsTable::kColumns);
      out[std::stoi(cells[0])] = nine;
    }
    return out;
  }

  const char* name_;
  std::mt19937_64 rng_;
  DemoTempDir dir_;
  int rounds_ = 0;
  int kills_ = 0;
  std::string lastSaid_, lastLog_;  // of the last round, for a failure's report
  int restoresChecked_ = 0;
  int protocolsChecked_ = 0;
};

int Uniform(std::mt19937_64& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Kills at any moment of a run: the splash, the restore, the start warning
// and questions, the save, the preparation, the readings.
TEST(DemoKill, AtRandomMoments) {
  KillChain chain("random moments", Seed("DemoKill.AtRandomMoments"));
  for (int round = 0; chain.kills() < 8 && round < 16; ++round) {
    const int ms = Uniform(chain.rng(), 500, 30000);
    chain.round([&](Spawned& demo, const std::string&) { return demo.readFor(ms); });
  }
  EXPECT_GE(chain.kills(), 8);
  // A run to restore for the last check: killed at its first B row.
  if (!chain.lastRun() || chain.lastRun()->outcome != "open")
    chain.round([](Spawned& demo, const std::string&) {
      return demo.waitLine([](const std::string& l) { return Has(l, "prompt \" 0 \""); }, 90000) &&
             demo.waitLine([](const std::string& l) { return Has(l, "prompt \"B"); }, 90000);
    });
  chain.restartAndCompare();
}

// Kills right after a reference reading reached the grid, while the
// computations after it are being committed: the demo writes its row log
// the moment the grid shows the row, and the test wakes on that write.
TEST(DemoKill, BetweenAReadingAndItsComputations) {
  KillChain chain("between a reading and its computations",
                  Seed("DemoKill.BetweenAReadingAndItsComputations"));
  for (int round = 0; chain.kills() < 7 && round < 14; ++round) {
    // A1 is followed by Calc; A2 by CalcMultiple and Calc.
    const std::string label = "A" + std::to_string(Uniform(chain.rng(), 1, 2));
    const int ms = Uniform(chain.rng(), 0, 6);
    chain.round([&](Spawned& demo, const std::string& rowLog) {
      // The rows of this round's run: those logged after the start-up
      // (which logs the restored rows, if any, before it says so) as the
      // row writer writes them, its number first. A restored row being
      // cleared at Start passes through the log too, cell by cell from the
      // number on: without its number it is no row of this run.
      if (!demo.waitLine([](const std::string& l) { return Has(l, kStartedUp); }, 60000))
        return false;
      const std::size_t from = ReadFile(rowLog).size();
      const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      const bool watching = ::inotify_add_watch(watch, rowLog.c_str(), IN_MODIFY) >= 0;
      EXPECT_TRUE(watching);
      const bool shown =
          watching && demo.waitUntil(
                          [&] {
                            for (const auto& part : RowLogParts(ReadFile(rowLog).substr(from)))
                              for (const auto& cells : part)
                                if (cells.size() > 2 && !cells[0].empty() && cells[2] == label)
                                  return true;
                            return false;
                          },
                          watch, 90000);
      ::close(watch);
      return shown && demo.readFor(ms);
    });
  }
  EXPECT_GE(chain.kills(), 7);
  chain.restartAndCompare();
}

// Kills at the start questions (the restore question at start-up, the
// standard-deviation questions, the offer to save) and during the save of
// the restored run; every other round leaves a run to restore.
TEST(DemoKill, AtTheStartQuestionsAndDuringTheSave) {
  KillChain chain("start questions and save", Seed("DemoKill.AtTheStartQuestionsAndDuringTheSave"));
  for (int round = 0; chain.kills() < 8 && round < 16; ++round) {
    const bool open = chain.lastRun() && chain.lastRun()->outcome == "open";
    if (!open) {
      // A run with rows, killed after its first test weight.
      chain.round([](Spawned& demo, const std::string&) {
        return demo.waitLine([](const std::string& l) { return Has(l, "prompt \"B1\""); }, 90000) &&
               demo.waitLine([](const std::string& l) { return Has(l, "prompt \" 0 \""); }, 90000);
      });
      continue;
    }
    switch (Uniform(chain.rng(), 0, 2)) {
      case 0: {
        const int ms = Uniform(chain.rng(), 0, 30);
        chain.round([&](Spawned& demo, const std::string&) {
          return demo.waitLine([](const std::string& l) { return Has(l, kRestoreQuestion); },
                               60000) &&
                 demo.readFor(ms);
        });
        break;
      }
      case 1: {
        const int ms = Uniform(chain.rng(), 0, 400);
        chain.round([&](Spawned& demo, const std::string&) {
          return demo.waitLine([](const std::string& l) { return Has(l, kSaveQuestion); }, 60000) &&
                 demo.readFor(ms);
        });
        break;
      }
      default: {
        const int ms = Uniform(chain.rng(), 0, 30);
        chain.round(
            [&](Spawned& demo, const std::string&) {
              return demo.waitLine([](const std::string& l) { return Has(l, kSkoQuestion); },
                                   60000) &&
                     demo.readFor(ms);
            },
            {"--sko", "--weights", "3"});
        break;
      }
    }
  }
  EXPECT_GE(chain.kills(), 8);
  EXPECT_GT(chain.restoresChecked() + chain.protocolsChecked(), 0);
  if (!chain.lastRun() || chain.lastRun()->outcome != "open")
    chain.round([](Spawned& demo, const std::string&) {
      return demo.waitLine([](const std::string& l) { return Has(l, "prompt \"B1\""); }, 90000) &&
             demo.waitLine([](const std::string& l) { return Has(l, "prompt \" 0 \""); }, 90000);
    });
  chain.restartAndCompare();
}

}  // namespace
}  // namespace librato::testing
