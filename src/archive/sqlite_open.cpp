// Opening the archive: the program's own (created on first use, a damaged
// file moved aside) or an existing one for the tools.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "archive/archive_locks.h"
#include "archive/sqlite_detail.h"

namespace librato::archive {

using namespace detail;

namespace {

namespace fs = std::filesystem;

struct Opened {
  sqlite3* db = nullptr;
  Status status;
  bool writable = false;
};

enum class Access { Create, ReadWrite, ReadOnly };

// `uri`: `path` is a URI naming the file and how to read it (ReadPlan);
// failures name `shown` then.
Opened OpenConnection(const std::string& path, Access access, int busyMs, bool uri = false,
                      const std::string& shown = {}) {
  Opened o;
  const bool create = access == Access::Create;
  // A store is used by one thread at a time: no locking inside the library.
  const int flags =
      SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0) |
      (access == Access::ReadOnly ? SQLITE_OPEN_READONLY
                                  : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  const int rc = sqlite3_open_v2(path.c_str(), &o.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    o.status = ErrorOf(o.db, rc, "opening " + (shown.empty() ? path : shown));
    if (create && o.status.code == Code::CannotOpen) o.status.code = Code::CannotCreate;
    sqlite3_close_v2(o.db);
    o.db = nullptr;
    return o;
  }
  // A file the system lets us only read opens read-only without a word.
  o.writable = sqlite3_db_readonly(o.db, "main") == 0;
  sqlite3_extended_result_codes(o.db, 1);
  sqlite3_busy_timeout(o.db, busyMs);
  return o;
}

// The log folds back into the file every kAutoCheckpointPages pages, and a
// log that was folded back is cut to kLogSizeLimit when it starts again; so
// while no reader holds a snapshot for long (no statement of ours does) the
// log stays near that size.
constexpr int kAutoCheckpointPages = 1000;
constexpr int kLogSizeLimit = 4 * 1024 * 1024;

// `durable`: synchronous=FULL, every commit on disk when it returns. Else a
// program's own benchmark fill writes with OFF, and a companion (whose
// writes are notes it can lose) with NORMAL: its commits wait for no disk,
// and the file stays whole on a power cut.
Status Configure(sqlite3* db, bool writable, bool durable, bool companion = false) {
  if (writable) {
    Stmt s;
    int rc = s.prepare(db, "PRAGMA journal_mode = WAL");
    if (rc == SQLITE_OK) rc = s.step();
    if (rc != SQLITE_ROW) return ErrorOf(db, rc, "switching to write-ahead logging");
    if (s.text(0) != "wal")
      return Status::Error(Code::Failed, "the archive cannot use write-ahead logging here");
  }
  int rc = Exec(db, durable     ? "PRAGMA synchronous = FULL"
                    : companion ? "PRAGMA synchronous = NORMAL"
                                : "PRAGMA synchronous = OFF");
  if (rc != SQLITE_OK) return ErrorOf(db, rc, "setting synchronous writes");
  rc = Exec(db, ("PRAGMA wal_autocheckpoint = " + std::to_string(kAutoCheckpointPages)).c_str());
  if (rc == SQLITE_OK)
    rc = Exec(db, ("PRAGMA journal_size_limit = " + std::to_string(kLogSizeLimit)).c_str());
  if (rc != SQLITE_OK) return ErrorOf(db, rc, "setting the log's checkpoints");
  return Status::Ok();
}

// The schema version read on a connection of its own that can write
// nothing, so a file from a newer program is not touched at all (a writable
// connection would switch its journal, or fold its log in at close).
Status ProbeVersion(const ReadPlan& plan, const std::string& path, int busyMs, int& version) {
  Opened o = OpenConnection(plan.name, Access::ReadOnly, busyMs, plan.uri, path);
  if (!o.db) return o.status;
  Status st = ReadUserVersion(o.db, version);
  sqlite3_close_v2(o.db);
  return st;
}

// An older archive for the tools: a private temporary copy brought forward,
// so that the file itself stays as it is.
Status MigratedCopy(sqlite3* file, int version, sqlite3*& copy) {
  copy = nullptr;
  int rc = sqlite3_open_v2("", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Status st = ErrorOf(copy, rc, "making a working copy of the older archive");
    sqlite3_close_v2(copy);
    copy = nullptr;
    return st;
  }
  sqlite3_extended_result_codes(copy, 1);
  sqlite3_backup* b = sqlite3_backup_init(copy, "main", file, "main");
  rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(copy);
  if (b) sqlite3_backup_finish(b);
  Status st =
      rc == SQLITE_DONE ? Migrate(copy, version) : ErrorOf(copy, rc, "copying the older archive");
  if (!st.ok()) {
    sqlite3_close_v2(copy);
    copy = nullptr;
  }
  return st;
}

// "<stem>-damaged-YYYY-MM-DD-HHMMSS<ext>" beside the file, not yet taken.
std::string AsideName(const fs::path& p) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  const std::string stem = p.stem().string(), ext = p.extension().string();
  std::error_code ec;
  for (int n = 1;; ++n) {
    std::string name = stem + "-damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ext;
    fs::path candidate = p.parent_path() / name;
    if (!fs::exists(candidate, ec) && !fs::exists(candidate.string() + "-wal", ec))
      return candidate.string();
  }
}

// Renames the file and its log files aside; false when the main file stays.
bool MoveAside(const std::string& path, std::string& aside, std::string& error) {
  aside = AsideName(path);
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    error = "cannot rename " + path + ": " + ec.message();
    return false;
  }
  // The log belongs to the damaged file: left here, it would be replayed into
  // the new archive.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string from = path + suffix;
    if (fs::exists(from, ec)) {
      fs::rename(from, aside + suffix, ec);
      if (ec) fs::remove(from, ec);
    }
  }
  return true;
}

}  // namespace

