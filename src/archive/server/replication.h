#pragma once
// Sending a local archive to the laboratory's server: every run the server
// lacks something of, oldest first; for each, its header if the server does
// not hold it, then its entries in order, in pieces, each piece noted locally
// once the server holds it. The local file stays the first and only place a
// run is recorded; the server is its copy.
//
// A resend after a crash between the server's commit and the local note
// changes nothing (the server answers what it holds as held). A run the
// server refuses (its copy differs from what the server holds, or another
// workstation sent it) is noted as refused and left; the others go on. A run
// that cannot be sent just now (a lock held too long, a statement that ran
// out of time) is left for the next pass, and the later runs go on.
//
// What the server holds of each run is checked against the file and against
// what the server once confirmed, at each connection: a copy altered on the
// server, or held by another role, is named and noted as refused; a copy the
// server lost (deleted, or cut back) is named and sent again.

#include <functional>

#include "archive/replica_notes.h"
#include "archive/server/server_store.h"

namespace librato::archive {

// A run that could not be sent in a pass, and why: tried again in the next.
struct SkippedRun {
  RunId id = 0;
  std::string uuid;
  std::string reason;
};

struct SyncReport {
  std::int64_t runs = 0;   // runs something was sent of
  std::int64_t items = 0;  // headers and entries the server took
  std::vector<ReplicaRefusal> refused;
  std::vector<SkippedRun> skipped;
};

// Called once the server holds entries `from` .. `to` of the run (0 .. 0:
// its header), before the local note of it.
using SyncProgress = std::function<void(const ReplicaRun& run, std::int64_t from, std::int64_t to)>;

// The server's identity against the one the notes remember: the first
// server is remembered; another one is refused (Conflict, with a sentence
// naming both) and nothing is noted, unless `takeNew` says the laboratory
// moved its archive there, which forgets the notes about the old one.
Status CheckServerIdentity(ReplicaNotes& notes, ServerStore& server, bool takeNew = false);

// One pass over what the server lacks, as `notes` (the local archive's) say.
// Ends when nothing is left or `stop` says so (Ok); a lost server or a
// failure of the local archive ends it too (its status), with what was sent
// so far noted. A server's error about one run skips that run.
Status SyncArchive(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server,
                   SyncReport& report, const std::function<bool()>& stop = {},
                   const SyncProgress& progress = {});

// What the server holds of a run against the local file and the notes.
struct CopyVerdict {
  enum class Kind {
    Same,          // as the file has it, as far as the server holds it
    NotSent,       // not on the server, nor noted as held there
    Lost,          // deleted on the server, or cut back below what it confirmed
    Altered,       // the server's copy is not what it received
    Foreign,       // another role holds the run on the server
    LocalChanged,  // the file no longer holds what the server confirmed
    Differs,       // the server holds beyond the notes what the file does not
  };
  Kind kind = Kind::Same;
  std::string detail;  // English; empty when Same
};
// What the server holds of a run (ServerStore::copies), judged against the
// run as the file holds it, what the notes say the server confirmed (none:
// no note), and the role that should hold it (empty: any).
struct NotedHeld {
  std::int64_t seq = -1;
  Hash hash{};
};
CopyVerdict JudgeCopy(const StoredRun& local, const std::optional<NotedHeld>& noted,
                      const ServerCopy& copy, const std::string& role);
const char* VerdictWord(CopyVerdict::Kind k);

// The notes checked against the server, run by run (JudgeCopy): a copy the
// server lost is noted as the server holds it, so that the next pass sends
// the rest; one altered, held by another role, or that the file no longer
// matches is noted as refused. Each such run in `found`. Once per
// connection is enough.
Status ReconcileNotes(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server,
                      std::vector<ReplicaRefusal>& found);

// The moment now as the notes keep it: ISO 8601 in UTC.
std::string NoteTimeNow();

}  // namespace librato::archive
