#pragma once
// Temporary folders, raw SQLite access and file bytes for the archive tests.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_chain.h"
#include "archive/sqlite_store.h"

namespace librato::archive::testing {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "librato-archive-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A connection of the test's own, as a laboratory's sqlite3 tool would open it.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  ~RawDb() { sqlite3_close(db_); }
  // Runs SQL; the error text, empty when it went through.
  std::string exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return {};
    std::string e = msg ? msg : "error";
    sqlite3_free(msg);
    return e;
  }
  // The first column of the first row, as text.
  std::string value(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return out;
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline std::unique_ptr<ArchiveStore> OpenProgram(const std::string& path) {
  OpenResult r = OpenSqliteArchive(path);
  EXPECT_TRUE(r.store) << r.status.detail;
  return std::move(r.store);
}

// What an editor who knows the hashing does after an edit: the run's header
// and every entry hashed again over the stored contents (the header in the
// given form), written over the stored hashes, and the run's head.
inline void Reseal(const std::string& path, const StoredRun& stored, int headerFormat) {
  StoredRun run = stored;
  run.header.format = headerFormat;
  RawDb db(path);
  const Hash header = HeaderHash(run.header);
  const std::string id = std::to_string(run.id);
  ASSERT_EQ(db.exec("UPDATE runs SET header_hash = x'" + HexOf(header) + "' WHERE id = " + id), "");
  Hash prev = header;
  for (Entry& e : run.entries) {
    e.hash = EntryHash(prev, e);
    prev = e.hash;
    const char* table = e.kind == EntryKind::Reading       ? "readings"
                        : e.kind == EntryKind::Computation ? "computations"
                                                           : "events";
    ASSERT_EQ(db.exec(std::string("UPDATE ") + table + " SET hash = x'" + HexOf(e.hash) +
                      "' WHERE run_id = " + id + " AND seq = " + std::to_string(e.seq)),
              "");
  }
  ASSERT_EQ(db.exec("UPDATE runs SET head_hash = x'" + HexOf(prev) + "' WHERE id = " + id), "");
}

// The archive as the program of schema version 3 wrote it: runs without
// identity (their headers hashed in the first form, every entry's hash
// chained again from there), no ledger, no notes of a server, nothing of the
// later columns.
inline void AsVersion3(const std::string& path) {
  std::vector<StoredRun> runs;
  {
    auto store = OpenProgram(path);
    std::vector<RunSummary> all;
    ASSERT_TRUE(store->listAll({}, all).ok());
    for (const RunSummary& s : all) {
      runs.emplace_back();
      ASSERT_TRUE(store->loadRun(s.id, runs.back()).ok());
    }
  }
  for (const StoredRun& run : runs) Reseal(path, run, 1);
  RawDb db(path);
  ASSERT_EQ(db.exec("DROP TABLE replication; DROP TABLE replication_server; "
                    "DROP TABLE ledger; DROP INDEX runs_open; DROP INDEX runs_uuid; "
                    "ALTER TABLE runs DROP COLUMN uuid; ALTER TABLE runs DROP COLUMN workstation; "
                    "ALTER TABLE runs DROP COLUMN simulated; "
                    "ALTER TABLE runs DROP COLUMN header_format; "
                    "ALTER TABLE events DROP COLUMN marked; ALTER TABLE events DROP COLUMN count; "
                    "ALTER TABLE events DROP COLUMN note; PRAGMA user_version = 3"),
            "");
}

}  // namespace librato::archive::testing
