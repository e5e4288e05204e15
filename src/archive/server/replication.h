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
// workstation sent it) is noted as refused and left; the others go on.

#include <functional>

#include "archive/replica_notes.h"
#include "archive/server/server_store.h"

namespace librato::archive {

struct SyncReport {
  std::int64_t runs = 0;   // runs something was sent of
  std::int64_t items = 0;  // headers and entries the server took
  std::vector<ReplicaRefusal> refused;
};

// Called once the server holds entries `from` .. `to` of the run (0 .. 0:
// its header), before the local note of it.
using SyncProgress = std::function<void(const ReplicaRun& run, std::int64_t from, std::int64_t to)>;

// One pass over what the server lacks, as `notes` (the local archive's) say.
// Ends when nothing is left or `stop` says so (Ok); a failure of the server
// or of the local archive ends it too (its status), with what was sent so
// far noted.
Status SyncArchive(ArchiveStore& local, ReplicaNotes& notes, ServerStore& server,
                   SyncReport& report, const std::function<bool()>& stop = {},
                   const SyncProgress& progress = {});

// The notes checked against the server: a run the server lacks, or holds
// less of than noted (a server put back from an older backup), is noted as
// the server holds it, so that the next pass sends the rest. Once per
// connection is enough; `corrected` counts the notes set back.
Status ReconcileNotes(ReplicaNotes& notes, ServerStore& server, std::int64_t& corrected);

// The moment now as the notes keep it: ISO 8601 in UTC.
std::string NoteTimeNow();

}  // namespace librato::archive
