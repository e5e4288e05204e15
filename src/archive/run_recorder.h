#pragma once
// What the program records while a run goes on. Each call is one
// transaction: when it returns ok, the entry is on disk. The calls follow the
// run: begin at Start; reading right after the row writer, before the grid is
// painted; computation right after each CalcMultiple and Calc, in the same
// tick; spans after a removal step; end when the run stops; the protocol
// saved, printed and the table cleared whenever they happen afterwards.
//
// A failure never throws and never stops the run: the call returns it, the
// failure listener hears of it once, and nothing more is recorded for that
// run (so the stored part stays a consistent beginning of the run).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_store.h"
#include "archive/archive_types.h"

namespace librato {
class ResultsTable;
}

namespace librato::archive {

class RunRecorder {
 public:
  using FailureListener = std::function<void(const Status& failure)>;

  // `store` may be null (the archive could not be opened): every run then
  // fails at begin with `unavailable`.
  explicit RunRecorder(ArchiveStore* store, Status unavailable = {});

  // Heard once per run, at its first failure (at begin when the archive is
  // unavailable).
  void setFailureListener(FailureListener listener) { listener_ = std::move(listener); }

  // A new run; the results table is empty at this point.
  Status begin(const RunStart& start);
  // The reading that row `r.row` was written from; the row's nine cells are
  // taken from the table. A balance that differs from the one recorded last
  // is recorded with it.
  Status reading(ReadingRecord r, const BalanceInfo& balance, const ResultsTable& table);
  // After CalcMultiple or Calc (also when it stopped with a conversion error,
  // given in c.error): the cells it changed are found by comparing the table
  // with what was recorded so far.
  Status computation(ComputationRecord c, DateTime at, const ResultsTable& table);
  // The report spans as they stand; recorded only when they changed.
  Status spans(const Spans& s, DateTime at);
  Status end(Outcome outcome, DateTime at);
  // Events after (or during) the run, on the current run. A saved protocol
  // keeps what it was built from beside the run's record (InputsOf a
  // SavedProtocolInputs); empty: only the file.
  Status protocolSaved(const std::string& path, DateTime at,
                       std::vector<std::pair<std::string, std::string>> builtFrom = {});
  Status printed(DateTime at);
  Status tableCleared(DateTime at);

  // Continues a stored run (restored after a crash): events go to it.
  Status attach(RunId id);

  std::optional<RunId> current() const { return run_; }
  // The failure that stopped recording of the current run.
  const std::optional<Status>& failure() const { return failure_; }

 private:
  Status record(std::vector<Entry> entries);
  Status fail(Status st);

  ArchiveStore* store_;
  Status unavailable_;
  FailureListener listener_;
  std::optional<RunId> run_;
  std::optional<Status> failure_;
  std::int64_t headSeq_ = 0;
  Hash headHash_{};
  BalanceInfo balance_;
  Spans spans_;
  // The table's rows as recorded (row r at [r - 1]).
  std::vector<std::array<std::string, 9>> shadow_;
};

// The newest run, when it never ended (the program died during it).
Status FindUnfinished(ArchiveStore& store, std::optional<RunSummary>& run);
// Records the end "interrupted" on a run that never ended.
Status MarkInterrupted(ArchiveStore& store, RunId id, DateTime at);

}  // namespace librato::archive
