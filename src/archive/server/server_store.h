#pragma once
// The laboratory's archive on its PostgreSQL server: every workstation's
// runs in one database, behind the same storage interface as the local file,
// so the tools and the archive window read it as they read a local archive.
//
// The server keeps each run's header and each entry as the hashed bytes
// (HeaderBytes, EntryBytes) beside their hash, and the database itself checks
// every insert (server_schema_steps.cpp): the header against its hash, each entry
// as the next of its run (its number, the previous hash it is chained to,
// SHA-256 over both), and that a workstation adds only to runs it sent. It
// refuses every change or removal of what it holds. What a run reads back
// from the server is decoded from those bytes (HeaderOfBytes, EntryOfBytes),
// so it is the run the program recorded, and VerifyRun checks it as it
// checks the local copy. Runs are numbered by the server (their ids here);
// their identity everywhere is their UUID.
//
// Used by one thread at a time. Nothing here throws.

#include <memory>
#include <string>
#include <vector>

#include "archive/archive_store.h"
#include "archive/server/pg_connection.h"

namespace librato::archive {

// The schema version of the server's archive that this program writes.
inline constexpr int kServerSchemaVersion = 3;

// What the server said to a run's header or entries.
struct ServerAnswer {
  enum class Kind {
    Held,     // it holds them now (or held them already, as sent)
    Refused,  // they contradict what it holds (another header or entry)
    Behind,   // it holds less of the run than the first one sent needs
    Foreign,  // the run was sent by another workstation's role
    Missing,  // it holds no such run
  };
  Kind kind = Kind::Held;
  // What the server holds of the run after the call: its last entry (0:
  // the header only; -1: nothing) and that entry's hash.
  std::int64_t heldSeq = -1;
  Hash heldHash{};
  std::string detail;  // the server's words (English)
};

// What the server holds of a run, for the workstation's check of it.
struct ServerCopy {
  bool present = false;
  RunId id = 0;  // the server's number
  Hash headerHash{};
  std::int64_t headSeq = 0;
  Hash headHash{};
  std::string writer;       // the role that sent it
  std::string workstation;  // as its header says
  std::string outcome;      // its list line's: the word, "" while open
  std::string ended;
};

// A maintenance transaction of the archive's owner, as its journal keeps it.
struct MaintenanceRecord {
  std::int64_t id = 0;
  std::string began;  // ISO 8601, UTC
  std::string login;  // who logged in
  std::string acting;
  std::string client;  // the address, "" for a local socket
  std::string reason;
  std::int64_t changes = 0;
  std::vector<std::string> firstChanges;  // "DELETE on entries: run <uuid>, entry 12: ..."
};

class ServerStore;

struct ServerOpenResult {
  std::unique_ptr<ServerStore> store;
  Status status;
};

class ServerStore final : public ArchiveStore {
 public:
  using Options = PgConnection::Options;
  // Connects and reads the archive's schema version and identity: CannotOpen
  // when the database holds no archive (`server init` makes it), TooNew when
  // a newer program made it.
  static ServerOpenResult Open(const std::string& conninfo, const Options& options = {});

  std::string location() const override { return conn_->describe(); }
  Status createRun(const RunHeader& header, const Hash& headerHash, RunId& id) override;
  Status append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                const std::vector<Entry>& entries) override;
  Status head(RunId run, std::int64_t& seq, Hash& hash) override;
  Status beginBatch() override;
  Status endBatch() override;
  Status listRuns(const RunFilter& filter, const RunPage& page,
                  std::vector<RunSummary>& out) override;
  Status countRuns(const RunFilter& filter, std::int64_t& count) override;
  Status openRuns(std::vector<RunSummary>& out) override;
  Status lastRun(std::optional<RunId>& id) override;
  Status loadRun(RunId run, StoredRun& out) override;
  Status findRun(const std::string& uuid, RunId& id) override;
  Status loadLedger(std::vector<LedgerRecord>& out) override;
  Status checkStorage(std::vector<std::string>& problems) override;
  Status backup(const std::string& path) override;
  bool keepsLedger() const override { return false; }

  // The replication's calls. A run's header with its list line (from the
  // stored run as the local archive gives it back); the server's id of it.
  Status sendHeader(const StoredRun& run, ServerAnswer& answer, RunId* serverId = nullptr);
  // Entries of the run `uuid`, in order, each with its stored hash.
  Status sendEntries(const std::string& uuid, const std::vector<const Entry*>& entries,
                     ServerAnswer& answer);
  // What the server holds of a run (heldSeq -1 when nothing).
  Status held(const std::string& uuid, ServerAnswer& answer);
  // The same for many runs at once, in their order.
  Status held(const std::vector<std::string>& uuids, std::vector<ServerAnswer>& answers);
  // What the server holds of each run, in their order.
  Status copies(const std::vector<std::string>& uuids, std::vector<ServerCopy>& out);
  // The maintenance journal, oldest first.
  Status journal(std::vector<MaintenanceRecord>& out);

  // The archive's own identity on this server (made by `server init`).
  const std::string& serverId() const { return serverId_; }
  int schemaVersion() const { return schemaVersion_; }
  // The role the server knows this connection by (session_user).
  const std::string& role() const { return role_; }
  // The connection was lost (or stopped): a new store is needed.
  bool broken() const { return conn_->broken(); }
  PgConnection& connection() { return *conn_; }

 private:
  explicit ServerStore(std::unique_ptr<PgConnection> conn) : conn_(std::move(conn)) {}
  Status summaries(const std::string& sql, const std::vector<PgParam>& params,
                   std::vector<RunSummary>& out);
  Status uuidOf(RunId run, std::string& uuid);

  std::unique_ptr<PgConnection> conn_;
  std::string serverId_;
  std::string role_;
  int schemaVersion_ = 0;
};

// `librato-archive server init`: the archive's schema on the server,
// created or brought forward, owned by librato_owner (which cannot log in),
// with the group roles librato_writer and librato_reader; run once by the
// database's administrator (a superuser, or a role with CREATEROLE that owns
// the database). What was done and which role does what, a line each, in
// `log`.
Status InitServerArchive(const std::string& conninfo, std::vector<std::string>& log);

// `librato-archive server check`: the schema version, the identity, how
// the connection travels, what the connected role may do, the owner, the
// guards that do not fire, the counts and the maintenance journal.
struct ServerCheck {
  int schemaVersion = 0;
  std::string serverId;
  std::string role;
  Transport transport = Transport::Local;
  std::string sslMode;
  bool owner = false;  // the role owns the archive's tables
  bool canSend = false;
  bool canRead = false;
  bool canMaintain = false;
  std::string ownerRole;
  bool ownerLogsIn = false;
  bool ownerCreatesRoles = false;  // CREATEROLE or superuser
  std::vector<std::string> triggerProblems;
  std::vector<MaintenanceRecord> journal;
  std::int64_t runs = 0, entries = 0, openRuns = 0;
  std::int64_t certificateNumbers = 0;  // given by the server
  // Per workstation (host name, role): runs.
  std::vector<std::pair<std::string, std::int64_t>> workstations;
};
Status CheckServerArchive(const std::string& conninfo, ServerCheck& out);

}  // namespace librato::archive
