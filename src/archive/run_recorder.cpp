#include "archive/run_recorder.h"

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/archive_time.h"
#include "results/results_table.h"

namespace librato::archive {

namespace {

Entry At(EntryKind kind, DateTime at) {
  Entry e;
  e.kind = kind;
  e.at = at;
  e.atIso = IsoLocalTime(at);
  return e;
}

// Seals entries after the head: numbers them and chains their hashes.
void Seal(std::vector<Entry>& entries, std::int64_t& seq, Hash& hash) {
  for (Entry& e : entries) {
    e.seq = ++seq;
    e.hash = EntryHash(hash, e);
    hash = e.hash;
  }
}

Status AppendSealed(ArchiveStore& store, RunId run, std::vector<Entry>& entries, std::int64_t& seq,
                    Hash& hash) {
  std::int64_t s = seq;
  Hash h = hash;
  Seal(entries, s, h);
  Status st = store.append(run, entries);
  if (st.ok()) {
    seq = s;
    hash = h;
  }
  return st;
}

}  // namespace

RunRecorder::RunRecorder(ArchiveStore* store, Status unavailable)
    : store_(store), unavailable_(std::move(unavailable)) {
  if (!store_ && unavailable_.ok())
    unavailable_ = Status::Error(Status::Code::CannotOpen, "no archive");
}

Status RunRecorder::fail(Status st) {
  if (!failure_) {
    failure_ = st;
    if (listener_) listener_(st);
  }
  return st;
}

Status RunRecorder::begin(const RunStart& start) {
  run_.reset();
  failure_.reset();
  headSeq_ = 0;
  balance_ = {};
  spans_ = {};
  shadow_.clear();
  if (!store_) return fail(unavailable_);

  RunHeader h;
  h.programVersion = start.programVersion;
  h.started = start.started;
  h.startedIso = IsoLocalTime(start.started);
  h.inputs = InputsOf(start.params);
  h.inputs.insert(h.inputs.end(), start.extraInputs.begin(), start.extraInputs.end());
  h.params = start.params;
  h.weightNumbers = start.weightNumbers;
  h.plan = start.plan;
  const Hash hh = HeaderHash(h);
  RunId id = 0;
  Status st = store_->createRun(h, hh, id);
  if (!st.ok()) return fail(st);
  run_ = id;
  headHash_ = hh;
  return st;
}

Status RunRecorder::record(std::vector<Entry> entries) {
  if (failure_) return *failure_;
  if (!store_ || !run_)
    return fail(store_ ? Status::Error(Status::Code::NotFound, "no run begun") : unavailable_);
  Status st = AppendSealed(*store_, *run_, entries, headSeq_, headHash_);
  if (!st.ok()) return fail(st);
  return st;
}

Status RunRecorder::reading(ReadingRecord r, const BalanceInfo& balance,
                            const ResultsTable& table) {
  if (failure_) return *failure_;
  std::vector<Entry> entries;
  if (!(balance == balance_)) {
    Entry b = At(EntryKind::Balance, r.handover);
    b.balance = balance;
    entries.push_back(std::move(b));
  }
  if (r.row >= 1 && r.row < table.rowCount())
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      r.cells[static_cast<std::size_t>(c)] = table.cell(c, r.row);
  Entry e = At(EntryKind::Reading, r.handover);
  e.reading = r;
  entries.push_back(std::move(e));
  Status st = record(std::move(entries));
  if (st.ok()) {
    balance_ = balance;
    if (r.row >= 1) {
      if (shadow_.size() < static_cast<std::size_t>(r.row))
        shadow_.resize(static_cast<std::size_t>(r.row));
      shadow_[static_cast<std::size_t>(r.row) - 1] = r.cells;
    }
  }
  return st;
}

Status RunRecorder::computation(ComputationRecord c, DateTime at, const ResultsTable& table) {
  if (failure_) return *failure_;
  // Only the computations write between two readings: whatever differs from
  // the recorded rows is what they changed.
  c.changed.clear();
  const int rows = table.rowCount();
  for (int r = 1; r < rows; ++r) {
    const std::size_t i = static_cast<std::size_t>(r) - 1;
    for (int col = 0; col < ResultsTable::kColumns; ++col) {
      const std::string& now = table.cell(col, r);
      const bool known = i < shadow_.size();
      if (known ? now != shadow_[i][static_cast<std::size_t>(col)] : !now.empty())
        c.changed.push_back({col, r, now});
    }
  }
  Entry e = At(EntryKind::Computation, at);
  e.computation = c;
  Status st = record({std::move(e)});
  if (st.ok()) {
    for (const CellText& t : c.changed) {
      if (shadow_.size() < static_cast<std::size_t>(t.row))
        shadow_.resize(static_cast<std::size_t>(t.row));
      shadow_[static_cast<std::size_t>(t.row) - 1][static_cast<std::size_t>(t.col)] = t.text;
    }
  }
  return st;
}

Status RunRecorder::spans(const Spans& s, DateTime at) {
  if (failure_) return *failure_;
  if (s == spans_) return Status::Ok();
  Entry e = At(EntryKind::Spans, at);
  e.spans = s;
  Status st = record({std::move(e)});
  if (st.ok()) spans_ = s;
  return st;
}

Status RunRecorder::end(Outcome outcome, DateTime at) {
  Entry e = At(EntryKind::End, at);
  e.outcome = outcome;
  return record({std::move(e)});
}

Status RunRecorder::protocolSaved(const std::string& path, DateTime at,
                                  std::vector<std::pair<std::string, std::string>> builtFrom) {
  Entry e = At(EntryKind::ProtocolSaved, at);
  e.path = path;
  e.inputs = std::move(builtFrom);
  std::string error;
  if (!Sha256OfFile(path, e.sha256, error)) e.sha256.clear();
  return record({std::move(e)});
}

Status RunRecorder::printed(DateTime at) { return record({At(EntryKind::Printed, at)}); }

Status RunRecorder::tableCleared(DateTime at) { return record({At(EntryKind::TableCleared, at)}); }

Status RunRecorder::attach(RunId id) {
  run_.reset();
  failure_.reset();
  shadow_.clear();
  if (!store_) return fail(unavailable_);
  std::int64_t seq = 0;
  Hash hash{};
  Status st = store_->head(id, seq, hash);
  if (!st.ok()) return fail(st);
  run_ = id;
  headSeq_ = seq;
  headHash_ = hash;
  return st;
}

Status FindUnfinished(ArchiveStore& store, std::optional<RunSummary>& run) {
  run.reset();
  std::optional<RunId> last;
  Status st = store.lastRun(last);
  if (!st.ok() || !last) return st;
  StoredRun r;
  st = store.loadRun(*last, r);
  if (!st.ok()) return st;
  if (r.summary.outcome == Outcome::Open) run = r.summary;
  return st;
}

Status MarkInterrupted(ArchiveStore& store, RunId id, DateTime at) {
  std::int64_t seq = 0;
  Hash hash{};
  Status st = store.head(id, seq, hash);
  if (!st.ok()) return st;
  Entry e = At(EntryKind::End, at);
  e.outcome = Outcome::Interrupted;
  std::vector<Entry> entries{std::move(e)};
  return AppendSealed(store, id, entries, seq, hash);
}

}  // namespace librato::archive
