// The laboratory server's costs, on a PostgreSQL cluster of the benchmark's
// own (every commit on disk):
//   - the delay from an entry's local commit to its commit on the server
//     while a run is recorded at a run's rhythm, through the program's own
//     replicator thread;
//   - the catch-up of a backlog of 1000 runs of 40 readings (runs per
//     second), as `librato-archive sync` or a program back online sends it;
//   - the first page of the laboratory's list (the count and the newest 200
//     runs, as the archive window reads them) with 1 000 000 runs on the
//     server; the filters; the sizes of the tables and indexes; the plans of
//     the window's queries.
// The last three lines are the figures:
//   server delay per entry: median <ms> ms, max <ms> ms
//   server catch-up: <n> runs/s
//   server first page of 1000000 runs: <ms> ms
//
// Usage: bench_server SCRATCH [runs-on-server]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "archive/server/replicator.h"
#include "archive/sqlite_store.h"
#include "archive_walker.h"
#include "support/pg_cluster.h"

namespace librato::archive {
namespace {

using Clock = std::chrono::steady_clock;
using testing::SampleParams;
using testing::Walker;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool Check(const Status& st, const char* what) {
  if (st.ok()) return true;
  std::fprintf(stderr, "bench_server: %s: %s\n", what, st.detail.c_str());
  return false;
}

// The times of each entry's two commits, by run and number.
class Delays {
 public:
  void local(const std::string& uuid, std::int64_t seq) {
    std::lock_guard lock(m_);
    local_[{uuid, seq}] = Clock::now();
  }
  void server(const std::string& uuid, std::int64_t from, std::int64_t to) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(m_);
    for (std::int64_t s = from; s <= to; ++s) server_.try_emplace({uuid, s}, now);
  }
  std::vector<double> delays() {
    std::lock_guard lock(m_);
    std::vector<double> out;
    for (const auto& [key, t] : local_) {
      auto it = server_.find(key);
      if (it != server_.end()) out.push_back(Ms(it->second - t));
    }
    return out;
  }
  std::size_t sent() {
    std::lock_guard lock(m_);
    return server_.size();
  }

 private:
  std::mutex m_;
  std::map<std::pair<std::string, std::int64_t>, Clock::time_point> local_, server_;
};

// The program's store: each commit's moment noted, the replicator woken.
class NotingStore final : public ForwardingStore {
 public:
  NotingStore(ArchiveStore& inner, Delays& d, Replicator*& r)
      : ForwardingStore(inner), d_(d), r_(r) {}
  Status append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                const std::vector<Entry>& entries) override {
    Status st = ForwardingStore::append(run, afterSeq, afterHash, entries);
    if (st.ok()) {
      for (const Entry& e : entries) d_.local(uuid_, e.seq);
      if (r_) r_->wake();
    }
    return st;
  }
  Status createRun(const RunHeader& h, const Hash& hh, RunId& id) override {
    Status st = ForwardingStore::createRun(h, hh, id);
    uuid_ = h.uuid;
    if (st.ok() && r_) r_->wake();
    return st;
  }

 private:
  Delays& d_;
  Replicator*& r_;
  std::string uuid_;
};