std::string DefaultArchivePath() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home;
    // A relative home would put the archive wherever the program started.
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
      home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    }
    base = home + "/.local/share";
  }
  return base + "/Norvane/Librato/archive.sqlite3";
}

// A failure to open that comes from a medium or a folder we may not write
// to says so: the operator can act on that, not on "unable to open". A
// reader (`writes` false) hears of what he may not read instead.
Status Explained(Status st, const std::string& path, bool writes = true) {
  if (st.code != Code::CannotOpen && st.code != Code::Failed) return st;
  if (!writes) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string p = path + suffix;
      if (::access(p.c_str(), F_OK) == 0 && ::access(p.c_str(), R_OK) != 0 &&
          (errno == EACCES || errno == EPERM))
        return Status::Error(Code::CannotOpen,
                             (*suffix ? "the archive's log file " : "the archive ") + p +
                                 " cannot be read (" + std::strerror(errno) + ")");
    }
    return st;
  }
  const std::string folder = fs::path(path).parent_path().string();
  for (const std::string& p : {path, folder.empty() ? std::string(".") : folder})
    if (::access(p.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
      return Status::Error(Code::ReadOnly, "the archive " + path + " cannot be written (" +
                                               std::strerror(errno) + ")");
  return st;
}

namespace {

StoreFile FileOf(const std::string& path, bool writable) {
  StoreFile f;
  f.path = path;
  f.writable = writable;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  return f;
}

}  // namespace

OpenResult OpenSqliteArchive(const std::string& path, const OpenOptions& options) {
  OpenResult result;
  const bool program = options.mode == OpenOptions::Mode::Program;
  // The program's own and its companions write; the tools only read.
  const bool writes = program || options.mode == OpenOptions::Mode::Companion;
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!program && !exists) {
    result.status = Status::Error(Code::CannotOpen, "no archive at " + path);
    return result;
  }
  // Held for as long as the store is open; a program moving a damaged file
  // aside holds it alone for a moment.
  std::optional<FileLock> openLock = Locks::OpenShared(path, options.busyTimeoutMs, program);

  if (exists) {
    // The tools read without making or changing anything beside a file
    // this user may not write.
    ReadPlan plan;
    plan.name = path;
    if (!writes) {
      if (Status st = PlanReading(path, plan); !st.ok()) {
        result.status = st;
        return result;
      }
      result.note = plan.note;
    }
    // A private copy goes with the store, or now.
    struct CopyGuard {
      std::string folder;
      ~CopyGuard() {
        if (!folder.empty()) RemoveCopy(folder);
      }
    } copyGuard{plan.copyFolder};
    // Is it an archive in good order?
    std::string damage = ShapeProblem(path);
    int version = 0;
    if (damage.empty()) {
      Status st = ProbeVersion(plan, path, options.busyTimeoutMs, version);
      if (st.code == Code::Damaged) {
        damage = st.detail;
      } else if (!st.ok()) {
        result.status = Explained(st, path, writes);
        return result;
      } else if (version == 0) {
        // The program writes a new archive under another name and renames
        // it only when its schema is in: a file here without one is no
        // archive, or one that lost its content.
        damage = "the file holds no archive (schema version 0)";
      }
    }
    Opened o;
    if (damage.empty()) {
      o = OpenConnection(plan.name, writes ? Access::ReadWrite : Access::ReadOnly,
                         options.busyTimeoutMs, plan.uri, path);
      // The whole file is checked when the program starts; the tools read
      // it as it is (verify runs the full check itself).
      if (o.db) {
        Status st;
        if (program) damage = QuickCheck(o.db, st);
        if (!st.ok() && damage.empty()) {
          sqlite3_close_v2(o.db);
          result.status = Explained(st, path, writes);
          return result;
        }
      } else if (o.status.code == Code::Damaged) {
        damage = o.status.detail;
      } else {
        result.status = Explained(o.status, path, writes);
        return result;
      }
    }
    if (damage.empty()) {
      StoreFile file = FileOf(path, o.writable && writes);
      Status st;
      if (writes) {
        st = Configure(o.db, o.writable, options.durable, !program);
        if (st.ok() && version < kSchemaVersion) {
          st = o.writable
                   ? Migrate(o.db, version)
                   : Status::Error(Code::ReadOnly,
                                   "the archive has an older schema (" + std::to_string(version) +
                                       ") and cannot be written to bring it forward");
        }
      } else if (version < kSchemaVersion) {
        sqlite3* copy = nullptr;
        st = MigratedCopy(o.db, version, copy);
        if (st.ok()) {
          file.original = o.db;
          o.db = copy;
        }
      }
      if (st.ok()) {
        if (openLock) file.openLock = std::move(*openLock);
        file.copyFolder = std::move(copyGuard.folder);
        copyGuard.folder.clear();
        result.store = std::make_unique<SqliteStore>(o.db, std::move(file));
        if (plan.unchanging)
          result.store = WatchUnchanging(std::move(result.store), path, plan.stamp);
        return result;
      }
      sqlite3_close_v2(o.db);
      if (st.code != Code::Damaged) {
        result.status = Explained(st, path, writes);
        return result;
      }
      damage = st.detail;
    } else if (o.db) {
      sqlite3_close_v2(o.db);
    }
    result.damage = damage;
    if (!program) {
      result.status =
          Status::Error(Code::Damaged, "the archive " + path + " is damaged: " + damage);
      return result;
    }
    // Moved aside only by a program alone with the file: another one may
    // still be writing into it.
    openLock.reset();
    std::optional<FileLock> alone = Locks::OpenExclusive(path);
    if (!alone) {
      result.status = Status::Error(
          Code::InUse, "the archive " + path + " is damaged (" + damage +
                           ") and other programs have it open: it is left where it is");
      return result;
    }
    std::string error;
    const bool moved = MoveAside(path, result.movedAside, error);
    alone.reset();
    if (!moved) {
      result.status = Status::Error(
          Code::Damaged, "the archive " + path + " is damaged (" + damage + ") and " + error);
      return result;
    }
    openLock = Locks::OpenShared(path, options.busyTimeoutMs);
  }

  // A new archive: made complete under a temporary name, then renamed, so
  // that the name never shows a half-made one.
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) {
      result.status =
          Status::Error(ec == std::errc::no_space_on_device ? Code::DiskFull : Code::CannotCreate,
                        "cannot create the folder " + folder.string() + ": " + ec.message());
      return result;
    }
  }
  if (!openLock) openLock = Locks::OpenShared(path, options.busyTimeoutMs);
  const std::string fresh = path + ".new-" + std::to_string(::getpid());
  auto removeFresh = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fresh + suffix, ec);
  };
  removeFresh();
  {
    Opened o = OpenConnection(fresh, Access::Create, options.busyTimeoutMs);
    if (!o.db) {
      removeFresh();
      result.status = o.status;
      return result;
    }
    Status st = Configure(o.db, true, true);
    if (st.ok()) st = Migrate(o.db, 0);
    const int rc = sqlite3_close(o.db);
    if (st.ok() && rc != SQLITE_OK)
      st = Status::Error(Code::Failed, "closing the new archive " + fresh);
    if (!st.ok()) {
      removeFresh();
      if (st.code == Code::CannotOpen) st.code = Code::CannotCreate;
      result.status = st;
      return result;
    }
  }
  // Another program may have made the archive meanwhile: its file stays.
  if (::link(fresh.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    const int err = errno;
    removeFresh();
    result.status =
        Status::Error(Code::CannotCreate, "cannot create " + path + ": " + std::strerror(err));
    return result;
  }
  removeFresh();
  Opened o = OpenConnection(path, Access::ReadWrite, options.busyTimeoutMs);
  Status st = o.db ? Configure(o.db, o.writable, options.durable) : o.status;
  int version = 0;
  if (st.ok()) st = ReadUserVersion(o.db, version);
  if (st.ok() && version < kSchemaVersion) st = Migrate(o.db, version);
  if (!st.ok()) {
    if (o.db) sqlite3_close_v2(o.db);
    result.status = st;
    return result;
  }
  StoreFile file = FileOf(path, o.writable);
  if (openLock) file.openLock = std::move(*openLock);
  result.store = std::make_unique<SqliteStore>(o.db, std::move(file));
  return result;
}

OpenResult OpenMemoryArchive() {
  OpenResult result;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Status st = rc == SQLITE_OK ? Migrate(db, 0) : ErrorOf(db, rc, "opening an archive in memory");
  if (!st.ok()) {
    sqlite3_close_v2(db);
    result.status = st;
    return result;
  }
  StoreFile file;
  file.path = ":memory:";
  file.writable = true;
  file.memory = true;
  result.store = std::make_unique<SqliteStore>(db, std::move(file));
  return result;
}

}  // namespace librato::archive
