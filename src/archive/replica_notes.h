#pragma once
// What a local archive notes of its copy on the laboratory's server: for each
// run, how far the server holds its chain (as the server last said so), or
// why the server refused it; and which server that is. The notes only spare
// resending: the server itself refuses anything that does not continue what
// it holds and answers a resend of what it holds as held, so a note lost in a
// crash costs a resend, never a duplicate.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_store.h"

namespace librato::archive {

// A run of the local archive that the server lacks something of.
struct ReplicaRun {
  RunId id = 0;  // in the local archive
  std::string uuid;
  std::int64_t headSeq = 0;  // the local chain's last entry
  // The server holds the header and entries 1 .. heldSeq; -1: not even the
  // header (nothing noted yet).
  std::int64_t heldSeq = -1;
  Hash heldHash{};
  // The file's own: the header's hash, the last entry's, and the end as its
  // list line says (the outcome's word, "" while open; its moment).
  Hash headerHash{};
  Hash headHash{};
  std::string outcome;
  std::string ended;
};

// A run whose next entry (or header) the server refused, or whose copy on
// the server is not what the server once confirmed.
struct ReplicaRefusal {
  enum class Kind {
    Refused,       // what was sent contradicts what the server holds
    Foreign,       // another role holds the run on the server
    Altered,       // the server's copy was changed after it confirmed it
    Lost,          // the server lost what it confirmed: sent again
    LocalChanged,  // the file no longer holds what the server confirmed
    OtherServer,   // the server is another archive than the one this file sends to
  };
  Kind kind = Kind::Refused;  // as found now; the notes keep the reason only
  RunId id = 0;
  std::string uuid;
  std::string protocolNumber;
  std::string started;  // ISO 8601, as the run's list line
  std::string reason;   // the server's words (English)
  std::string noted;    // when, ISO 8601
};

// What waits: headers and entries the server does not hold yet, over the
// runs it has not refused; the moment the last one reached it.
struct ReplicaBacklog {
  std::int64_t items = 0;
  std::int64_t runs = 0;
  std::int64_t refusedRuns = 0;
  std::string lastReached;  // ISO 8601; empty: nothing yet
};

class ReplicaNotes {
 public:
  virtual ~ReplicaNotes() = default;
  // The server the notes are about (its own identity). Another server than
  // the one noted before: every note about that one is forgotten first.
  virtual Status noteServer(const std::string& serverId) = 0;
  // The server noted; "" when none yet.
  virtual Status notedServer(std::string& serverId) = 0;
  // Runs after `after` (by local id, oldest first, at most `limit`) whose
  // chain goes beyond what the server holds and that it has not refused.
  virtual Status pendingRuns(RunId after, int limit, std::vector<ReplicaRun>& out) = 0;
  // The server holds the run's header and entries up to `seq` (0: the
  // header only), the last with `hash`; at `when` (ISO 8601).
  virtual Status noteHeld(RunId run, std::int64_t seq, const Hash& hash,
                          const std::string& when) = 0;
  // The server refused the run: it is not offered again until the note is
  // cleared (clearRefusals).
  virtual Status noteRefused(RunId run, const std::string& reason, const std::string& when) = 0;
  virtual Status refusals(std::vector<ReplicaRefusal>& out) = 0;
  // Offers the refused runs again (after the file has been put right, or to
  // have the server say why once more).
  virtual Status clearRefusals() = 0;
  // Runs after `after` (oldest first, at most `limit`) that the notes call
  // held (header or more), to be checked against the server.
  virtual Status heldRuns(RunId after, int limit, std::vector<ReplicaRun>& out) = 0;
  // The note of a run forgotten: it is offered whole again.
  virtual Status forget(RunId run) = 0;
  virtual Status backlog(ReplicaBacklog& out) = 0;
};

}  // namespace librato::archive
