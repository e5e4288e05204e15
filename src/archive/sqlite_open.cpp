// Opening the archive: the program's own (created on first use, a damaged
// file moved aside) or an existing one for the tools.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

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

Opened OpenConnection(const std::string& path, Access access, int busyMs) {
  Opened o;
  const bool create = access == Access::Create;
  // A store is used by one thread at a time: no locking inside the library.
  const int flags =
      SQLITE_OPEN_NOMUTEX |
      (access == Access::ReadOnly ? SQLITE_OPEN_READONLY
                                  : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  const int rc = sqlite3_open_v2(path.c_str(), &o.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    o.status = ErrorOf(o.db, rc, "opening " + path);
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

Status Configure(sqlite3* db, bool writable, bool durable) {
  if (writable) {
    Stmt s;
    int rc = s.prepare(db, "PRAGMA journal_mode = WAL");
    if (rc == SQLITE_OK) rc = s.step();
    if (rc != SQLITE_ROW) return ErrorOf(db, rc, "switching to write-ahead logging");
    if (s.text(0) != "wal")
      return Status::Error(Code::Failed, "the archive cannot use write-ahead logging here");
  }
  const int rc = Exec(db, durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
  if (rc != SQLITE_OK) return ErrorOf(db, rc, "setting synchronous writes");
  return Status::Ok();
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
    if (const char* h = std::getenv("HOME"); h && *h) {
      home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    }
    base = home + "/.local/share";
  }
  return base + "/Norvane/Librato/archive.sqlite3";
}

// A failure to open that comes from a medium or a folder we may not write
// to says so: the operator can act on that, not on "unable to open".
Status Explained(Status st, const std::string& path) {
  if (st.code != Code::CannotOpen && st.code != Code::Failed) return st;
  const std::string folder = fs::path(path).parent_path().string();
  for (const std::string& p : {path, folder.empty() ? std::string(".") : folder})
    if (::access(p.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
      return Status::Error(Code::ReadOnly, "the archive " + path + " cannot be written (" +
                                               std::strerror(errno) + ")");
  return st;
}

OpenResult OpenSqliteArchive(const std::string& path, const OpenOptions& options) {
  OpenResult result;
  const bool program = options.mode == OpenOptions::Mode::Program;
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!program && !exists) {
    result.status = Status::Error(Code::CannotOpen, "no archive at " + path);
    return result;
  }

  if (exists) {
    // Is it an archive in good order?
    std::string damage = ShapeProblem(path);
    Opened o;
    if (damage.empty()) {
      o = OpenConnection(path, program ? Access::ReadWrite : Access::ReadOnly,
                         options.busyTimeoutMs);
      // The whole file is checked when the program starts; the tools read
      // it as it is (verify runs the full check itself).
      if (o.db) {
        Status st;
        if (program) damage = QuickCheck(o.db, st);
        if (!st.ok() && damage.empty()) {
          sqlite3_close_v2(o.db);
          result.status = Explained(st, path);
          return result;
        }
      } else if (o.status.code == Code::Damaged) {
        damage = o.status.detail;
      } else {
        result.status = Explained(o.status, path);
        return result;
      }
    }
    if (damage.empty()) {
      int version = 0;
      Status st = ReadUserVersion(o.db, version);
      // The program writes a new archive under another name and renames it
      // only when its schema is in: a file here without one is no archive,
      // or one that lost its content.
      if (st.ok() && version == 0)
        st = Status::Error(Code::Damaged, "the file holds no archive (schema version 0)");
      if (st.ok() && program) st = Configure(o.db, o.writable, options.durable);
      if (st.ok()) st = Migrate(o.db, version, o.writable && program);
      if (st.ok()) {
        result.store = std::make_unique<SqliteStore>(o.db, path, o.writable);
        return result;
      }
      sqlite3_close_v2(o.db);
      if (st.code != Code::Damaged) {
        result.status = Explained(st, path);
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
    std::string error;
    if (!MoveAside(path, result.movedAside, error)) {
      result.status = Status::Error(
          Code::Damaged, "the archive " + path + " is damaged (" + damage + ") and " + error);
      return result;
    }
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
    if (st.ok()) st = Migrate(o.db, 0, true);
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
  fs::rename(fresh, path, ec);
  if (ec) {
    removeFresh();
    result.status =
        Status::Error(Code::CannotCreate, "cannot create " + path + ": " + ec.message());
    return result;
  }
  Opened o = OpenConnection(path, Access::ReadWrite, options.busyTimeoutMs);
  Status st = o.db ? Configure(o.db, o.writable, options.durable) : o.status;
  if (!st.ok()) {
    if (o.db) sqlite3_close_v2(o.db);
    result.status = st;
    return result;
  }
  result.store = std::make_unique<SqliteStore>(o.db, path, o.writable);
  return result;
}

}  // namespace librato::archive
