// The archive's costs, each through the code the program and the tool use:
// - the commit of one accepted reading with synchronous=FULL (one
//   transaction, fsync of the log), over the readings of a run;
// - the list of an archive of 10 000 runs of 40 rows each, whole and
//   filtered by text and date, on a fresh connection; then again once two
//   thirds of them were exported to the register, most in part (the list
//   counts each run's exported weights);
// - the protocol of a stored 4000-row run: read back, table rebuilt, built
//   and saved as the tool's `protocol` command does;
// - the same commit per reading while a second program (a child process
//   with its own connection) records its own run, commit after commit, as
//   fast as it can;
// - the archive window's first page of an archive of 100 000 runs (the
//   count and the 200 newest, on a fresh connection), the page at the end
//   of its list, and how soon `librato-archive list` prints its first line.
//
//   bench_archive <work dir> [runs]

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/forwarding_store.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/register/stored_register.h"
#include "archive/run_recorder.h"
#include "archive/sqlite_store.h"
#include "archive/stored_results.h"
#include "archive_walker.h"
#include "list_fill.h"
#include "support/many_runs.h"

using namespace librato;
using namespace librato::archive;
using librato::archive::testing::FillListArchive;
using librato::archive::testing::SampleParams;
using librato::archive::testing::Walker;
using Steady = std::chrono::steady_clock;

namespace {

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_archive: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<ArchiveStore> Open(const std::string& path, bool durable,
                                   OpenOptions::Mode mode = OpenOptions::Mode::Program) {
  OpenOptions o;
  o.durable = durable;
  o.mode = mode;
  OpenResult r = OpenSqliteArchive(path, o);
  if (!r.store) Fail(r.status.detail);
  return std::move(r.store);
}

// Times every transaction that records a reading.
class TimingStore final : public ForwardingStore {
 public:
  explicit TimingStore(ArchiveStore& inner) : ForwardingStore(inner) {}
  std::vector<double> readingMs;

  Status append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                const std::vector<Entry>& entries) override {
    const auto t0 = Steady::now();
    Status st = ForwardingStore::append(run, afterSeq, afterHash, entries);
    if (entries.back().kind == EntryKind::Reading) readingMs.push_back(Ms(Steady::now() - t0));
    return st;
  }
};

constexpr DateTime kStart = 45292.375;  // 2024-01-01 09:00

void Check(const Status& st) {
  if (!st.ok()) Fail(st.detail);
}

// The commit of each of 200 readings, timed; the run recorded into `path`.
std::vector<double> TimedReadings(const std::string& path) {
  auto store = Open(path, true);
  TimingStore timed(*store);
  RunRecorder rec(&timed);
  Walker w(rec, SampleParams(20, false, true, true, 5), 4, kStart);
  Check(w.begin());
  const std::vector<double> r = w.sampleReadings();
  for (std::size_t i = 0; i < 200 && i < r.size(); ++i) w.place(r[i]);
  Check(w.end(Outcome::Stopped));
  for (const Status& s : w.statuses) Check(s);
  return timed.readingMs;
}

