// The online copy of the whole archive into a new file.
#include "archive/sqlite_detail.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace librato::archive::detail {

namespace fs = std::filesystem;

Status SqliteStore::backup(const std::string& path) {
  // Into a new file beside the target, renamed over it only when complete.
  const std::string tmp = path + ".part-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove(tmp, ec);
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto fail = [&](int code, const std::string& what) {
    Status st = ErrorOf(dst, code, what);
    if (st.code == Code::CannotOpen) st.code = Code::CannotCreate;
    sqlite3_close_v2(dst);
    fs::remove(tmp, ec);
    return st;
  };
  if (rc != SQLITE_OK) return fail(rc, "creating " + tmp);
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", fileDb(), "main");
  if (!b) return fail(sqlite3_errcode(dst), "starting the backup");
  // In one step: one read snapshot of the whole archive. With the log a
  // reader does not hold up the program's writes, and a copy made in steps
  // would start again at every write the program makes in between.
  do {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return fail(rc, "copying the archive");
  // A copy is one self-contained file: no write-ahead log beside it.
  rc = Exec(dst, "PRAGMA journal_mode = DELETE");
  if (rc == SQLITE_OK) rc = Exec(dst, "PRAGMA synchronous = FULL");
  if (rc != SQLITE_OK) return fail(rc, "finishing the copy");
  rc = sqlite3_close(dst);
  dst = nullptr;
  if (rc != SQLITE_OK) {
    fs::remove(tmp, ec);
    return Status::Error(Code::Failed, "closing the copy");
  }
  // The copy's bytes on disk before its name replaces the old one.
  if (const int fd = ::open(tmp.c_str(), O_RDONLY); fd >= 0) {
    const int ok = ::fsync(fd);
    ::close(fd);
    if (ok != 0) {
      fs::remove(tmp, ec);
      return Status::Error(errno == ENOSPC ? Code::DiskFull : Code::Failed,
                           "writing the copy to disk");
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return Status::Error(Code::CannotCreate, "cannot put the copy at " + path);
  }
  // And the new name in its folder.
  std::string folder = fs::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return Status::Ok();
}

Status SqliteStore::checkpoint() {
  if (file_.memory || file_.original || !file_.writable) return Status::Ok();
  // Passive: folds in what no reader needs, never waits for one.
  const int rc =
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc == SQLITE_OK || (rc & 0xFF) == SQLITE_BUSY) return Status::Ok();
  return ErrorOf(db_, rc, "folding the log into the archive");
}

}  // namespace librato::archive::detail
