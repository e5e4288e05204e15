#pragma once
// The embedded store's pieces that its sources share: statements, error
// codes, the store class, and what opening needs of the schema and the
// checks. Private to src/archive. The store is split by concern:
//   sqlite_detail.cpp  errors and the plan's text form
//   sqlite_schema.cpp  the schema versions and their migrations
//   sqlite_write.cpp   runs and entries written, batches
//   sqlite_read.cpp    the list, the last run, a run read back
//   sqlite_check.cpp   the file's consistency, its size against its header
//   sqlite_backup.cpp  the online copy
//   sqlite_replica.cpp the notes of what the laboratory's server holds
//   sqlite_open.cpp    opening, creating, a damaged file moved aside
//   sqlite_readonly.cpp reading a file this user may not write: nothing beside it

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_locks.h"
#include "archive/replica_notes.h"
#include "archive/sqlite_store.h"

namespace librato::archive::detail {

using Code = Status::Code;

Code CodeOf(sqlite3* db, int rc);
Status ErrorOf(sqlite3* db, int rc, const std::string& what);

class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s_); }

  int prepare(sqlite3* db, const char* sql) {
    sqlite3_finalize(s_);
    s_ = nullptr;
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
  }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void bind(int i, int v) { sqlite3_bind_int64(s_, i, v); }
  void bind(int i, bool v) { sqlite3_bind_int(s_, i, v ? 1 : 0); }
  void bind(int i, double v) { sqlite3_bind_double(s_, i, v); }
  void bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, const char* v) { sqlite3_bind_text(s_, i, v, -1, SQLITE_TRANSIENT); }
  void bind(int i, const Hash& h) {
    sqlite3_bind_blob(s_, i, h.data(), static_cast<int>(h.size()), SQLITE_TRANSIENT);
  }
  void bindNull(int i) { sqlite3_bind_null(s_, i); }
  int step() { return sqlite3_step(s_); }

  std::int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  int i32(int c) const { return static_cast<int>(sqlite3_column_int64(s_, c)); }
  double f64(int c) const { return sqlite3_column_double(s_, c); }
  bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  std::string text(int c) const {
    const unsigned char* t = sqlite3_column_text(s_, c);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, c)))
             : std::string();
  }
  Hash hash(int c) const {
    Hash h{};
    const void* b = sqlite3_column_blob(s_, c);
    const int n = sqlite3_column_bytes(s_, c);
    if (b && n == static_cast<int>(h.size()))
      std::copy_n(static_cast<const unsigned char*>(b), n, h.data());
    return h;
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// A kept statement in use: reset when the use ends, on every path, so that
// no statement holds a read snapshot of the file between two calls (with
// the log, a connection whose snapshot is older than another program's
// commit could never write again).
class Use {
 public:
  Use() = default;
  explicit Use(Stmt* s) : s_(s) {}
  Use(Use&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Use& operator=(Use&& o) noexcept {
    if (this != &o) {
      if (s_) s_->reset();
      s_ = o.s_;
      o.s_ = nullptr;
    }
    return *this;
  }
  ~Use() {
    if (s_) s_->reset();
  }
  Stmt* operator->() const { return s_; }
  Stmt& operator*() const { return *s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  Stmt* s_ = nullptr;
};

inline int Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The plan as one digit per step, and back.
std::string PlanText(const Plan& plan);
Plan PlanOf(const std::string& text);

// sqlite_schema.cpp
// The text the list's filter looks in, folded to lower case.
std::string SearchText(const std::string& protocol, const std::string& customer,
                       const std::string& reference, const std::vector<std::string>& numbers);
// The schema version; Damaged when the file's version is none of ours
// (negative), TooNew when it is beyond kSchemaVersion.
Status ReadUserVersion(sqlite3* db, int& version);
// Brings the schema from version `from` to kSchemaVersion, one transaction
// per step.
Status Migrate(sqlite3* db, int from);

// sqlite_check.cpp
// The file's consistency (quick_check): "" when it is good, else what is wrong
// with it; a failure that is no damage (permissions, locks) in `st`.
std::string QuickCheck(sqlite3* db, Status& st);
// What the file's size says against its header: a database file is whole
// pages, and, while no log holds newer pages, at least as long as its header
// says. "" when nothing is wrong or the header is not readable (the library
// judges that).
std::string ShapeProblem(const std::string& path);

// sqlite_readonly.cpp
// A file's identity, size and time of its last write, to see whether anyone
// wrote to it since.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modified = 0;  // modified: nanoseconds
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified == o.modified;
  }
};
FileStamp StampOf(const std::string& path);
// How the tools' connections read an existing archive. Where this user may
// write the file and its folder: the file, as the program opens it. Else
// nothing is made or changed beside it: a file without a log read-only; a
// log with its index through the index, only read; a file whose log holds
// nothing read as unchanging (watched, see WatchUnchanging); a log without
// its index from a private copy of the file and the log.
struct ReadPlan {
  std::string name;         // what the connections open
  bool uri = false;         // `name` is a URI (file:...?...)
  bool unchanging = false;  // immutable=1: the store must be watched
  FileStamp stamp;          // the file as it was when the plan was made
  std::string copyFolder;   // a private copy's folder, removed with the store
  std::string note;         // how it is read, when that is worth saying
};
Status PlanReading(const std::string& path, ReadPlan& plan);
// A private copy's folder and everything in it.
void RemoveCopy(const std::string& folder);
// The store of a file read as unchanging: every read fails (Busy) once the
// file's stamp is no longer `stamp`.
std::unique_ptr<ArchiveStore> WatchUnchanging(std::unique_ptr<ArchiveStore> store,
                                              const std::string& path, const FileStamp& stamp);

// The ledger's next record, hashed over the last one, in the open
// transaction.
Status AppendLedger(sqlite3* db, LedgerRecord r);

// What a store keeps of the file it opened.
struct StoreFile {
  std::string path;
  bool writable = false;
  // The file as it was opened: a write into a file that was renamed or
  // replaced since is refused.
  std::uint64_t device = 0, inode = 0;
  // An older archive the tools read: the connection to the file itself
  // (checks and copies go there); reads go to a migrated private copy.
  sqlite3* original = nullptr;
  bool memory = false;  // an archive in memory: no file, nothing to lock
  FileLock openLock;    // the shared open lock, for the store's life
  // A private copy the store reads (ReadPlan): removed when it closes.
  std::string copyFolder;
};

class SqliteStore final : public ArchiveStore, public ReplicaNotes {
 public:
  SqliteStore(sqlite3* db, StoreFile file) : db_(db), file_(std::move(file)) {}
  ~SqliteStore() override {
    // Statements first: a connection with live statements does not close.
    stmts_.clear();
    sqlite3_close_v2(db_);
    if (file_.original) sqlite3_close_v2(file_.original);
    if (!file_.copyFolder.empty()) RemoveCopy(file_.copyFolder);
  }

  std::string location() const override { return file_.path; }
  bool readOnly() const override { return !file_.writable; }

  Status createRun(const RunHeader& h, const Hash& headerHash, RunId& id) override;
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
  Status beginSnapshot() override;
  Status endSnapshot() override;
  Status checkStorage(std::vector<std::string>& problems) override;
  Status backup(const std::string& path) override;
  Status checkpoint() override;
  ReplicaNotes* replicaNotes() override { return file_.memory ? nullptr : this; }

  Status noteServer(const std::string& serverId) override;
  Status pendingRuns(RunId after, int limit, std::vector<ReplicaRun>& out) override;
  Status noteHeld(RunId run, std::int64_t seq, const Hash& hash, const std::string& when) override;
  Status noteRefused(RunId run, const std::string& reason, const std::string& when) override;
  Status refusals(std::vector<ReplicaRefusal>& out) override;
  Status clearRefusals() override;
  Status heldRuns(RunId after, int limit, std::vector<ReplicaRun>& out) override;
  Status forget(RunId run) override;
  Status backlog(ReplicaBacklog& out) override;

 private:
  // A statement prepared once and kept for the store's life, in use until
  // the returned Use ends.
  Use stmt(const char* sql, Status& st) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
      it->second->reset();
      return Use(it->second.get());
    }
    auto s = std::make_unique<Stmt>();
    const int rc = s->prepare(db_, sql);
    if (rc != SQLITE_OK) {
      st = ErrorOf(db_, rc, "preparing a statement");
      return Use();
    }
    Stmt* raw = s.get();
    stmts_.emplace(sql, std::move(s));
    return Use(raw);
  }

  // A write: its own transaction, or a savepoint inside a batch.
  Status write(const std::string& what, const std::function<Status()>& body);
  // Moved when the name no longer leads to the file this store opened.
  Status stillThere(const std::string& what) const;
  Status insertEntry(RunId run, const Entry& e);
  Status loadSummary(Stmt& s, RunSummary& r);
  // The runs one replication statement lists (?1: after this id, ?2: limit).
  Status replicaRuns(const char* sql, RunId after, int limit, std::vector<ReplicaRun>& out,
                     const char* what);
  // Every row of a run-list statement.
  Status summaries(Stmt& s, std::vector<RunSummary>& out, const char* what);
  // The file the checks and copies read.
  sqlite3* fileDb() const { return file_.original ? file_.original : db_; }

  sqlite3* db_;
  StoreFile file_;
  bool inBatch_ = false;
  bool inSnapshot_ = false;
  std::map<const char*, std::unique_ptr<Stmt>> stmts_;
};

}  // namespace librato::archive::detail