// A second program on the archive: a child process recording runs of its
// own through its own connection, commit after commit, until the parent
// closes `stop`; it has committed once before it says so on `ready`.
pid_t SecondWriter(const std::string& path, int& stopWrite) {
  int stop[2], ready[2];
  if (::pipe(stop) != 0 || ::pipe(ready) != 0) Fail("no pipe");
  const pid_t pid = ::fork();
  if (pid < 0) Fail("no fork");
  if (pid == 0) {
    ::close(stop[1]);
    ::close(ready[0]);
    auto store = Open(path, true);
    RunRecorder rec(store.get());
    bool told = false;
    for (int n = 0;; ++n) {
      Walker w(rec, SampleParams(20, false, true, true, 5), 4, kStart + 1 + n);
      if (!w.begin().ok()) ::_exit(1);
      for (double r : w.sampleReadings()) {
        w.place(r);
        if (!told) {
          told = ::write(ready[1], "r", 1) == 1;
        }
        pollfd p{stop[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
          w.end(Outcome::Stopped);
          ::_exit(0);
        }
      }
      w.end(Outcome::Finished);
    }
  }
  ::close(stop[0]);
  ::close(ready[1]);
  char c = 0;
  if (::read(ready[0], &c, 1) != 1) Fail("the second writer did not start");
  ::close(ready[0]);
  stopWrite = stop[1];
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_archive <work dir> [runs]");
  const std::string work = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10000;

  // 1. The durable commit of each reading of a 200-reading run.
  double commitMedian = 0, commitMax = 0;
  {
    const std::vector<double> ms = TimedReadings(work + "/commit.sqlite3");
    commitMedian = Median(ms);
    commitMax = *std::max_element(ms.begin(), ms.end());
    std::printf("commit: %zu readings, median %.2f ms, max %.2f ms\n", ms.size(), commitMedian,
                commitMax);
  }

  // 1b. The same while a second program records its own run into the same
  // archive without a pause.
  double sharedMedian = 0, sharedMax = 0;
  {
    const std::string path = work + "/shared.sqlite3";
    { Open(path, true); }  // made before the second program opens it
    int stop = -1;
    const pid_t second = SecondWriter(path, stop);
    const std::vector<double> ms = TimedReadings(path);
    ::close(stop);
    int status = 0;
    if (::waitpid(second, &status, 0) != second || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      Fail("the second writer failed");
    auto store = Open(path, true, OpenOptions::Mode::Existing);
    std::vector<RunSummary> all;
    Check(store->listAll({}, all));
    int theirs = 0;
    for (const RunSummary& r : all) theirs += r.readings;
    sharedMedian = Median(ms);
    sharedMax = *std::max_element(ms.begin(), ms.end());
    std::printf(
        "commit with a second writer: %zu readings, median %.2f ms, max %.2f ms; the second "
        "program committed %d readings meanwhile\n",
        ms.size(), sharedMedian, sharedMax, theirs - static_cast<int>(ms.size()));
  }

  // 2. An archive of `runs` runs of 40 rows each, filled in batches, then
  // listed and filtered on a new connection.
  const std::string listPath = work + "/list.sqlite3";
  {
    const auto t0 = Steady::now();
    auto store = Open(listPath, false);
    Check(FillListArchive(*store, runs, kStart));
    std::printf("filled %d runs of 40 rows in %.1f s (%.1f MB)\n", runs,
                Ms(Steady::now() - t0) / 1000,
                static_cast<double>(std::filesystem::file_size(listPath)) / 1e6);
  }
  {
    // What the program pays at start-up for the file check of a large archive.
    const auto t0 = Steady::now();
    auto store = Open(listPath, true);
    std::printf("program open of that archive, with its file check: %.0f ms\n",
                Ms(Steady::now() - t0));
  }
  double listMs = 0, filterMs = 0;
  {
    auto store = Open(listPath, true, OpenOptions::Mode::Existing);
    std::vector<double> all, text, weight, dates;
    std::vector<RunSummary> out;
    std::size_t shown = 0, byText = 0, byWeight = 0, byDate = 0;
    for (int rep = 0; rep < 7; ++rep) {
      auto t0 = Steady::now();
      Check(store->listAll({}, out));
      all.push_back(Ms(Steady::now() - t0));
      shown = out.size();
      t0 = Steady::now();
      Check(store->listAll({"МЕРЫ» 4", {}, {}}, out));
      text.push_back(Ms(Steady::now() - t0));
      byText = out.size();
      t0 = Steady::now();
      Check(store->listAll({"w" + std::to_string(runs / 2) + "-7", {}, {}}, out));
      weight.push_back(Ms(Steady::now() - t0));
      byWeight = out.size();
      t0 = Steady::now();
      const DateTime middle = std::floor(kStart + runs * 0.11 / 2);
      Check(store->listAll({"", middle, middle + 30}, out));
      dates.push_back(Ms(Steady::now() - t0));
      byDate = out.size();
    }
    if (shown != static_cast<std::size_t>(runs)) Fail("the list misses runs");
    listMs = Median(all);
    filterMs = std::max({Median(text), Median(weight), Median(dates)});
    std::printf(
        "list: %zu runs %.1f ms; filter by customer %.1f ms (%zu runs), by weight number %.1f ms "
        "(%zu), by a month of dates %.1f ms (%zu)\n",
        shown, listMs, Median(text), byText, Median(weight), byWeight, Median(dates), byDate);
  }

  // 2b. The same list once the finished runs (two thirds) were exported to
  // the register, each with 19 of its 20 weights: the list reads their
  // exported weights.
  double exportedListMs = 0;
  {
    auto store = Open(listPath, false);
    std::vector<RunSummary> out;
    Check(store->listAll({}, out));
    Check(store->beginBatch());
    int exported = 0;
    for (const RunSummary& s : out) {
      if (s.outcome != Outcome::Finished) continue;
      registry::ExportFile file;
      file.path = work + "/export-" + std::to_string(s.id) + ".xml";
      file.sha256 = std::string(64, 'a');
      for (int w = 1; w < 20; ++w) {
        file.records.push_back({{s.id, w}});
        file.facts.push_back({"ГМ", {2024, 5, 3, 180}, true});
      }
      Check(AppendToEndedRun(*store, s.id,
                             {ExportedEntry(file, 1, 1, "schema.xsd", s.id, MomentAt(kStart))}));
      if (++exported % 500 == 0) {
        Check(store->endBatch());
        Check(store->beginBatch());
      }
    }
    Check(store->endBatch());
    store.reset();
    auto reader = Open(listPath, true, OpenOptions::Mode::Existing);
    std::vector<double> all;
    int marked = 0;
    for (int rep = 0; rep < 7; ++rep) {
      const auto t0 = Steady::now();
      Check(reader->listAll({}, out));
      all.push_back(Ms(Steady::now() - t0));
      marked = static_cast<int>(std::count_if(out.begin(), out.end(), [](const RunSummary& r) {
        return r.exported && r.exportedWeights == 19;
      }));
    }
    if (marked != exported) Fail("the list does not count the exported weights");
    exportedListMs = Median(all);
    std::printf("list with %d of %zu runs exported (19 of 20 weights): %.1f ms\n", exported,
                out.size(), exportedListMs);
  }

  // 3. The protocol of a stored run of 4000 rows: 100 weights, 10 cycles,
  // ABBA, independent cycles.
  double protocolMs = 0;
  {
    const std::string path = work + "/long.sqlite3";
    RunId id = 0;
    {
      auto store = Open(path, false);
      RunRecorder rec(store.get());
      Walker w(rec, SampleParams(100, false, false, false, 10), 4, kStart);
      Check(w.begin());
      w.run(w.sampleReadings());
      Check(w.end(Outcome::Finished));
      for (const Status& s : w.statuses) Check(s);
      id = *rec.current();
      if (w.readingCount != 4000) Fail("the long run has " + std::to_string(w.readingCount));
    }
    auto store = Open(path, true, OpenOptions::Mode::Existing);
    const std::string templatePath = ProtocolTemplatePath(std::filesystem::current_path().string());
    // Each repetition also times the builder alone on the same table, held in
    // memory: what the archive adds shows apart from the machine's load.
    std::vector<double> times, loads, tables, builds, alone;
    StoredRun held;
    Check(store->loadRun(id, held));
    const StoredTable heldTable = TableOf(held);
    for (int rep = 0; rep < 7; ++rep) {
      const auto t0 = Steady::now();
      StoredRun run;
      Check(store->loadRun(id, run));
      const auto t1 = Steady::now();
      const StoredTable t = TableOf(run);
      const auto t2 = Steady::now();
      BuildResult built = BuildProtocol(ProtocolInputsOf(run, t, templatePath));
      if (!built.ok()) Fail(built.error);
      const auto t3 = Steady::now();
      SaveResult saved = built.document->save(work + "/long.docx");
      if (!saved) Fail(saved.error);
      times.push_back(Ms(Steady::now() - t0));
      loads.push_back(Ms(t1 - t0));
      tables.push_back(Ms(t2 - t1));
      builds.push_back(Ms(t3 - t2));

      const auto a0 = Steady::now();
      BuildResult again = BuildProtocol(ProtocolInputsOf(held, heldTable, templatePath));
      if (!again.ok() || !again.document->save(work + "/alone.docx")) Fail("builder alone");
      alone.push_back(Ms(Steady::now() - a0));
    }
    std::printf(
        "protocol: read %.1f ms, table %.1f ms, build %.1f ms, save %.1f ms; the builder and "
        "save alone on the same table in memory: %.1f ms\n",
        Median(loads), Median(tables), Median(builds),
        Median(times) - Median(loads) - Median(tables) - Median(builds), Median(alone));
    protocolMs = Median(times);
  }

  // 4. The archive window's first page of 100 000 runs, and the list tool.
  double firstPageMs = 0;
  {
    const std::string path = work + "/page.sqlite3";
    constexpr int kPageRuns = 100000;
    const auto t0 = Steady::now();
    {
      auto store = Open(path, false);
      librato::testing::ManyRuns many;
      many.count = kPageRuns;
      many.first = kStart;
      many.spacingDays = 1 / 96.0;
      many.fullEvery = 100;
      many.vary = [](int i, SessionParameters& p) {
        p.ProtocolNumber = "P-" + std::to_string(i);
        p.Customer = "Заказчик " + std::to_string(i % 97);
      };
      std::vector<RunId> ids;
      Check(librato::testing::AddManyRuns(*store, many, ids));
    }
    std::printf("filled %d runs in %.1f s (%.1f MB)\n", kPageRuns, Ms(Steady::now() - t0) / 1000,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    std::vector<double> first, last;
    for (int rep = 0; rep < 7; ++rep) {
      // As the window opens it: a connection of its own, then the count
      // and the newest page.
      auto store = Open(path, true, OpenOptions::Mode::Existing);
      const auto t1 = Steady::now();
      std::int64_t count = 0;
      Check(store->countRuns({}, count));
      std::vector<RunSummary> page;
      RunPage newest;
      newest.newestFirst = true;
      newest.limit = 200;
      Check(store->listRuns({}, newest, page));
      first.push_back(Ms(Steady::now() - t1));
      if (count != kPageRuns || page.size() != 200) Fail("the first page is wrong");
      // The page the window reads when scrolled to the end of its list.
      newest.from = 201;
      const auto t2 = Steady::now();
      Check(store->listRuns({}, newest, page));
      last.push_back(Ms(Steady::now() - t2));
      if (page.size() != 200) Fail("the last page is wrong");
    }
    firstPageMs = Median(first);
    std::printf("page of 100000 runs: first (count and 200 newest) %.1f ms, last %.1f ms\n",
                firstPageMs, Median(last));
    // The tool streams a page at a time: its first line comes long before
    // its last.
    std::vector<double> firstLine, whole;
    for (int rep = 0; rep < 5; ++rep) {
      const std::string cmd =
          std::string(LIBRATO_ARCHIVE_PROGRAM) + " --archive '" + path + "' list";
      const auto t1 = Steady::now();
      std::FILE* out = ::popen(cmd.c_str(), "r");
      if (!out) Fail("cannot run librato-archive");
      char line[512];
      int lines = 0;
      while (std::fgets(line, sizeof line, out)) {
        if (lines++ == 0) firstLine.push_back(Ms(Steady::now() - t1));
      }
      whole.push_back(Ms(Steady::now() - t1));
      if (::pclose(out) != 0 || lines != kPageRuns) Fail("librato-archive list failed");
    }
    std::printf("librato-archive list of %d runs: first line after %.1f ms, all after %.1f ms\n",
                kPageRuns, Median(firstLine), Median(whole));
  }

  std::printf("archive commit per reading: median %.1f ms, max %.1f ms\n", commitMedian, commitMax);
  std::printf("archive commit per reading with a second writer: median %.1f ms, max %.1f ms\n",
              sharedMedian, sharedMax);
  std::printf("archive list of %d runs: %.1f ms; filter: %.1f ms\n", runs, listMs, filterMs);
  std::printf("archive list of %d runs, two thirds exported: %.1f ms\n", runs, exportedListMs);
  std::printf("archive protocol of a 4000-row run: %.1f ms\n", protocolMs);
  std::printf("archive first page of 100000 runs: %.1f ms\n", firstPageMs);
  return 0;
}
