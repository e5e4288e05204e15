// Errors of the library as the archive reports them, and the plan as text.
#include "archive/sqlite_detail.h"

#include <cerrno>

namespace librato::archive::detail {

// The primary code is the low byte of an extended one: SQLITE_IOERR_WRITE, 778, gives 10,
// SQLITE_IOERR, which no case names, so errno decides. A full disk or quota wins over any other
// code.
Code CodeOf(sqlite3* db, int rc) {
  const int primary = rc & 0xFF;
  const int err = db ? sqlite3_system_errno(db) : 0;
  if (primary == SQLITE_FULL || err == ENOSPC || err == EDQUOT) return Code::DiskFull;
  switch (primary) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return Code::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Code::ReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Code::Busy;
    case SQLITE_CANTOPEN:
      return Code::CannotOpen;
    default:
      break;
  }
  // Without a connection err is 0, so a code no case names can only end as Failed.
  if (err == EACCES || err == EPERM || err == EROFS) return Code::ReadOnly;
  return Code::Failed;
}

Status ErrorOf(sqlite3* db, int rc, const std::string& what) {
  std::string detail = what + ": ";
  detail += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Status::Error(CodeOf(db, rc), detail);
}

std::string PlanText(const Plan& plan) {
  std::string s;
  for (ProcedureStep p : plan) s += static_cast<char>('0' + static_cast<int>(p));
  return s;
}

Plan PlanOf(const std::string& text) {
  Plan p;
  for (char c : text)
    if (c >= '0' && c <= '6') p.push_back(static_cast<ProcedureStep>(c - '0'));
  return p;
}

}  // namespace librato::archive::detail
