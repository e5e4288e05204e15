#pragma once
// What the program records while a run goes on. Each call seals its entries
// (numbered, chained) and commits them in one transaction: when it returns
// ok, they are on disk. The calls follow the run: begin at Start; reading
// right after the row writer, before the grid is painted; computation right
// after each CalcMultiple and Calc, in the same tick; spans after a removal
// step; end when the run stops; the protocol saved, printed and the table
// cleared whenever they happen afterwards.
//
// A failure never throws and never stops the run. The failure listener hears
// of it once; the sealed entries wait, in order, and go to the store with
// the next call (or retry) once it works again, and the resume listener says
// how many were written late. Only a run whose stored head has moved away
// from under it (a fork) or that vanished is given up. A run's entries that
// are still waiting when the program closes are counted in a note beside the
// archive, which the next start records as the run's gap.
//
// While a run may still be written to, the recorder holds its lock (see
// archive_locks.h): another program sees the run as alive, not as crashed.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_locks.h"
#include "archive/archive_store.h"
#include "archive/archive_types.h"
#include "link/clock.h"

namespace librato {
class ResultsTable;
}

namespace librato::archive {

class RunRecorder {
 public:
  using FailureListener = std::function<void(const Status& failure)>;
  using ResumeListener = std::function<void(std::int64_t lateEntries)>;

  // `store` may be null (the archive could not be opened): every run then
  // fails at begin with `unavailable`. `program` names the owner in the
  // run locks; `clock` gives the moments (the system's when null).
  explicit RunRecorder(ArchiveStore* store, Status unavailable = {},
                       std::string program = "librato", Clock* clock = nullptr);
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Heard once per spell of failures of a run (at begin when the archive is
  // unavailable).
  void setFailureListener(FailureListener listener) { listener_ = std::move(listener); }
  void setResumeListener(ResumeListener listener) { resumed_ = std::move(listener); }

  // A new run; the results table is empty at this point.
  Status begin(const RunStart& start);
  // The reading that row `r.row` was written from; the row's nine cells are
  // taken from the table. A balance that differs from the one recorded last
  // (or that now says more of itself, `said`) is recorded with it.
  Status reading(ReadingRecord r, const BalanceInfo& balance, const ResultsTable& table,
                 const std::vector<std::pair<std::string, std::string>>& said = {});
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
  // An annex to the current run (see IsAnnex): its name and text pairs, and
  // for an export the file.
  Status annex(EntryKind kind, std::vector<std::pair<std::string, std::string>> pairs, DateTime at,
               std::string path = {}, std::string sha256 = {});

  // Continues a stored run whose lock the caller has taken (a run restored
  // after a crash): later events go to it.
  Status attach(RunId id, FileLock lock);

  // Writes whatever waits; ok when nothing waits any more.
  Status retry();
  // Entries sealed but not yet stored, over every run.
  std::size_t waiting() const;
  // The program closes: a last attempt; what still waits is counted in a
  // note for the next start, and the locks are let go.
  void close();

  // A run has begun (or been attached) and is being recorded, stored or
  // waiting: its events go to it.
  bool recording() const { return started_ && !current_.givenUp; }
  // The current run as stored; none before begin, or while its start waits.
  std::optional<RunId> current() const;
  const std::string& uuid() const { return current_.uuid; }
  // The current run's last sealed entry (stored or waiting): what a
  // protocol built now rests on. Number 0 and the header's hash before any.
  std::int64_t sealedSeq() const { return current_.sealedSeq; }
  const Hash& sealedHash() const { return current_.sealedHash; }
  // Why the current run's recording stopped or waits; none while all is
  // stored.
  const std::optional<Status>& failure() const { return current_.failure; }

 private:
  // One run being written: its lock, where its chain is stored up to and
  // where it is sealed up to, and what waits.
  struct Slot {
    FileLock lock;
    std::optional<RunId> id;
    std::string uuid;
    std::optional<RunHeader> unstoredHeader;  // its start still waits
    Hash headerHash{};
    std::int64_t storedSeq = 0;
    Hash storedHash{};
    std::int64_t sealedSeq = 0;
    Hash sealedHash{};
    std::vector<Entry> waiting;
    bool ended = false;
    std::int64_t endSeq = 0;  // the End entry's number once sealed
    bool givenUp = false;
    std::optional<Status> failure;
    bool told = false;  // the failure listener heard of this spell
  };

  Status record(std::vector<Entry> entries);
  // Stores what waits of one run; `fresh` of its entries were sealed in
  // this call (the others are late).
  Status flush(Slot& slot, std::size_t fresh);
  Status flushBehind();
  void letGo(Slot& slot);
  Entry at(EntryKind kind, DateTime t);

  ArchiveStore* store_;
  Status unavailable_;
  std::string program_;
  Clock* clock_;
  FailureListener listener_;
  ResumeListener resumed_;
  Slot current_;
  bool started_ = false;
  // Earlier runs whose entries still wait.
  std::vector<Slot> behind_;
  BalanceInfo balance_;
  std::vector<std::pair<std::string, std::string>> said_;
  Spans spans_;
  // The table's rows as recorded (row r at [r - 1]).
  std::vector<std::array<std::string, 9>> shadow_;
};

// Entries added to a stored run that has ended (its events, annexes) after
// its head as it stands: numbered, chained and committed, and sealed again
// over the head when another program added to the run meanwhile. A run
// without an end is refused (NotFound or Conflict): only its owner writes it.
// `lastSeq`, when given, gets the number the last of them was written with.
Status AppendToEndedRun(ArchiveStore& store, RunId run, std::vector<Entry> entries,
                        std::int64_t* lastSeq = nullptr);

// A run without an end whose owner is gone, its lock now held by the caller.
struct UnfinishedRun {
  RunSummary summary;
  FileLock lock;
  // What the run's last owner noted when its entries could not be stored
  // (empty after a crash).
  Locks::Note note;
};
// The runs without an end whose owners are gone (their locks are free),
// oldest first; runs whose owners are alive are left alone.
Status FindUnfinished(ArchiveStore& store, std::vector<UnfinishedRun>& runs,
                      const std::string& program = "librato");
// Records the end of such a run: the entries its owner noted as lost (a
// gap) and the end it noted, else "interrupted" at the time of the run's
// last stored entry, with the moment of marking `now` beside it.
Status MarkInterrupted(ArchiveStore& store, const UnfinishedRun& run, const Moment& now);

}  // namespace librato::archive
