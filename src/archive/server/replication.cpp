#include "archive/server/replication.h"

#include <algorithm>

#include "archive/archive_time.h"
#include "link/clock.h"

namespace librato::archive {

namespace {

// Entries per call: a run's usual length in one, a long one in a few.
constexpr std::size_t kPiece = 200;
constexpr int kRunsPerLook = 64;

class RunSender {
 public:
  RunSender(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server, SyncReport& report,
            const SyncProgress& progress)
      : local_(local), notes_(notes), server_(server), report_(report), progress_(progress) {}

  Status send(const ReplicaRun& run) {
    StoredRun stored;
    Status st = local_.loadRun(run.id, stored);
    if (!st.ok()) return st;
    const std::string& uuid = stored.summary.uuid;
    std::int64_t held = run.heldSeq;
    bool askedAgain = false;
    for (;;) {
      if (held < 0) {
        ServerAnswer a;
        if (!(st = server_.sendHeader(stored, a)).ok()) return st;
        if (a.kind != ServerAnswer::Kind::Held) return refuse(run, stored, a.detail);
        held = 0;
        ++report_.items;
        if (progress_) progress_(run, 0, 0);
        if (!(st = notes_.noteHeld(run.id, 0, stored.headerHash, NoteTimeNow())).ok()) return st;
      }
      // The entries after what the server holds, as the local copy has
      // them at this moment.
      const auto first =
          std::lower_bound(stored.entries.begin(), stored.entries.end(), held + 1,
                           [](const Entry& e, std::int64_t seq) { return e.seq < seq; });
      if (first == stored.entries.end()) return Status::Ok();
      if (first->seq != held + 1)
        return refuse(run, stored,
                      "the local archive lacks entry " + std::to_string(held + 1) + " of run " +
                          uuid + " (it holds entry " + std::to_string(first->seq) + " next)");
      std::vector<const Entry*> piece;
      for (auto it = first; it != stored.entries.end() && piece.size() < kPiece; ++it)
        piece.push_back(&*it);
      ServerAnswer a;
      if (!(st = server_.sendEntries(uuid, piece, a)).ok()) return st;
      switch (a.kind) {
        case ServerAnswer::Kind::Held: {
          const Entry& last = *piece.back();
          report_.items += static_cast<std::int64_t>(piece.size());
          if (progress_) progress_(run, piece.front()->seq, last.seq);
          if (!(st = notes_.noteHeld(run.id, last.seq, last.hash, NoteTimeNow())).ok()) return st;
          held = last.seq;
          askedAgain = false;
          break;
        }
        case ServerAnswer::Kind::Behind:
        case ServerAnswer::Kind::Missing: {
          // The server holds less than was noted (a server put back from a
          // backup, a note about another one): from what it holds, once.
          if (askedAgain) return refuse(run, stored, a.detail);
          askedAgain = true;
          ServerAnswer now;
          if (!(st = server_.held(uuid, now)).ok()) return st;
          held = now.kind == ServerAnswer::Kind::Missing ? -1 : now.heldSeq;
          break;
        }
        case ServerAnswer::Kind::Refused:
        case ServerAnswer::Kind::Foreign:
          return refuse(run, stored, a.detail);
      }
    }
  }

 private:
  Status refuse(const ReplicaRun& run, const StoredRun& stored, const std::string& why) {
    ReplicaRefusal r;
    r.id = run.id;
    r.uuid = stored.summary.uuid;
    r.protocolNumber = stored.summary.protocolNumber;
    r.started = stored.summary.started;
    r.reason = why;
    r.noted = NoteTimeNow();
    Status st = notes_.noteRefused(run.id, why, r.noted);
    report_.refused.push_back(std::move(r));
    return st;
  }

  ArchiveStore& local_;
  ReplicaNotes& notes_;
  ServerStore& server_;
  SyncReport& report_;
  const SyncProgress& progress_;
};

}  // namespace

std::string NoteTimeNow() {
  Moment utc;
  utc.utcMs = RealClock().moment().utcMs;
  return IsoOf(utc);
}

Status ReconcileNotes(ReplicaNotes& notes, ServerStore& server, std::int64_t& corrected) {
  corrected = 0;
  Status st = notes.noteServer(server.serverId());
  if (!st.ok()) return st;
  constexpr int kAtOnce = 1000;
  RunId after = 0;
  for (;;) {
    std::vector<ReplicaRun> runs;
    if (!(st = notes.heldRuns(after, kAtOnce, runs)).ok()) return st;
    if (runs.empty()) return Status::Ok();
    std::vector<std::string> uuids;
    for (const ReplicaRun& r : runs) uuids.push_back(r.uuid);
    std::vector<ServerAnswer> held;
    if (!(st = server.held(uuids, held)).ok()) return st;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const ReplicaRun& r = runs[i];
      after = r.id;
      if (held[i].kind == ServerAnswer::Kind::Missing) {
        st = notes.forget(r.id);
      } else if (held[i].heldSeq < r.heldSeq) {
        st = notes.noteHeld(r.id, held[i].heldSeq, held[i].heldHash, NoteTimeNow());
      } else {
        continue;
      }
      if (!st.ok()) return st;
      ++corrected;
    }
  }
}

Status SyncArchive(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server,
                   SyncReport& report, const std::function<bool()>& stop,
                   const SyncProgress& progress) {
  Status st = notes.noteServer(server.serverId());
  if (!st.ok()) return st;
  RunSender sender(local, notes, server, report, progress);
  RunId after = 0;
  for (;;) {
    if (stop && stop()) return Status::Ok();
    std::vector<ReplicaRun> runs;
    if (!(st = notes.pendingRuns(after, kRunsPerLook, runs)).ok()) return st;
    if (runs.empty()) return Status::Ok();
    for (const ReplicaRun& run : runs) {
      if (stop && stop()) return Status::Ok();
      after = run.id;
      if (!(st = sender.send(run)).ok()) return st;
      ++report.runs;
    }
  }
}

}  // namespace librato::archive
