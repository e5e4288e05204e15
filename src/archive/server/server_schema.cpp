// The laboratory's archive on the server: its schema created and brought
// forward by `librato-archive server init`, one transaction per version
// (the versions' SQL: server_schema_steps.cpp); and `server check`.
#include <string>
#include <vector>

#include "archive/server/server_schema_steps.h"
#include "archive/server/server_store.h"

namespace librato::archive {

namespace {

// The version the database holds: 0 when it holds no archive yet.
Status VersionOf(PgConnection& c, int& version) {
  version = 0;
  PgResult r;
  Status st = c.exec("SELECT to_regclass('librato.meta') IS NOT NULL", {}, r);
  if (!st.ok() || !r.flag(0, 0)) return st;
  st = c.exec("SELECT value::integer FROM librato.meta WHERE key = 'schema_version'", {}, r);
  if (st.ok() && r.rows() == 1) version = static_cast<int>(r.i64(0, 0));
  return st;
}

}  // namespace

Status InitServerArchive(const std::string& conninfo, std::vector<std::string>& log) {
  Status st;
  std::unique_ptr<PgConnection> c = PgConnection::Open(conninfo, {}, st);
  if (!c) return st;
  log.push_back("connected to " + c->describe());
  for (;;) {
    // One administrator at a time: the version is read and stepped under
    // the lock, each step in its own transaction.
    if (!(st = c->exec("BEGIN")).ok()) return st;
    st = c->exec("SELECT pg_advisory_xact_lock(7150216581)");
    int version = 0;
    if (st.ok()) st = VersionOf(*c, version);
    if (!st.ok()) {
      c->exec("ROLLBACK");
      return st;
    }
    if (version > kServerSchemaVersion) {
      c->exec("ROLLBACK");
      return Status::Error(Status::Code::TooNew, "the server's archive has schema version " +
                                                     std::to_string(version) +
                                                     "; this program knows up to " +
                                                     std::to_string(kServerSchemaVersion));
    }
    if (version == kServerSchemaVersion) {
      c->exec("ROLLBACK");
      log.push_back("schema version " + std::to_string(version) + ": up to date");
      break;
    }
    st = c->script(ServerSchemaSteps()[static_cast<std::size_t>(version)]);
    if (st.ok())
      st = c->exec("UPDATE librato.meta SET value = '" + std::to_string(version + 1) +
                   "' WHERE key = 'schema_version'");
    if (st.ok()) st = c->exec("COMMIT");
    if (!st.ok()) {
      const std::string state = c->sqlState();
      c->exec("ROLLBACK");
      if (state == "42501")
        st.detail +=
            " (run init as the database's owner; the roles librato_writer and "
            "librato_reader need CREATEROLE unless they exist already)";
      return st;
    }
    log.push_back("schema version " + std::to_string(version + 1) + " made");
  }
  // The text filter's index, where the trigram extension can be had (it
  // ships with the server; the owner of the database may create it).
  PgResult r;
  st = c->exec("CREATE EXTENSION IF NOT EXISTS pg_trgm");
  if (st.ok())
    st = c->exec(
        "SELECT quote_ident(n.nspname) FROM pg_extension e "
        "JOIN pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'pg_trgm'",
        {}, r);
  if (st.ok() && r.rows() == 1)
    st = c->exec("CREATE INDEX IF NOT EXISTS runs_search ON librato.runs USING gin (search " +
                 r.bytes(0, 0) + ".gin_trgm_ops)");
  if (st.ok() && r.rows() == 1) {
    log.push_back("the text filter has its index (pg_trgm)");
  } else {
    log.push_back("no trigram index (" + (st.ok() ? std::string("pg_trgm missing") : st.detail) +
                  "): the text filter reads every run");
  }
  return Status::Ok();
}

Status CheckServerArchive(const std::string& conninfo, ServerCheck& out) {
  out = ServerCheck{};
  ServerOpenResult opened = ServerStore::Open(conninfo);
  if (!opened.store) return opened.status;
  PgConnection& c = opened.store->connection();
  out.schemaVersion = opened.store->schemaVersion();
  out.serverId = opened.store->serverId();
  out.role = opened.store->role();
  PgResult r;
  Status st = c.exec(
      "SELECT pg_has_role(current_user, (SELECT relowner FROM pg_class "
      "WHERE oid = 'librato.runs'::regclass), 'USAGE'), "
      "has_function_privilege('librato.append_entries(uuid, bytea[], bytea[])', 'EXECUTE'), "
      "has_table_privilege('librato.runs', 'SELECT'), "
      "(SELECT count(*) FROM librato.runs), (SELECT count(*) FROM librato.entries), "
      "(SELECT count(*) FROM librato.runs WHERE outcome IS NULL), "
      "(SELECT count(*) FROM librato.certificate_numbers)",
      {}, r);
  if (!st.ok()) return st;
  out.owner = r.flag(0, 0);
  out.canSend = r.flag(0, 1);
  out.canRead = r.flag(0, 2);
  out.runs = r.i64(0, 3);
  out.entries = r.i64(0, 4);
  out.openRuns = r.i64(0, 5);
  out.certificateNumbers = r.i64(0, 6);
  st = c.exec(
      "SELECT workstation || ' (' || writer || ')', count(*) FROM librato.runs "
      "GROUP BY workstation, writer ORDER BY 1",
      {}, r);
  if (!st.ok()) return st;
  for (int i = 0; i < r.rows(); ++i) out.workstations.emplace_back(r.bytes(i, 0), r.i64(i, 1));
  return Status::Ok();
}

}  // namespace librato::archive