struct Lab {
  librato::testing::PgCluster cluster{true};
  std::string owner, writer, reader;
  bool make() {
    if (!cluster.ok()) {
      std::fprintf(stderr, "bench_server: %s\n", cluster.why().c_str());
      return false;
    }
    auto r = cluster.psql("CREATE ROLE ws1 LOGIN; CREATE ROLE auditor LOGIN");
    if (r.status == 0) r = cluster.psql("CREATE DATABASE lab");
    if (r.status != 0) {
      std::fprintf(stderr, "bench_server: %s\n", r.err.c_str());
      return false;
    }
    // The cluster's administrator makes the archive, as IT does once.
    owner = cluster.conninfo("admin", "lab");
    writer = cluster.conninfo("ws1", "lab");
    reader = cluster.conninfo("auditor", "lab");
    std::vector<std::string> log;
    if (!Check(InitServerArchive(owner, log), "server init")) return false;
    return cluster.psql("GRANT librato_writer TO ws1; GRANT librato_reader TO auditor;").status ==
           0;
  }
  std::string value(const std::string& sql) {
    auto r = cluster.psql(sql, "admin", "lab");
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
};

// A run recorded at a run's rhythm (a placement every `everyMs`) while the
// replicator sends it; each entry's delay.
std::vector<double> DelayDuringARun(const std::string& scratch, Lab& lab, int everyMs) {
  const std::string path = scratch + "/delay.sqlite3";
  OpenResult opened = OpenSqliteArchive(path);
  if (!opened.store) return {};
  Delays delays;
  Replicator* replicator = nullptr;
  NotingStore store(*opened.store, delays, replicator);
  Replicator::Options o;
  o.archivePath = path;
  o.conninfo = lab.writer;
  Replicator r(o, {}, [&](const ReplicaRun& run, std::int64_t from, std::int64_t to) {
    if (to > 0) delays.server(run.uuid, from, to);
  });
  replicator = &r;
  RunRecorder rec(&store);
  Walker w(rec, SampleParams(5, false, true, true, 3), 4, 45415.375);
  w.begin();
  std::size_t entries = 0;
  for (double reading : w.sampleReadings()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    w.place(reading);
  }
  w.end(Outcome::Finished);
  std::int64_t head = 0;
  Hash h{};
  opened.store->head(*rec.current(), head, h);
  entries = static_cast<std::size_t>(head);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  while (delays.sent() < entries && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  replicator = nullptr;
  r.stop();
  std::printf("run of %zu entries, a placement every %d ms: %zu reached the server\n", entries,
              everyMs, delays.sent());
  return delays.delays();
}

// 1000 runs of 40 readings in a local archive, then sent as one backlog.
double CatchUp(const std::string& scratch, Lab& lab, int runs) {
  const std::string path = scratch + "/backlog.sqlite3";
  {
    OpenOptions fast;
    fast.durable = false;
    OpenResult opened = OpenSqliteArchive(path, fast);
    if (!opened.store) return 0;
    RunRecorder rec(opened.store.get());
    const auto t0 = Clock::now();
    opened.store->beginBatch();
    for (int i = 0; i < runs; ++i) {
      Walker w(rec, SampleParams(10, false, true, true, 2), 4, 45415.375 + i * 0.01);
      w.begin();
      const std::vector<double> readings = w.sampleReadings();
      for (std::size_t k = 0; k < 40; ++k) w.place(readings[k]);
      w.end(Outcome::Stopped);
    }
    opened.store->endBatch();
    std::printf("backlog of %d runs of 40 readings made locally in %.1f s\n", runs,
                Ms(Clock::now() - t0) / 1000);
  }
  OpenOptions o;
  o.mode = OpenOptions::Mode::Companion;
  o.durable = false;
  OpenResult local = OpenSqliteArchive(path, o);
  ServerOpenResult server = ServerStore::Open(lab.writer);
  if (!local.store || !server.store) return 0;
  SyncReport report;
  const auto t0 = Clock::now();
  if (!Check(SyncArchive(*local.store, *local.store->replicaNotes(), *server.store, report),
             "catch-up"))
    return 0;
  const double s = Ms(Clock::now() - t0) / 1000;
  std::printf("catch-up: %lld runs, %lld headers and entries in %.2f s (%.0f entries/s)\n",
              static_cast<long long>(report.runs), static_cast<long long>(report.items), s,
              static_cast<double>(report.items) / s);
  return static_cast<double>(report.runs) / s;
}

void Sizes(Lab& lab, const char* when) {
  std::printf("sizes %s (runs, entries; table, its indexes):\n", when);
  std::printf("  %s\n", lab.value("SELECT (SELECT count(*) FROM librato.runs) || ' runs, ' || "
                                  "(SELECT count(*) FROM librato.entries) || ' entries'")
                            .c_str());
  for (const char* t : {"librato.runs", "librato.entries", "librato.identities"})
    std::printf("  %s: %s\n", t,
                lab.value(std::string("SELECT pg_size_pretty(pg_table_size('") + t +
                          "')) || ' table, ' || pg_size_pretty(pg_indexes_size('" + t +
                          "')) || ' indexes (' || pg_table_size('" + t +
                          "') || ' + ' || "
                          "pg_indexes_size('" +
                          t + "') || ' bytes)'")
                    .c_str());
}

// Runs as a workstation's header makes them (identity, workstation, start,
// protocol number, customer and reference among the inputs), straight into
// the table as the administrator: the database's own insert checks still
// run and read the list line from the header (which costs them a fraction
// of a millisecond a run). Twenty thousand a statement, well within psql's
// time.
bool FillRuns(Lab& lab, long total) {
  const long have = std::atol(lab.value("SELECT count(*) FROM librato.runs").c_str());
  const auto t0 = Clock::now();
  const char* kFill = R"SQL(
CREATE FUNCTION pg_temp.t(s text) RETURNS bytea LANGUAGE sql IMMUTABLE AS $$
  SELECT decode(lpad(to_hex(octet_length(convert_to(s, 'UTF8'))), 2, '0') || '00000000000000', 'hex')
         || convert_to(s, 'UTF8')
$$;
WITH g AS (SELECT n, gen_random_uuid() AS u, 'bench-' || (n %% 200) AS ws,
                  45000 + n * 0.0003 AS day FROM generate_series(%ld, %ld) n),
h AS (SELECT n, u, ws, day,
  pg_temp.t('librato-run-2') || pg_temp.t(u::text) || pg_temp.t(ws) || '\x00'::bytea
  || pg_temp.t('Version 1.0.43C') || librato.le_float8(day)
  || pg_temp.t('2023-03-01T09:00:00.000+03:00')
  || '\x0300000000000000'::bytea
  || pg_temp.t('ProtocolNumber') || pg_temp.t('П-' || n)
  || pg_temp.t('Customer') || pg_temp.t('Заказчик ' || (n %% 5000))
  || pg_temp.t('ReferenceNumber') || pg_temp.t('Э-' || (n %% 300))
  || '\x00000000000000000000000000000000'::bytea AS header FROM g)
INSERT INTO librato.runs (uuid, header_format, header, header_hash, workstation, writer, received,
  simulated, program_version, started, started_day, protocol_number, customer, reference_number,
  nominal, weight_count, scheme, determine_sko, search, head_seq, head_hash, readings)
SELECT u, 0, header, sha256(header), ws, '', now(), false, '', '', day, '', '', '', '', 0, '',
  false, '', 0, sha256(header), 0 FROM h
)SQL";
  constexpr long kAtOnce = 20000;
  for (long from = have + 1; from <= total; from += kAtOnce) {
    const long to = std::min(total, from + kAtOnce - 1);
    char sql[4096];
    std::snprintf(sql, sizeof sql, kFill, from, to);
    const auto r = lab.cluster.psql(sql, "admin", "lab");
    if (r.status != 0) {
      std::fprintf(stderr, "bench_server: filling the runs (psql's status %d): %s\n", r.status,
                   r.err.c_str());
      return false;
    }
  }
  lab.cluster.psql("VACUUM ANALYZE librato.runs", "admin", "lab");
  std::printf("%ld runs put on the server in %.1f s\n", total - have, Ms(Clock::now() - t0) / 1000);
  return true;
}

// The window's first page as it reads it: on a fresh connection, the count
// and the newest 200; the fastest and the median of `times`.
struct PageTimes {
  double first = 0, median = 0, count = 0, page = 0;
};
PageTimes FirstPage(Lab& lab, const RunFilter& filter, int times) {
  std::vector<double> all, counts, pages;
  for (int i = 0; i < times; ++i) {
    ServerOpenResult s = ServerStore::Open(lab.reader);
    if (!s.store) return {};
    const auto t0 = Clock::now();
    std::int64_t n = 0;
    s.store->countRuns(filter, n);
    const auto t1 = Clock::now();
    RunPage page;
    page.newestFirst = true;
    page.limit = 200;
    std::vector<RunSummary> runs;
    s.store->listRuns(filter, page, runs);
    const auto t2 = Clock::now();
    all.push_back(Ms(t2 - t0));
    counts.push_back(Ms(t1 - t0));
    pages.push_back(Ms(t2 - t1));
  }
  return {all.front(), Median(all), Median(counts), Median(pages)};
}

void Explain(Lab& lab, const char* what, const std::string& sql) {
  std::printf("EXPLAIN (ANALYZE) %s:\n", what);
  const auto r =
      lab.cluster.psql("EXPLAIN (ANALYZE, BUFFERS, TIMING OFF) " + sql, "auditor", "lab");
  for (const std::string& line : librato::testing::Lines(r.out))
    std::printf("    %s\n", line.c_str());
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_server SCRATCH [runs-on-server]\n");
    return 2;
  }
  const std::string scratch = argv[1];
  const long onServer = argc > 2 ? std::atol(argv[2]) : 1000000;
  Lab lab;
  if (!lab.make()) return 1;

