#pragma once
// The archive's storage, behind a narrow interface of its own: runs (header
// and a copy of their list line), their journal entries, the ledger over the
// runs, and reading them back. The embedded SQLite database is one
// implementation; a laboratory's shared server database could be another.
// Nothing here throws: every failure is a Status the caller can show. A store
// is used by one thread at a time; several programs may use one archive at
// once, each through its own store, and no call leaves a read open behind it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_types.h"

namespace librato::archive {

class ReplicaNotes;

// An annex of a run, from the list over the whole archive.
struct RunAnnex {
  RunId run = 0;
  std::string uuid;
  Entry entry;  // its kind, number, moment, path, sha256 and pairs (no hash)
};

struct Status {
  enum class Code {
    Ok,
    CannotCreate,  // the folder or the file cannot be made
    CannotOpen,    // no such archive (tools), or no permission to read it
    ReadOnly,      // cannot be written (permissions, read-only medium)
    DiskFull,
    Damaged,      // not a database, or its integrity check fails
    TooNew,       // written by a newer program: left alone
    Busy,         // another program holds it too long
    NotFound,     // no such run
    Conflict,     // the run's head is not where the writer expected: a fork refused
    Moved,        // the file was moved away or replaced while open
    InUse,        // damaged, but other programs still have it open: not moved aside
    Unreachable,  // a server that does not answer (down, no network, refused login)
    Failed,       // any other failure of the storage
  };
  Code code = Code::Ok;
  std::string detail;  // English, for logs and tools
  bool ok() const { return code == Code::Ok; }
  static Status Ok() { return {}; }
  static Status Error(Code c, std::string d) { return {c, std::move(d)}; }
};

class ArchiveStore {
 public:
  virtual ~ArchiveStore() = default;

  // The database's place (a file name for the embedded store).
  virtual std::string location() const = 0;
  // Known from the start to refuse every write (a file this user may only
  // read): callers that write something else first (an export's files)
  // refuse before it.
  virtual bool readOnly() const { return false; }

  // A new run with its header and the header's hash; the run's id in `id`.
  // Its start goes into the ledger in the same transaction.
  virtual Status createRun(const RunHeader& header, const Hash& headerHash, RunId& id) = 0;
  // Entries, already numbered and hashed after the head the writer knows
  // (`afterSeq`, `afterHash`), in one transaction; the run's list line and
  // head move with them. A run whose stored head is elsewhere (another
  // writer got there first) is left as it is: Conflict. Once the run has
  // ended, every move of its head goes into the ledger too.
  virtual Status append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                        const std::vector<Entry>& entries) = 0;
  // Where the run's chain ends: its last entry's number (0: none yet) and hash
  // (the header's when there is no entry).
  virtual Status head(RunId run, std::int64_t& seq, Hash& hash) = 0;

  // Many writes in one transaction (imports, benchmarks): every createRun and
  // append between the two goes to disk at endBatch.
  virtual Status beginBatch() = 0;
  virtual Status endBatch() = 0;

  // Runs matching the filter, a page at a time in the page's order.
  virtual Status listRuns(const RunFilter& filter, const RunPage& page,
                          std::vector<RunSummary>& out) = 0;
  virtual Status countRuns(const RunFilter& filter, std::int64_t& count) = 0;
  // Every run matching the filter, oldest first, in one list.
  Status listAll(const RunFilter& filter, std::vector<RunSummary>& out) {
    return listRuns(filter, RunPage{}, out);
  }
  // Runs with no end recorded, oldest first.
  virtual Status openRuns(std::vector<RunSummary>& out) = 0;
  // The newest run; none in an empty archive.
  virtual Status lastRun(std::optional<RunId>& id) = 0;
  virtual Status loadRun(RunId run, StoredRun& out) = 0;
  // The run of a uuid; NotFound when there is none.
  virtual Status findRun(const std::string& uuid, RunId& id) = 0;
  // The ledger, in order.
  virtual Status loadLedger(std::vector<LedgerRecord>& out) = 0;
  // Every annex of that kind in the archive, by run and entry (the
  // certificates of the whole archive, for their numbers). Inside a batch
  // it reads what the batch sees. The default reads every run.
  virtual Status listAnnexes(EntryKind kind, std::vector<RunAnnex>& out);

  // Every read between the two sees the archive as of one moment, whatever
  // other programs write meanwhile: a check of the whole archive compares
  // the ledger with the runs as they stood together. For reads only, and
  // kept short: the read stays open until the end.
  virtual Status beginSnapshot() { return Status::Ok(); }
  virtual Status endSnapshot() { return Status::Ok(); }

  // The storage's own consistency check (pages, indexes); problems in `out`.
  virtual Status checkStorage(std::vector<std::string>& problems) = 0;
  // A consistent copy of the whole archive into a new file.
  virtual Status backup(const std::string& path) = 0;
  // Gives the storage a moment to tidy up (the write-ahead log folded back
  // into the file); nothing when there is nothing to do.
  virtual Status checkpoint() { return Status::Ok(); }

  // Whether the store keeps the archive's ledger (the laboratory's server
  // does not: it refuses every change of what it holds instead).
  virtual bool keepsLedger() const { return true; }
  // The notes of what the laboratory's server holds of this archive's runs;
  // none in a store that keeps none.
  virtual ReplicaNotes* replicaNotes() { return nullptr; }
};

}  // namespace librato::archive
