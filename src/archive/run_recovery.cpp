// A run's afterlife: events added once it has ended, and the runs whose
// programs are gone, found and given their end.
#include <cstdlib>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/archive_time.h"
#include "archive/run_recorder.h"

namespace librato::archive {

Status AppendToEndedRun(ArchiveStore& store, RunId run, std::vector<Entry> entries,
                        std::int64_t* lastSeq) {
  // Another program may add to the run between reading its head and the
  // commit: then the head is read again.
  Status st;
  for (int attempt = 0; attempt < 5; ++attempt) {
    StoredRun r;
    st = store.loadRun(run, r);
    if (!st.ok()) return st;
    if (r.summary.outcome == Outcome::Open)
      return Status::Error(Status::Code::Conflict,
                           "run " + std::to_string(run) +
                               " has not ended: only the program that records it writes to it");
    std::int64_t seq = r.headSeq;
    Hash hash = r.headHash;
    SealAfter(entries, seq, hash);
    st = store.append(run, r.headSeq, r.headHash, entries);
    if (st.ok() && lastSeq) *lastSeq = seq;
    if (st.code != Status::Code::Conflict) return st;
  }
  return st;
}

Status FindUnfinished(ArchiveStore& store, std::vector<UnfinishedRun>& runs,
                      const std::string& program) {
  runs.clear();
  std::vector<RunSummary> open;
  Status st = store.openRuns(open);
  if (!st.ok()) return st;
  const LockOwner me = Locks::Me(program);
  for (RunSummary& s : open) {
    // Runs from before identities have no lock: their owners are long gone.
    const Locks::Note note =
        s.uuid.empty() ? Locks::Note{} : Locks::RunNote(store.location(), s.uuid);
    std::optional<FileLock> lock;
    if (!s.uuid.empty()) {
      lock = Locks::TryRun(store.location(), s.uuid, me);
      if (!lock) continue;  // its owner is alive (or the lock cannot be had)
    }
    // Its owner may have ended it between the list and the lock.
    StoredRun now;
    st = store.loadRun(s.id, now);
    if (!st.ok()) return st;
    if (now.summary.outcome != Outcome::Open) continue;
    UnfinishedRun u;
    u.summary = now.summary;
    if (lock) u.lock = std::move(*lock);
    u.note = note;
    runs.push_back(std::move(u));
  }
  return Status::Ok();
}

Status MarkInterrupted(ArchiveStore& store, const UnfinishedRun& run, const Moment& now) {
  StoredRun r;
  Status st = store.loadRun(run.summary.id, r);
  if (!st.ok()) return st;
  // The run's time ends where its record does.
  DateTime last = r.header.started;
  std::string lastIso = r.header.startedIso;
  if (!r.entries.empty()) {
    last = r.entries.back().at;
    lastIso = r.entries.back().atIso;
  }
  const Locks::Note& note = run.note;
  std::vector<Entry> entries;
  const std::string marked = IsoOf(now);
  if (auto lost = note.find("lost"); lost != note.end()) {
    Entry gap;
    gap.kind = EntryKind::Gap;
    gap.at = now.local;
    gap.atIso = marked;
    gap.count = std::atoll(lost->second.c_str());
    auto reason = note.find("reason");
    gap.note = reason != note.end() ? reason->second : std::string();
    entries.push_back(std::move(gap));
  }
  Entry e;
  e.kind = EntryKind::End;
  e.outcome = Outcome::Interrupted;
  e.at = last;
  e.atIso = lastIso;
  e.marked = marked;
  // The end its program saw, when it could only note it: the run ended
  // then, it did not crash.
  if (auto o = note.find("outcome"); o != note.end()) {
    double day = 0;
    auto d = note.find("day");
    auto iso = note.find("at");
    if (std::optional<Outcome> known = OutcomeOfWord(o->second);
        known && d != note.end() && iso != note.end() && ReadExact(d->second, day)) {
      e.outcome = *known;
      e.at = day;
      e.atIso = iso->second;
    }
  }
  entries.push_back(std::move(e));
  std::int64_t seq = r.headSeq;
  Hash hash = r.headHash;
  SealAfter(entries, seq, hash);
  return store.append(r.id, r.headSeq, r.headHash, entries);
}

}  // namespace librato::archive
