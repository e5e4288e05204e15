/*
 * Records a run's events as a hash chain of entries, each call sealing its entries over the
 * current slot's sealed head and then trying to store everything that waits. Each run lives in a
 * Slot that tracks how far its chain is sealed and how far it is stored, plus its unsaved header,
 * its waiting entries and its lock. When a new run begins or one is attached, a slot that still
 * has something waiting moves to behind_ and is retried before every later write. reading and
 * computation keep shadow_, a copy of the table rows as recorded, so that a computation entry
 * lists only the cells it changed.
 */
#include "archive/run_recorder.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/archive_time.h"
#include "results/results_table.h"

namespace librato::archive {

namespace {

// Conflict and NotFound end a run's recording for good; any other failure leaves the entries
// waiting for the next call or retry.
bool GivesUp(const Status& st) {
  // A fork or a vanished run cannot be continued; anything else may pass.
  return st.code == Status::Code::Conflict || st.code == Status::Code::NotFound;
}

}  // namespace

RunRecorder::RunRecorder(ArchiveStore* store, Status unavailable, std::string program, Clock* clock)
    : store_(store),
      unavailable_(std::move(unavailable)),
      program_(std::move(program)),
      clock_(clock ? clock : &RealClock()) {
  // With a null store this turns an ok `unavailable` into an error, so begin and attach always
  // report a real failure.
  if (!store_ && unavailable_.ok())
    unavailable_ = Status::Error(Status::Code::CannotOpen, "no archive");
}

RunRecorder::~RunRecorder() { close(); }

Entry RunRecorder::at(EntryKind kind, DateTime t) {
  Entry e;
  e.kind = kind;
  e.at = t;
  // Recorded right after it happened: in the autumn hour, the occurrence
  // of that wall time just before now.
  e.atIso = IsoLocalTime(t, clock_->moment().utcMs);
  return e;
}

void RunRecorder::letGo(Slot& slot) {
  // An ended run whose every entry is stored needs no lock: its file goes.
  // Otherwise the file stays, free, for the next start to find.
  const bool done = slot.ended && slot.waiting.empty() && !slot.unstoredHeader;
  // done is false while entries or the header wait; the lock is then released but its file is
  // kept.
  slot.lock.release(done);
}

Status RunRecorder::flush(Slot& slot, std::size_t fresh) {
  if (slot.givenUp) return *slot.failure;
  if (!store_) return unavailable_;
  Status st;
  if (slot.unstoredHeader) {
    RunId id = 0;
    st = store_->createRun(*slot.unstoredHeader, slot.headerHash, id);
    if (st.ok()) {
      slot.id = id;
      slot.unstoredHeader.reset();
    }
  }
  const std::size_t count = slot.waiting.size();
  // With no header stored the append is skipped, and st already carries the createRun failure.
  if (st.ok() && count > 0) {
    st = store_->append(*slot.id, slot.storedSeq, slot.storedHash, slot.waiting);
    // After its end a run takes events from other programs too (an export
    // from the tools): what waits here goes after theirs.
    if (st.code == Status::Code::Conflict && slot.ended && slot.endSeq <= slot.storedSeq) {
      std::int64_t seq = 0;
      Hash hash{};
      if (store_->head(*slot.id, seq, hash).ok() && seq > slot.storedSeq) {
        slot.storedSeq = slot.sealedSeq = seq;
        slot.storedHash = slot.sealedHash = hash;
        SealAfter(slot.waiting, slot.sealedSeq, slot.sealedHash);
        st = store_->append(*slot.id, slot.storedSeq, slot.storedHash, slot.waiting);
      }
    }
    if (st.ok()) {
      slot.storedSeq = slot.waiting.back().seq;
      slot.storedHash = slot.waiting.back().hash;
      slot.waiting.clear();
    }
  }
  if (st.ok()) {
    if (slot.failure) {
      slot.failure.reset();
      slot.told = false;
      // Entries are late if they were sealed before this call; e.g. 5 waiting with fresh 2 reports
      // 3 late. A header-only recovery reports 0.
      const std::int64_t late = static_cast<std::int64_t>(count - std::min(count, fresh));
      if (resumed_) resumed_(late);
    }
    return st;
  }
  slot.failure = st;
  if (GivesUp(st)) {
    slot.givenUp = true;
    // A given-up slot drops what waits, so waiting() stops counting it and close writes no note
    // for it.
    slot.waiting.clear();
  }
  // told resets only after a success, so the listener hears once per spell of failures and not on
  // each retry.
  if (!slot.told) {
    slot.told = true;
    if (listener_) listener_(st);
  }
  return st;
}

Status RunRecorder::flushBehind() {
  Status first;
  for (auto it = behind_.begin(); it != behind_.end();) {
    Status st = flush(*it, 0);
    // Slots that were stored or given up leave behind_ and release their lock; the rest stay in
    // order, and the first failure is returned.
    if (st.ok() || it->givenUp) {
      letGo(*it);
      it = behind_.erase(it);
    } else {
      if (first.ok()) first = st;
      ++it;
    }
  }
  return first;
}

Status RunRecorder::begin(const RunStart& start) {
  // The run before keeps waiting for its entries behind this one.
  if (started_) {
    // A finished slot releases its lock here; an unfinished one keeps it while it waits in
    // behind_.
    if (!current_.waiting.empty() || current_.unstoredHeader) {
      behind_.push_back(std::move(current_));
    } else {
      letGo(current_);
    }
  }
  current_ = Slot{};
  started_ = true;
  balance_ = {};
  said_.clear();
  spans_ = {};
  shadow_.clear();
  // Failures of earlier runs are not returned here: begin reports only on the new run.
  flushBehind();
  if (!store_) {
    current_.givenUp = true;
    current_.failure = unavailable_;
    current_.told = true;
    if (listener_) listener_(unavailable_);
    return unavailable_;
  }

  RunHeader h;
  h.format = 2;
  h.uuid = start.uuid.empty() ? NewUuid() : start.uuid;
  h.workstation = start.workstation.empty() ? Locks::Me(program_).host : start.workstation;
  h.simulated = start.simulated;
  h.programVersion = start.programVersion;
  h.started = start.started;
  h.startedIso = IsoLocalTime(start.started, clock_->moment().utcMs);
  h.inputs = InputsOf(start.params);
  h.inputs.insert(h.inputs.end(), start.extraInputs.begin(), start.extraInputs.end());
  h.params = start.params;
  h.weightNumbers = start.weightNumbers;
  h.plan = start.plan;
  current_.uuid = h.uuid;
  // The header hash is the chain's start, so the first entry seals after seq 0 and this hash
  // before the header is stored.
  current_.headerHash = HeaderHash(h);
  current_.storedHash = current_.sealedHash = current_.headerHash;
  // The lock before the run is stored: nobody may see it without an owner.
  std::string why;
  // When the lock cannot be taken the slot keeps an unheld lock and the run is still recorded;
  // close then writes no note for it.
  if (std::optional<FileLock> lock =
          Locks::TryRun(store_->location(), h.uuid, Locks::Me(program_), &why))
    current_.lock = std::move(*lock);
  current_.unstoredHeader = std::move(h);
  return flush(current_, 0);
}

Status RunRecorder::record(std::vector<Entry> entries) {
  if (!started_) return Status::Error(Status::Code::NotFound, "no run begun");
  if (current_.givenUp) return *current_.failure;
  // The entries are numbered and chained after the last sealed entry, even when earlier ones still
  // wait.
  SealAfter(entries, current_.sealedSeq, current_.sealedHash);
  for (const Entry& e : entries) {
    if (e.kind == EntryKind::End && !current_.ended) {
      current_.ended = true;
      // Only the first End is kept, and its seq lets flush tell later conflicts apart.
      current_.endSeq = e.seq;
    }
  }
  const std::size_t fresh = entries.size();
  current_.waiting.insert(current_.waiting.end(), std::make_move_iterator(entries.begin()),
                          std::make_move_iterator(entries.end()));
  // Earlier runs are retried first, but only the current run's status is returned.
  flushBehind();
  return flush(current_, fresh);
}

Status RunRecorder::retry() {
  Status st = flushBehind();
  if (started_ && !current_.givenUp && (!current_.waiting.empty() || current_.unstoredHeader)) {
    Status cur = flush(current_, 0);
    // A failure of the current run outranks a failure of a run behind it.
    if (!cur.ok()) return cur;
  }
  return st;
}

std::size_t RunRecorder::waiting() const {
  std::size_t n = current_.waiting.size();
  for (const Slot& s : behind_) n += s.waiting.size();
  return n;
}

void RunRecorder::close() {
  if (store_) retry();
  const LockOwner me = Locks::Me(program_);
  auto note = [&](Slot& slot) {
    // A run whose start never reached the archive leaves nothing to note.
    if (slot.waiting.empty() || slot.unstoredHeader || !slot.lock.held()) return;
    Locks::Note f;
    f["lost"] = std::to_string(slot.waiting.size());
    f["reason"] = slot.failure ? slot.failure->detail : "the archive did not take them";
    for (const Entry& e : slot.waiting) {
      if (e.kind != EntryKind::End) continue;
      f["outcome"] = OutcomeWord(e.outcome);
      f["at"] = e.atIso;
      f["day"] = ExactText(e.at);
    }
    Locks::WriteNote(slot.lock, me, f);
  };
  for (Slot& s : behind_) {
    note(s);
    letGo(s);
  }
  behind_.clear();
  if (started_) {
    note(current_);
    letGo(current_);
  }
}

std::optional<RunId> RunRecorder::current() const { return current_.id; }

Status RunRecorder::reading(ReadingRecord r, const BalanceInfo& balance, const ResultsTable& table,
                            const std::vector<std::pair<std::string, std::string>>& said) {
  if (current_.givenUp) return *current_.failure;
  std::vector<Entry> entries;
  // A Balance entry goes first, with the reading's handover time, when the balance or its said
  // pairs differ from the ones last recorded.
  const bool newBalance = !(balance == balance_) || said != said_;
  if (newBalance) {
    Entry b = at(EntryKind::Balance, r.handover);
    b.balance = balance;
    b.inputs = said;
    entries.push_back(std::move(b));
  }
  // Rows outside 1 .. rowCount()-1 keep the cells the caller passed.
  if (r.row >= 1 && r.row < table.rowCount())
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      r.cells[static_cast<std::size_t>(c)] = table.cell(c, r.row);
  Entry e = at(EntryKind::Reading, r.handover);
  e.reading = r;
  entries.push_back(std::move(e));
  Status st = record(std::move(entries));
  if (current_.givenUp) return st;
  // Sealed is as good as recorded for what follows: the entries wait in
  // order behind a failure.
  balance_ = balance;
  said_ = said;
  // shadow_ grows to fit the row; e.g. row 3 with shadow size 1 resizes to 3 and fills index 2.
  if (r.row >= 1) {
    if (shadow_.size() < static_cast<std::size_t>(r.row))
      shadow_.resize(static_cast<std::size_t>(r.row));
    shadow_[static_cast<std::size_t>(r.row) - 1] = r.cells;
  }
  return st;
}

Status RunRecorder::computation(ComputationRecord c, DateTime t, const ResultsTable& table) {
  if (current_.givenUp) return *current_.failure;
  // Only the computations write between two readings: whatever differs from
  // the recorded rows is what they changed.
  c.changed.clear();
  const int rows = table.rowCount();
  // A row beyond shadow_ counts as changed in each non-empty cell; e.g. shadow size 2 and table
  // row 3 with cell "x" in column 4 gives {4, 3, "x"}.
  for (int r = 1; r < rows; ++r) {
    const std::size_t i = static_cast<std::size_t>(r) - 1;
    for (int col = 0; col < ResultsTable::kColumns; ++col) {
      const std::string& now = table.cell(col, r);
      const bool known = i < shadow_.size();
      if (known ? now != shadow_[i][static_cast<std::size_t>(col)] : !now.empty())
        c.changed.push_back({col, r, now});
    }
  }
  Entry e = at(EntryKind::Computation, t);
  e.computation = c;
  Status st = record({std::move(e)});
  // shadow_ is updated even when the store failed, since the entry waits in order; only a given-up
  // run leaves it as it was.
  if (current_.givenUp) return st;
  for (const CellText& x : c.changed) {
    if (shadow_.size() < static_cast<std::size_t>(x.row))
      shadow_.resize(static_cast<std::size_t>(x.row));
    shadow_[static_cast<std::size_t>(x.row) - 1][static_cast<std::size_t>(x.col)] = x.text;
  }
  return st;
}

Status RunRecorder::spans(const Spans& s, DateTime t) {
  if (current_.givenUp) return *current_.failure;
  // Equal spans write nothing and return ok.
  if (s == spans_) return Status::Ok();
  Entry e = at(EntryKind::Spans, t);
  e.spans = s;
  Status st = record({std::move(e)});
  if (!current_.givenUp) spans_ = s;
  return st;
}

Status RunRecorder::end(Outcome outcome, DateTime t) {
  Entry e = at(EntryKind::End, t);
  e.outcome = outcome;
  // record marks the slot as ended when it sees this End entry.
  return record({std::move(e)});
}

Status RunRecorder::protocolSaved(const std::string& path, DateTime t,
                                  std::vector<std::pair<std::string, std::string>> builtFrom) {
  Entry e = at(EntryKind::ProtocolSaved, t);
  e.path = path;
  e.inputs = std::move(builtFrom);
  std::string error;
  // An unreadable file still gets its entry, with an empty sha256.
  if (!Sha256OfFile(path, e.sha256, error)) e.sha256.clear();
  return record({std::move(e)});
}

Status RunRecorder::printed(DateTime t) { return record({at(EntryKind::Printed, t)}); }

Status RunRecorder::tableCleared(DateTime t) { return record({at(EntryKind::TableCleared, t)}); }

Status RunRecorder::annex(EntryKind kind, std::vector<std::pair<std::string, std::string>> pairs,
                          DateTime t, std::string path, std::string sha256) {
  // Any other kind is refused before it is sealed.
  if (!IsAnnex(kind)) return Status::Error(Status::Code::Failed, "not an annex");
  Entry e = at(kind, t);
  e.inputs = std::move(pairs);
  e.path = std::move(path);
  e.sha256 = std::move(sha256);
  return record({std::move(e)});
}

Status RunRecorder::attach(RunId id, FileLock lock) {
  if (started_) {
    if (!current_.waiting.empty() || current_.unstoredHeader)
      behind_.push_back(std::move(current_));
    else
      letGo(current_);
  }
  current_ = Slot{};
  started_ = true;
  // Only shadow_ is reset, so the first computation after attach lists every non-empty cell as
  // changed.
  shadow_.clear();
  if (!store_) {
    current_.givenUp = true;
    current_.failure = unavailable_;
    // The failure listener is not called here, unlike begin.
    return unavailable_;
  }
  StoredRun run;
  Status st = store_->loadRun(id, run);
  if (!st.ok()) {
    current_.givenUp = true;
    current_.failure = st;
    return st;
  }
  current_.lock = std::move(lock);
  current_.id = id;
  current_.uuid = run.summary.uuid;
  current_.headerHash = run.headerHash;
  // Stored and sealed both start at the stored head, so new entries chain directly onto it.
  current_.storedSeq = current_.sealedSeq = run.headSeq;
  current_.storedHash = current_.sealedHash = run.headHash;
  current_.ended = run.summary.outcome != Outcome::Open;
  // An ended run gets endSeq at its head, so a later conflict in flush rereads the head and
  // reseals instead of giving up.
  if (current_.ended) current_.endSeq = run.headSeq;  // at or before the head
  return st;
}

}  // namespace librato::archive
