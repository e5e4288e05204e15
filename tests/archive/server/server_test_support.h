#pragma once
// Local archives as a workstation records them, for the server's tests: runs
// of every scheme, with a saved protocol, an evaluation, an interrupted run; and
// the comparison of a run the server gives back with the local one.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_chain.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"
#include "archive/server/replication.h"
#include "archive/stored_results.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {

constexpr DateTime kFirstDay = 45415.375;  // 2024-05-03 09:00

// Runs of every kind into the archive at `path`, a day apart from `day`;
// their uuids in order.
inline std::vector<std::string> RecordVariedRuns(const std::string& path, DateTime day,
                                                 const std::string& scratch) {
  std::vector<std::string> uuids;
  auto store = OpenProgram(path);
  {
    RunRecorder rec(store.get());
    struct Variant {
      SessionParameters params;
      std::vector<std::string> numbers;
    };
    std::vector<Variant> variants;
    variants.push_back({SampleParams(2, false, true, true, 2), {"Г-1", "Г-2"}});
    variants.push_back({SampleParams(3, true, false, false, 1, 2), {}});
    variants.push_back({SampleParams(3, false, true, true, 1, 1, true), {}});
    variants.back().params.ProtocolNumber = "СКО-7";
    variants.push_back({SampleParams(2, false, true, true, 1), {"100%_a", "b\\c"}});
    variants.back().params.Customer = "Завод «Гиря» 50%";
    variants.back().params.ProtocolNumber = "П-102";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      Walker w(rec, variants[i].params, 4, day + static_cast<double>(i));
      w.weightNumbers = variants[i].numbers;
      EXPECT_TRUE(w.begin().ok());
      w.run(w.sampleReadings());
      EXPECT_TRUE(w.end(Outcome::Finished).ok());
      uuids.push_back(rec.uuid());
      if (i == 0) {
        // Events after the run: the protocol saved with what it was built
        // from, printed, an annex.
        const std::string docx = scratch + "/protocol.docx";
        std::ofstream(docx) << "a protocol";
        EXPECT_TRUE(
            rec.protocolSaved(docx, w.now(), {{"Customer", "ЦСМ"}, {"decimals", "4"}}).ok());
        EXPECT_TRUE(rec.printed(w.now()).ok());
        // The evaluation as the window keeps it (no inputs: U without a
        // verdict), which verify computes again.
        RunId id = 0;
        StoredRun stored;
        EXPECT_TRUE(store->findRun(rec.uuid(), id).ok());
        EXPECT_TRUE(store->loadRun(id, stored).ok());
        const StoredTable table = TableOf(stored);
        const EvaluationRecord ev = MakeEvaluationRecord(
            StoredRunOfEvaluation(stored, table), evaluation::EvaluationInputs{}, MpeSource{});
        EXPECT_TRUE(rec.annex(EntryKind::Evaluation, ev.pairs, w.now()).ok());
      }
    }
    // A run whose program died: no end until the next start marks it.
    Walker w(rec, SampleParams(2, false, true, true, 1), 4, day + 5);
    EXPECT_TRUE(w.begin().ok());
    const std::vector<double> r = w.sampleReadings();
    for (std::size_t i = 0; i < 3; ++i) w.place(r[i]);
    uuids.push_back(rec.uuid());
  }
  std::vector<UnfinishedRun> open;
  EXPECT_TRUE(FindUnfinished(*store, open).ok());
  for (const UnfinishedRun& u : open)
    EXPECT_TRUE(MarkInterrupted(*store, u, MomentAt(day + 6)).ok());
  return uuids;
}

// The run as the server gives it back against the local one: the same
// header, entries (as hashed bytes and hashes), list line and copies.
inline void ExpectSameRun(const StoredRun& server, const StoredRun& local) {
  EXPECT_EQ(HeaderBytes(server.header), HeaderBytes(local.header));
  EXPECT_EQ(server.header.uuid, local.header.uuid);
  EXPECT_EQ(server.header.workstation, local.header.workstation);
  EXPECT_EQ(server.headerHash, local.headerHash);
  ASSERT_EQ(server.entries.size(), local.entries.size());
  for (std::size_t i = 0; i < local.entries.size(); ++i) {
    EXPECT_EQ(EntryBytes(server.entries[i]), EntryBytes(local.entries[i])) << "entry " << i + 1;
    EXPECT_EQ(server.entries[i].hash, local.entries[i].hash) << "entry " << i + 1;
  }
  EXPECT_EQ(server.headSeq, local.headSeq);
  EXPECT_EQ(server.headHash, local.headHash);
  const RunSummary &s = server.summary, &l = local.summary;
  EXPECT_EQ(s.uuid, l.uuid);
  EXPECT_EQ(s.started, l.started);
  EXPECT_EQ(s.startedDay, l.startedDay);
  EXPECT_EQ(s.ended, l.ended);
  EXPECT_EQ(s.outcome, l.outcome);
  EXPECT_EQ(s.protocolNumber, l.protocolNumber);
  EXPECT_EQ(s.customer, l.customer);
  EXPECT_EQ(s.referenceNumber, l.referenceNumber);
  EXPECT_EQ(s.nominal, l.nominal);
  EXPECT_EQ(s.weightCount, l.weightCount);
  EXPECT_EQ(s.scheme, l.scheme);
  EXPECT_EQ(s.determineSko, l.determineSko);
  EXPECT_EQ(s.readings, l.readings);
  EXPECT_EQ(s.simulated, l.simulated);
  EXPECT_EQ(s.workstation, l.workstation);
  EXPECT_EQ(server.balance, local.balance);
  EXPECT_EQ(server.spans, local.spans);
  EXPECT_EQ(server.skoCaption, local.skoCaption);
  EXPECT_EQ(server.skoVisible, local.skoVisible);
  EXPECT_EQ(ResultsText(server), ResultsText(local));
}

// Sends what the server lacks of the local archive at `path`, as
// `librato-archive sync` does: the server's copies checked first (what the
// check found in `found`), then what the server lacks.
inline SyncReport Sync(const std::string& path, ServerStore& server, Status* status = nullptr,
                       std::vector<ReplicaRefusal>* found = nullptr) {
  OpenOptions o;
  o.mode = OpenOptions::Mode::Companion;
  OpenResult local = OpenSqliteArchive(path, o);
  EXPECT_TRUE(local.store) << local.status.detail;
  SyncReport report;
  if (!local.store) return report;
  std::vector<ReplicaRefusal> seen;
  Status st = ReconcileNotes(*local.store, *local.store->replicaNotes(), server, seen);
  if (st.ok()) st = SyncArchive(*local.store, *local.store->replicaNotes(), server, report);
  if (found) *found = seen;
  if (status)
    *status = st;
  else
    EXPECT_TRUE(st.ok()) << st.detail;
  return report;
}

}  // namespace librato::archive::testing
