/*
 * Copies runs from the local archive to the laboratory's server and checks that the server still
 * holds what it confirmed. SyncArchive pages through the runs the notes hold as pending. For each
 * one, RunSender sends the header when the server holds nothing, then the entries after the held
 * sequence in pieces, writing noteHeld after every piece the server confirms so that a later pass
 * starts there. ReconcileNotes pages through the runs the notes hold as sent, fetches the server's
 * copies, and judges any that differ from the note with JudgeCopy, updating the notes and
 * collecting refusals. Both start with CheckServerIdentity, so that notes about one server are
 * never applied to another.
 */
#include "archive/server/replication.h"

#include <algorithm>
#include <map>

#include "archive/archive_time.h"
#include "link/clock.h"

namespace librato::archive {

namespace {

// Entries per call: a run's usual length in one, a long one in a few.
constexpr std::size_t kPiece = 200;
// The number of pending runs SyncArchive asks the notes for at a time.
constexpr int kRunsPerLook = 64;

// Copies the run's identity from the local copy and stamps the moment of the refusal in UTC.
ReplicaRefusal RefusalOf(const StoredRun& stored, ReplicaRefusal::Kind kind,
                         const std::string& why) {
  ReplicaRefusal r;
  r.kind = kind;
  r.id = stored.id;
  r.uuid = stored.summary.uuid;
  r.protocolNumber = stored.summary.protocolNumber;
  r.started = stored.summary.started;
  r.reason = why;
  r.noted = NoteTimeNow();
  return r;
}

class RunSender {
 public:
  // Holds only references. report_ accumulates over every run of one SyncArchive pass.
  RunSender(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server, SyncReport& report,
            const SyncProgress& progress)
      : local_(local), notes_(notes), server_(server), report_(report), progress_(progress) {}

