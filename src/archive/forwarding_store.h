/*
 * Passes each ArchiveStore call unchanged to a wrapped store held by reference, returning its
 * status and outputs as given. A subclass overrides only the calls it treats differently and
 * reaches the wrapped store through inner(). The wrapper does not own that store, which must
 * outlive it.
 */
#pragma once
// A store that passes every call to another one: the base of wrappers that
// watch, time or refuse some calls and leave the rest alone.

#include "archive/archive_store.h"

namespace librato::archive {

class ForwardingStore : public ArchiveStore {
 public:
  // Only the reference is kept, so every call sees the wrapped store's current state.
  explicit ForwardingStore(ArchiveStore& inner) : in_(inner) {}

  std::string location() const override { return in_.location(); }
  Status createRun(const RunHeader& h, const Hash& hh, RunId& id) override {
    return in_.createRun(h, hh, id);
  }
  Status append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                const std::vector<Entry>& entries) override {
    return in_.append(run, afterSeq, afterHash, entries);
  }
  Status head(RunId run, std::int64_t& seq, Hash& hash) override {
    return in_.head(run, seq, hash);
  }
  Status beginBatch() override { return in_.beginBatch(); }
  Status endBatch() override { return in_.endBatch(); }
  Status listRuns(const RunFilter& f, const RunPage& page, std::vector<RunSummary>& out) override {
    return in_.listRuns(f, page, out);
  }
  Status countRuns(const RunFilter& f, std::int64_t& count) override {
    return in_.countRuns(f, count);
  }
  Status openRuns(std::vector<RunSummary>& out) override { return in_.openRuns(out); }
  Status lastRun(std::optional<RunId>& id) override { return in_.lastRun(id); }
  Status loadRun(RunId run, StoredRun& out) override { return in_.loadRun(run, out); }
  Status findRun(const std::string& uuid, RunId& id) override { return in_.findRun(uuid, id); }
  Status loadLedger(std::vector<LedgerRecord>& out) override { return in_.loadLedger(out); }
  Status listAnnexes(EntryKind kind, std::vector<RunAnnex>& out) override {
    return in_.listAnnexes(kind, out);
  }
  Status beginSnapshot() override { return in_.beginSnapshot(); }
  Status endSnapshot() override { return in_.endSnapshot(); }
  Status checkStorage(std::vector<std::string>& p) override { return in_.checkStorage(p); }
  Status backup(const std::string& path) override { return in_.backup(path); }
  Status checkpoint() override { return in_.checkpoint(); }
  bool keepsLedger() const override { return in_.keepsLedger(); }
  ReplicaNotes* replicaNotes() override { return in_.replicaNotes(); }

 protected:
  // Gives overriding calls the wrapped store to forward to after doing their own part.
  ArchiveStore& inner() { return in_; }

 private:
  ArchiveStore& in_;
};

}  // namespace librato::archive
