#pragma once
// An archive of very many runs, made quickly for the tests and benchmarks of
// its list. Most runs are written as the recorder writes a run that was
// started and stopped before its first reading: the header with every
// input, hashed, its start in the ledger; then its end, chained to the
// header, with the ledger's record of it. Every `fullEvery`-th run is
// recorded through the recorder itself, with its readings and computations.
// All through the store's own calls, in batches and without waiting for the
// disk, so the archive is one the program could have written; `verify`
// passes on it.

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/archive_store.h"
#include "archive/archive_time.h"
#include "archive/archive_walker.h"
#include "archive/run_recorder.h"
#include "link/clock.h"
#include "link/trace.h"
#include "session/plan.h"

namespace librato::testing {

struct ManyRuns {
  int count = 0;
  DateTime first = 0;      // the first run's start
  double spacingDays = 0;  // between two starts
  int fullEvery = 0;       // 0: no run with readings
  int perBatch = 5000;     // runs per transaction
  // The run's texts (protocol number, customer, ...), by its index.
  std::function<void(int index, SessionParameters& params)> vary;
};

// The stored time text of a local date-time, as IsoLocalTime gives it, with
// the zone's offset looked up once a day instead of at every call (the
// look-up goes through the C library's mktime, some 30 to 50 us). A day
// that begins and ends with one offset has it throughout; on a day of a
// change every time is looked up.
class DailyIsoTimes {
 public:
  std::string operator()(DateTime t) {
    const DateTime day = std::floor(t + 1e-9);
    if (day != day_) {
      day_ = day;
      const int first = MomentAt(day).offsetSeconds;
      const int last = MomentAt(day + 86399.0 / 86400).offsetSeconds;
      dayOffset_ = first == last ? std::optional<int>(first) : std::nullopt;
    }
    if (!dayOffset_) return archive::IsoLocalTime(t);
    const int offset = *dayOffset_;
    // The local milliseconds as MomentAt counts them.
    const long long localMs = std::llround((t - 25569) * 86400.0 * 1000.0);
    return archive::IsoOf({t, localMs - offset * 1000LL, offset});
  }

 private:
  DateTime day_ = -1;
  std::optional<int> dayOffset_;
};

// Appends the runs to `store`; ids[i] is run i's number. Stops at the
// first failure, which it returns.
inline archive::Status AddManyRuns(archive::ArchiveStore& store, const ManyRuns& many,
                                   std::vector<archive::RunId>& ids) {
  using archive::Status;
  const SessionParameters base = archive::testing::SampleParams(1, false, true, true, 1);
  Trace trace;
  const std::optional<Plan> plan = BuildPlan(PlanInputsOf(base), trace);
  if (!plan) return Status::Error(Status::Code::Failed, "no plan");
  archive::RunRecorder recorder(&store);
  DailyIsoTimes iso;
  Status st = store.beginBatch();
  for (int i = 0; st.ok() && i < many.count; ++i) {
    SessionParameters p = base;
    if (many.vary) many.vary(i, p);
    const DateTime started = many.first + i * many.spacingDays;
    if (many.fullEvery > 0 && i % many.fullEvery == 0) {
      archive::testing::Walker w(recorder, p, 4, started);
      st = w.begin();
      if (st.ok()) w.run(w.sampleReadings());
      if (st.ok()) st = w.end(archive::Outcome::Finished);
      for (const Status& s : w.statuses)
        if (st.ok()) st = s;
      if (st.ok()) ids.push_back(*recorder.current());
    } else {
      archive::RunHeader h;
      h.format = 2;
      h.uuid = archive::NewUuid();
      h.workstation = "bench-1";
      h.programVersion = kProgramVersion;
      h.started = started;
      h.startedIso = iso(started);
      // Now and then against the full look-up.
      if (i % 997 == 0 && h.startedIso != archive::IsoLocalTime(started)) {
        st = Status::Error(Status::Code::Failed, "the time " + h.startedIso + " is not " +
                                                     archive::IsoLocalTime(started));
        break;
      }
      h.inputs = archive::InputsOf(p);
      h.params = p;
      h.plan = *plan;
      const archive::Hash headerHash = archive::HeaderHash(h);
      archive::RunId id = 0;
      st = store.createRun(h, headerHash, id);
      archive::Entry end;
      end.kind = archive::EntryKind::End;
      end.seq = 1;
      end.at = started + 40.0 / 86400;
      end.atIso = iso(end.at);
      end.outcome = archive::Outcome::Stopped;
      end.hash = archive::EntryHash(headerHash, end);
      if (st.ok()) st = store.append(id, 0, headerHash, {end});
      if (st.ok()) ids.push_back(id);
    }
    if (st.ok() && i % many.perBatch == many.perBatch - 1) {
      st = store.endBatch();
      if (st.ok()) st = store.beginBatch();
    }
  }
  const Status ended = store.endBatch();
  return st.ok() ? ended : st;
}

}  // namespace librato::testing
