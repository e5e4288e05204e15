// The file's consistency: the library's own checks, and its size against its
// header.
#include "archive/sqlite_detail.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace librato::archive::detail {

namespace fs = std::filesystem;

Status SqliteStore::checkStorage(std::vector<std::string>& problems) {
  problems.clear();
  Stmt s;
  sqlite3* db = fileDb();
  int rc = s.prepare(db, "PRAGMA integrity_check");
  if (rc != SQLITE_OK) return ErrorOf(db, rc, "checking the database");
  while ((rc = s.step()) == SQLITE_ROW) {
    std::string line = s.text(0);
    if (line != "ok") problems.push_back(std::move(line));
  }
  if (rc != SQLITE_DONE) {
    Status st = ErrorOf(db, rc, "checking the database");
    if (st.code == Code::Damaged) {
      problems.push_back(st.detail);
      return Status::Ok();
    }
    return st;
  }
  return Status::Ok();
}

// The file's consistency (quick_check): "" when it is good, else what is wrong
// with it; a failure that is no damage (permissions, locks) in `st`.
std::string QuickCheck(sqlite3* db, Status& st) {
  Stmt s;
  int rc = s.prepare(db, "PRAGMA quick_check");
  std::string problems;
  if (rc == SQLITE_OK) {
    while ((rc = s.step()) == SQLITE_ROW) {
      const std::string line = s.text(0);
      if (line != "ok") problems += (problems.empty() ? "" : "; ") + line;
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    Status e = ErrorOf(db, rc, "checking the archive");
    if (e.code == Code::Damaged) return e.detail;
    st = e;
  }
  return problems;
}

// What the file's size says against its header: a database file is whole
// pages, and, while no log holds newer pages, at least as long as its header
// says. "" when nothing is wrong or the header is not readable (the library
// judges that).
std::string ShapeProblem(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size < 100) return {};
  unsigned char h[100];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  if (!read || std::memcmp(h, "SQLite format 3", 16) != 0) return {};
  auto be32 = [&](int at) {
    return std::uint32_t(h[at]) << 24 | std::uint32_t(h[at + 1]) << 16 |
           std::uint32_t(h[at + 2]) << 8 | std::uint32_t(h[at + 3]);
  };
  std::uint64_t page = std::uint64_t(h[16]) << 8 | h[17];
  if (page == 1) page = 65536;
  if (page < 512 || (page & (page - 1)) != 0) return {};
  if (size % page != 0)
    return "the file ends inside a page (" + std::to_string(size) + " bytes, pages of " +
           std::to_string(page) + ")";
  const bool sizeValid = be32(92) == be32(24) && be32(28) != 0;
  if (sizeValid && !fs::exists(path + "-wal", ec) && std::uint64_t(be32(28)) * page > size)
    return "the file is shorter than its header says (" + std::to_string(size) + " of " +
           std::to_string(std::uint64_t(be32(28)) * page) + " bytes)";
  return {};
}

}  // namespace librato::archive::detail