  // A failure of the server's (`ofServer`) ends only this run's turn, unless
  // the connection is lost; one of the local archive ends the pass.
  Status send(const ReplicaRun& run, bool& ofServer) {
    // A held value below 0 means the server holds nothing of the run, so its header goes first. 0
    // means the header alone, which matches HashAt's use of entry 0.
    ofServer = false;
    StoredRun stored;
    Status st = local_.loadRun(run.id, stored);
    if (!st.ok()) return st;
    const std::string& uuid = stored.summary.uuid;
    std::int64_t held = run.heldSeq;
    bool askedAgain = false;
    // Wraps a failure that came from the server, so that SyncArchive can skip just this run
    // instead of ending the pass.
    auto server = [&](Status s) {
      ofServer = true;
      return s;
    };
    for (;;) {
      if (held < 0) {
        ServerAnswer a;
        if (!(st = server_.sendHeader(stored, a)).ok()) return server(st);
        if (a.kind != ServerAnswer::Kind::Held) return refuse(run, stored, a);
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
      // lower_bound relies on the entries being in sequence order. Example: with held 3 and
      // entries 1 to 5, first points at entry 4; with held 5 it is the end, and the run is done.
      if (first == stored.entries.end()) return Status::Ok();
      // Example: held 3 while the next local entry is 6 means entries 4 and 5 are missing locally,
      // so the run is refused and nothing is sent.
      if (first->seq != held + 1) {
        ServerAnswer a;
        a.kind = ServerAnswer::Kind::Refused;
        a.detail = "the local archive lacks entry " + std::to_string(held + 1) + " of run " + uuid +
                   " (it holds entry " + std::to_string(first->seq) + " next)";
        return refuse(run, stored, a);
      }
      std::vector<const Entry*> piece;
      // The pointers point into stored, which outlives the call.
      for (auto it = first; it != stored.entries.end() && piece.size() < kPiece; ++it)
        piece.push_back(&*it);
      ServerAnswer a;
      if (!(st = server_.sendEntries(uuid, piece, a)).ok()) return server(st);
      switch (a.kind) {
        case ServerAnswer::Kind::Held: {
          // The note is written before the next piece, so an interrupted pass resumes after the
          // last entry the server confirmed. The loop then continues from last.seq + 1.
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
          if (askedAgain) return refuse(run, stored, a);
          // askedAgain is cleared by each confirmed piece, so the server is asked at most once
          // between two confirmations. A Missing answer sets held to -1, which sends the header
          // again.
          askedAgain = true;
          ServerAnswer now;
          if (!(st = server_.held(uuid, now)).ok()) return server(st);
          held = now.kind == ServerAnswer::Kind::Missing ? -1 : now.heldSeq;
          break;
        }
        case ServerAnswer::Kind::Refused:
        case ServerAnswer::Kind::Foreign:
          return refuse(run, stored, a);
      }
    }
  }

 private:
  // Returns only the status of writing the note, normally Ok. So send succeeds, and SyncArchive
  // counts a refused run in report.runs as well as in report.refused.
  Status refuse(const ReplicaRun& run, const StoredRun& stored, const ServerAnswer& a) {
    ReplicaRefusal r =
        RefusalOf(stored,
                  a.kind == ServerAnswer::Kind::Foreign ? ReplicaRefusal::Kind::Foreign
                                                        : ReplicaRefusal::Kind::Refused,
                  a.detail);
    r.id = run.id;
    Status st = notes_.noteRefused(run.id, r.reason, r.noted);
    report_.refused.push_back(std::move(r));
    return st;
  }

  ArchiveStore& local_;
  ReplicaNotes& notes_;
  ServerStore& server_;
  SyncReport& report_;
  const SyncProgress& progress_;
};

// The hash of entry `seq` of the run as the file holds it (0: the header's);
// none when the file does not hold it.
std::optional<Hash> HashAt(const StoredRun& run, std::int64_t seq) {
  // The binary search assumes the entries are in sequence order. Example: with entries 1, 2 and 4,
  // HashAt(run, 3) gives none.
  if (seq == 0) return run.headerHash;
  const auto it = std::lower_bound(run.entries.begin(), run.entries.end(), seq,
                                   [](const Entry& e, std::int64_t s) { return e.seq < s; });
  if (it == run.entries.end() || it->seq != seq) return std::nullopt;
  return it->hash;
}

// A run's end as far as its entries up to `seq` say: the outcome's word
// ("" while open) and moment.
std::pair<std::string, std::string> EndAt(const StoredRun& run, std::int64_t seq) {
  std::pair<std::string, std::string> end;
  // The last End entry at or before seq wins, and the loop stops at the first entry beyond it.
  // Example: with an End at entry 7, EndAt(run, 6) gives ("", ""), which means open.
  for (const Entry& e : run.entries) {
    if (e.seq > seq) break;
    if (e.kind == EntryKind::End) end = {OutcomeWord(e.outcome), e.atIso};
  }
  return end;
}

std::string Seq(std::int64_t s) { return std::to_string(s); }

// The cheap look, from the notes and the file's list line alone: the server
// holds the run whole, as it confirmed it.
bool PlainlySame(const ReplicaRun& r, const ServerCopy& c, const std::string& role) {
  // Decided from the notes and the server's list line alone, without loading the local run. Any
  // field that disagrees sends the run through JudgeCopy.
  return c.present && c.writer == role && r.heldSeq == r.headSeq && r.heldHash == r.headHash &&
         c.headerHash == r.headerHash && c.headSeq == r.heldSeq && c.headHash == r.heldHash &&
         c.outcome == r.outcome && c.ended == r.ended;
}

// Same, NotSent and Differs all fall to Refused here. ReconcileNotes only reaches this for the
// kinds it does not handle itself.
ReplicaRefusal::Kind KindOfVerdict(CopyVerdict::Kind k) {
  switch (k) {
    case CopyVerdict::Kind::Lost:
      return ReplicaRefusal::Kind::Lost;
    case CopyVerdict::Kind::Altered:
      return ReplicaRefusal::Kind::Altered;
    case CopyVerdict::Kind::Foreign:
      return ReplicaRefusal::Kind::Foreign;
    case CopyVerdict::Kind::LocalChanged:
      return ReplicaRefusal::Kind::LocalChanged;
    default:
      return ReplicaRefusal::Kind::Refused;
  }
}

}  // namespace

std::string NoteTimeNow() {
  Moment utc;
  // Only utcMs is set before IsoOf formats it.
  utc.utcMs = RealClock().moment().utcMs;
  return IsoOf(utc);
}

const char* VerdictWord(CopyVerdict::Kind k) {
  switch (k) {
    case CopyVerdict::Kind::Same:
      return "as recorded";
    case CopyVerdict::Kind::NotSent:
      return "not on the server";
    case CopyVerdict::Kind::Lost:
      return "lost on the server";
    case CopyVerdict::Kind::Altered:
      return "altered on the server";
    case CopyVerdict::Kind::Foreign:
      return "held by another role";
    case CopyVerdict::Kind::LocalChanged:
      return "changed in the file";
    case CopyVerdict::Kind::Differs:
      return "differs";
  }
  // Reached only for a value outside the enumerators.
  return "differs";
}

// The checks run in order, and the first that matches decides. A note whose seq is below 0 counts
// as no note at all. Example with a note at entry 10: if the server's head is 8 and its hash
// equals local entry 8, the verdict is Lost; if the hash differs, Altered. With the server at 12
// and the local file only up to 11, the verdict is Altered.
CopyVerdict JudgeCopy(const StoredRun& local, const std::optional<NotedHeld>& noted,
                      const ServerCopy& c, const std::string& role) {
  const std::string& uuid = local.summary.uuid;
  auto verdict = [](CopyVerdict::Kind k, std::string d) { return CopyVerdict{k, std::move(d)}; };
  // The file still holds what the server confirmed: the chain up to the
  // noted entry is the one the server took.
  const bool noteHeld = noted && noted->seq >= 0;
  // HashAt gives none when the file no longer holds the noted entry, and none never equals a hash,
  // so a shortened file counts as not intact.
  const bool intact = !noteHeld || HashAt(local, noted->seq) == noted->hash;
  const std::string changed = noteHeld ? "this computer's file no longer holds run " + uuid +
                                             " as the server confirmed " + "it up to entry " +
                                             Seq(noted->seq)
                                       : "";
  if (!c.present) {
    if (!noteHeld) return verdict(CopyVerdict::Kind::NotSent, "");
    if (!intact) return verdict(CopyVerdict::Kind::LocalChanged, changed);
    return verdict(CopyVerdict::Kind::Lost, "the server no longer holds run " + uuid +
                                                ", which it confirmed up to entry " +
                                                Seq(noted->seq));
  }
  // An empty role skips the writer check.
  if (!role.empty() && c.writer != role)
    return verdict(CopyVerdict::Kind::Foreign, "role " + c.writer + " (" + c.workstation +
                                                   ") holds run " + uuid + " on the server, not " +
                                                   role);
  // A different header is blamed on the server only when the local file still holds what was
  // confirmed; otherwise on the file.
  if (c.headerHash != local.headerHash)
    return intact ? verdict(CopyVerdict::Kind::Altered,
                            "the server holds run " + uuid + " with another header")
                  : verdict(CopyVerdict::Kind::LocalChanged, changed);
  const std::int64_t m = c.headSeq;
  const std::optional<Hash> mine = HashAt(local, m);
  // The server holds fewer entries than it confirmed. If its head still matches the file, the
  // entries after it were lost; otherwise that head's content changed.
  if (noteHeld && m < noted->seq) {
    if (intact && mine == c.headHash)
      return verdict(CopyVerdict::Kind::Lost, "the server holds run " + uuid + " up to entry " +
                                                  Seq(m) + ", though it confirmed it up to entry " +
                                                  Seq(noted->seq));
    return intact ? verdict(CopyVerdict::Kind::Altered,
                            "the server holds entry " + Seq(m) + " of run " + uuid +
                                " with another content than it confirmed")
                  : verdict(CopyVerdict::Kind::LocalChanged, changed);
  }
  if (!intact) return verdict(CopyVerdict::Kind::LocalChanged, changed);
  if (m > local.headSeq)
    return verdict(
        noteHeld && m <= noted->seq ? CopyVerdict::Kind::LocalChanged : CopyVerdict::Kind::Altered,
        "the server holds run " + uuid + " up to entry " + Seq(m) +
            ", this computer's file only up to entry " + Seq(local.headSeq));
  // The server's head differs from the local entry with the same number. This counts as Altered
  // only when the note shows the server had confirmed that entry; otherwise it is Differs.
  if (mine != c.headHash) {
    const bool confirmed = noteHeld && m <= noted->seq;
    return verdict(
        confirmed ? CopyVerdict::Kind::Altered : CopyVerdict::Kind::Differs,
        "the server holds entry " + Seq(m) + " of run " + uuid + " with another content");
  }
  // The list line the server shows, against what the entries it holds say.
  const auto [outcome, ended] = EndAt(local, m);
  // Example: the entries up to m include an End, but the server's list still shows the run as
  // open, so the verdict is Altered.
  if (c.outcome != outcome || c.ended != ended)
    return verdict(CopyVerdict::Kind::Altered,
                   "the server's list shows run " + uuid + " as " +
                       (c.outcome.empty() ? std::string("open") : c.outcome) +
                       (c.ended.empty() ? "" : " at " + c.ended) + ", its entries as " +
                       (outcome.empty() ? std::string("open") : outcome) +
                       (ended.empty() ? "" : " at " + ended));
  return verdict(CopyVerdict::Kind::Same, "");
}

Status CheckServerIdentity(ReplicaNotes& notes, ServerStore& server, bool takeNew) {
  std::string known;
  Status st = notes.notedServer(known);
  if (!st.ok()) return st;
  // An empty note, on a first sync, differs from any server id and is then recorded. takeNew
  // replaces a different recorded id.
  if (known == server.serverId()) return Status::Ok();
  if (!known.empty() && !takeNew)
    return Status::Error(
        Status::Code::Conflict,
        "the server (" + server.location() + ") holds the laboratory archive " + server.serverId() +
            ", but this computer's archive sends its runs to archive " + known +
            ": nothing is sent to it (if the laboratory moved its archive to this server, "
            "`librato-archive sync --new-server` takes it)");
  return notes.noteServer(server.serverId());
}

Status ReconcileNotes(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server,
                      std::vector<ReplicaRefusal>& found) {
  found.clear();
  Status st = CheckServerIdentity(notes, server);
  if (!st.ok()) return st;
  // Runs are paged by id through after, 1000 at a time. copies[i] is taken to answer uuids[i].
  constexpr int kAtOnce = 1000;
  RunId after = 0;
  for (;;) {
    std::vector<ReplicaRun> runs;
    if (!(st = notes.heldRuns(after, kAtOnce, runs)).ok()) return st;
    if (runs.empty()) return Status::Ok();
    std::vector<std::string> uuids;
    for (const ReplicaRun& r : runs) uuids.push_back(r.uuid);
    std::vector<ServerCopy> copies;
    if (!(st = server.copies(uuids, copies)).ok()) return st;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const ReplicaRun& r = runs[i];
      const ServerCopy& c = copies[i];
      // after moves past every run examined, so each page starts after the previous one.
      after = r.id;
      if (PlainlySame(r, c, server.role())) continue;
      StoredRun stored;
      if (!(st = local.loadRun(r.id, stored)).ok()) return st;
      const CopyVerdict v = JudgeCopy(stored, NotedHeld{r.heldSeq, r.heldHash}, c, server.role());
      switch (v.kind) {
        case CopyVerdict::Kind::Same:
          // Held beyond the note (a note lost after the server's commit).
          if (c.headSeq != r.heldSeq)
            st = notes.noteHeld(r.id, c.headSeq, c.headHash, NoteTimeNow());
          break;
        case CopyVerdict::Kind::NotSent:
          break;
        // The note is set back to what the server still holds, or dropped when it holds nothing,
        // so the next SyncArchive sends the rest again. The loss is still reported.
        case CopyVerdict::Kind::Lost:
          // Sent again from what the server still holds.
          st = c.present ? notes.noteHeld(r.id, c.headSeq, c.headHash, NoteTimeNow())
                         : notes.forget(r.id);
          found.push_back(RefusalOf(stored, ReplicaRefusal::Kind::Lost, v.detail));
          break;
        default: {
          // Every other verdict is noted as a refusal with its reason, and reported.
          ReplicaRefusal f = RefusalOf(stored, KindOfVerdict(v.kind), v.detail);
          st = notes.noteRefused(r.id, f.reason, f.noted);
          found.push_back(std::move(f));
          break;
        }
      }
      if (!st.ok()) return st;
    }
  }
}

Status SyncArchive(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server,
                   SyncReport& report, const std::function<bool()>& stop,
                   const SyncProgress& progress) {
  Status st = CheckServerIdentity(notes, server);
  if (!st.ok()) return st;
  RunSender sender(local, notes, server, report, progress);
  RunId after = 0;
  for (;;) {
    // The stop callback is checked before each page and each run. Stopping returns Ok with the
    // report as it stands.
    if (stop && stop()) return Status::Ok();
    std::vector<ReplicaRun> runs;
    if (!(st = notes.pendingRuns(after, kRunsPerLook, runs)).ok()) return st;
    if (runs.empty()) return Status::Ok();
    for (const ReplicaRun& run : runs) {
      if (stop && stop()) return Status::Ok();
      // after is moved before sending, so a run that is skipped is not met again in the same pass.
      after = run.id;
      bool ofServer = false;
      if (!(st = sender.send(run, ofServer)).ok()) {
        // No run waits behind another: one the server cannot take now is
        // left for the next pass, unless the server itself is gone.
        if (!ofServer || server.broken()) return st;
        report.skipped.push_back({run.id, run.uuid, st.detail});
        continue;
      }
      // This counts every run whose send succeeded, refused runs included.
      ++report.runs;
    }
  }
}

}  // namespace librato::archive