  const std::vector<double> delays = DelayDuringARun(scratch, lab, 200);
  if (delays.empty()) return 1;
  const double runsPerSecond = CatchUp(scratch, lab, 1000);
  if (runsPerSecond <= 0) return 1;
  lab.cluster.psql("VACUUM ANALYZE", "admin", "lab");
  Sizes(lab, "after the catch-up");

  if (!FillRuns(lab, onServer)) return 1;
  Sizes(lab, "with the runs of the list");
  const PageTimes plain = FirstPage(lab, {}, 7);
  // The runs' start days run from day 45000 over 300 days, in the order
  // they arrived: the newest month, and a month in the middle.
  RunFilter text, missing, recent, middle;
  text.text = "заказчик 4711";
  missing.text = "нет такого";
  recent.fromDay = 45000 + onServer * 0.0003 - 30;
  recent.toDay = 45000 + onServer * 0.0003;
  middle.fromDay = 45000 + onServer * 0.00015;
  middle.toDay = *middle.fromDay + 30;
  const PageTimes byText = FirstPage(lab, text, 5);
  const PageTimes byMissing = FirstPage(lab, missing, 5);
  const PageTimes byRecent = FirstPage(lab, recent, 5);
  const PageTimes byMiddle = FirstPage(lab, middle, 5);
  std::printf(
      "first page (count + newest 200), median of 7 fresh connections: %.1f ms "
      "(count %.1f ms, page %.1f ms; the first %.1f ms)\n",
      plain.median, plain.count, plain.page, plain.first);
  std::printf(
      "  filtered by a customer: %.1f ms; by text found nowhere: %.1f ms; the newest "
      "month of start dates: %.1f ms; a month in the middle: %.1f ms (count %.1f ms, "
      "page %.1f ms)\n",
      byText.median, byMissing.median, byRecent.median, byMiddle.median, byMiddle.count,
      byMiddle.page);
  Explain(lab, "the count", "SELECT coalesce(sum(runs), 0) FROM librato.counts");
  Explain(lab, "the first page", "SELECT id, started FROM librato.runs ORDER BY id DESC LIMIT 200");
  Explain(lab, "the next page",
          "SELECT id, started FROM librato.runs WHERE id < 500000 ORDER BY id DESC LIMIT 200");
  Explain(lab, "the text filter's page",
          "SELECT id FROM librato.runs WHERE search LIKE '%заказчик 4711%' ORDER BY id DESC LIMIT "
          "200");
  Explain(lab, "the text filter's count",
          "SELECT count(*) FROM librato.runs WHERE search LIKE '%заказчик 4711%'");
  Explain(lab, "a text found nowhere",
          "SELECT count(*) FROM librato.runs WHERE search LIKE '%нет такого%'");
  Explain(lab, "a month's page (in the middle)",
          "WITH f AS MATERIALIZED (SELECT id FROM librato.runs WHERE started_day >= 45150 AND "
          "started_day < 45180) SELECT id, started FROM librato.runs WHERE id IN (SELECT id FROM f "
          "ORDER BY id DESC LIMIT 200) ORDER BY id DESC");
  Explain(lab, "a month's count",
          "SELECT count(*) FROM librato.runs WHERE started_day >= 45150 AND started_day < 45180");
  Explain(lab, "a run's entries",
          "SELECT seq, body, hash FROM librato.entries WHERE run_id = 500 "
          "AND seq <= 1000 ORDER BY seq");

  std::printf("server delay per entry: median %.1f ms, max %.1f ms\n", Median(delays),
              *std::max_element(delays.begin(), delays.end()));
  std::printf("server catch-up: %.0f runs/s\n", runsPerSecond);
  std::printf("server first page of %ld runs: %.1f ms\n", onServer, plain.median);
  return 0;
}

}  // namespace
}  // namespace librato::archive

int main(int argc, char** argv) { return librato::archive::Run(argc, argv); }
