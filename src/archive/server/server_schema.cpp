// The laboratory's archive on the server: its schema created and brought
// forward by `librato-archive server init`, one transaction per version
// (the versions' SQL: server_schema_steps.cpp), run once by the database's
// administrator; and `server check`.
#include <string>
#include <vector>

#include "archive/server/server_schema_steps.h"
#include "archive/server/server_store.h"

namespace librato::archive {

namespace {

using Code = Status::Code;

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

std::string Quoted(PgConnection& c, const std::string& name) {
  PgResult r;
  if (!c.exec("SELECT quote_ident($1)", {PgParam::Text(name)}, r).ok() || r.rows() != 1)
    return "\"" + name + "\"";
  return r.bytes(0, 0);
}

// The archive's roles, made when missing; an administrator who is no
// superuser is made a member of the roles whose objects a step changes (the
// owner, and whoever owned the schema before), and `granted` names those
// memberships, to be given back once init is done.
Status PrepareRoles(PgConnection& c, bool superuser, std::vector<std::string>& granted) {
  Status st = c.exec(R"SQL(DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'librato_owner') THEN
    CREATE ROLE librato_owner NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'librato_writer') THEN
    CREATE ROLE librato_writer NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'librato_reader') THEN
    CREATE ROLE librato_reader NOLOGIN;
  END IF;
END $$)SQL");
  if (!st.ok() || superuser) return st;
  PgResult r;
  st = c.exec(
      "SELECT DISTINCT x.name FROM (SELECT 'librato_owner'::text AS name UNION ALL "
      "SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = 'librato') x "
      "WHERE NOT pg_has_role(current_user, x.name, 'MEMBER')",
      {}, r);
  for (int i = 0; st.ok() && i < r.rows(); ++i) {
    const std::string role = r.bytes(i, 0);
    st = c.exec("GRANT " + Quoted(c, role) + " TO CURRENT_USER");
    if (st.ok()) granted.push_back(role);
  }
  return st;
}

}  // namespace

Status InitServerArchive(const std::string& conninfo, std::vector<std::string>& log) {
  Status st;
  // No statement limit: a step may rewrite every run once; a lock is waited
  // for a few seconds only, so that init never queues the workstations
  // behind it for long.
  PgConnection::Options o;
  o.serverStatementTimeoutMs = 0;
  std::unique_ptr<PgConnection> c = PgConnection::Open(conninfo, o, st);
  if (!c) return st;
  log.push_back("connected to " + c->describe());
  PgResult r;
  st = c->exec(
      "SELECT rolsuper, rolcreaterole, current_setting('server_encoding') FROM pg_roles "
      "WHERE rolname = current_user",
      {}, r);
  if (!st.ok()) return st;
  const bool superuser = r.flag(0, 0);
  if (!superuser && !r.flag(0, 1))
    return Status::Error(
        Code::ReadOnly,
        "server init makes the archive's roles and is run once by the database's administrator "
        "(a superuser, or a role with CREATEROLE that owns the database); " +
            c->role() + " is neither");
  if (r.bytes(0, 2) != "UTF8")
    return Status::Error(Code::Failed, "the database's encoding is " + r.bytes(0, 2) +
                                           ": the archive needs UTF8 (createdb -E UTF8)");
  std::string previousOwner;
  std::vector<std::string> granted;
  for (bool first = true;; first = false) {
    // One administrator at a time: the version is read and stepped under
    // the lock, each step in its own transaction.
    if (!(st = c->exec("BEGIN")).ok()) return st;
    st = c->exec("SELECT pg_advisory_xact_lock(7150216581)");
    std::vector<std::string> grantedNow;
    if (st.ok()) st = PrepareRoles(*c, superuser, grantedNow);
    int version = 0;
    if (st.ok()) st = VersionOf(*c, version);
    if (st.ok() && version > 0 && first &&
        (st = c->exec("SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = 'librato'",
                      {}, r))
            .ok() &&
        r.rows() == 1)
      previousOwner = r.bytes(0, 0);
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
      // The memberships are kept until the index below is made.
      if (!(st = c->exec("COMMIT")).ok()) return st;
      granted.insert(granted.end(), grantedNow.begin(), grantedNow.end());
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
            " (server init is run by the database's administrator: a superuser, or a role "
            "with CREATEROLE that owns the database)";
      return st;
    }
    granted.insert(granted.end(), grantedNow.begin(), grantedNow.end());
    log.push_back("schema version " + std::to_string(version + 1) + " made");
  }
  // The text filter's index, where the trigram extension can be had (it
  // ships with the server).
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
  // The administrator keeps no part of the archive.
  for (const std::string& role : granted) {
    st = c->exec("REVOKE " + Quoted(*c, role) + " FROM CURRENT_USER");
    if (!st.ok()) return st;
  }
  log.push_back(
      "roles: librato_owner owns the archive and cannot log in; a login role granted it "
      "(only while the laboratory needs one) may begin a maintenance transaction with "
      "SELECT librato.begin_maintenance('its reason'), which the archive's journal keeps");
  log.push_back(
      "roles: librato_writer is granted to each workstation's login role (GRANT librato_writer "
      "TO comparator1), which may add only its own runs; librato_reader to the quality manager's "
      "and the auditors' login roles, which read");
  if (!previousOwner.empty() && previousOwner != "librato_owner")
    log.push_back("the archive belonged to " + previousOwner +
                  " until now and belongs to librato_owner: " + previousOwner +
                  " needs neither its login nor CREATEROLE for the archive any more");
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
  out.transport = c.transport();
  out.sslMode = c.sslMode();
  PgResult r;
  Status st = c.exec(
      "SELECT pg_has_role(current_user, o.oid, 'USAGE'), "
      "has_function_privilege('librato.append_entries(uuid, bytea[], bytea[])', 'EXECUTE'), "
      "has_table_privilege('librato.runs', 'SELECT'), "
      "(SELECT count(*) FROM librato.runs), (SELECT count(*) FROM librato.entries), "
      "(SELECT count(*) FROM librato.runs WHERE outcome IS NULL), "
      "has_function_privilege('librato.begin_maintenance(text)', 'EXECUTE'), "
      "o.rolname::text, o.rolcanlogin, o.rolcreaterole, o.rolsuper, "
      "(SELECT count(*) FROM librato.certificate_numbers) "
      "FROM pg_roles o WHERE o.oid = (SELECT relowner FROM pg_class "
      "WHERE oid = 'librato.runs'::regclass)",
      {}, r);
  if (!st.ok()) return st;
  out.owner = r.flag(0, 0);
  out.canSend = r.flag(0, 1);
  out.canRead = r.flag(0, 2);
  out.runs = r.i64(0, 3);
  out.entries = r.i64(0, 4);
  out.openRuns = r.i64(0, 5);
  out.canMaintain = r.flag(0, 6);
  out.ownerRole = r.bytes(0, 7);
  out.ownerLogsIn = r.flag(0, 8);
  out.ownerCreatesRoles = r.flag(0, 9) || r.flag(0, 10);
  out.certificateNumbers = r.i64(0, 11);
  st = c.exec(
      "SELECT workstation || ' (' || writer || ')', count(*) FROM librato.runs "
      "GROUP BY workstation, writer ORDER BY 1",
      {}, r);
  if (!st.ok()) return st;
  for (int i = 0; i < r.rows(); ++i) out.workstations.emplace_back(r.bytes(i, 0), r.i64(i, 1));
  // Every guard the schema sets on its tables, and whether it fires: one
  // disabled (or firing only for replication) lets what it guards through.
  st = c.exec("SELECT w.t || ' on librato.' || w.tab, t.tgenabled::text FROM (VALUES " +
                  std::string(kServerTriggers) +
                  ") w (tab, t) LEFT JOIN pg_trigger t ON t.tgname = w.t AND t.tgrelid = "
                  "('librato.' || w.tab)::regclass ORDER BY 1",
              {}, r);
  if (!st.ok()) return st;
  for (int i = 0; i < r.rows(); ++i) {
    const std::string state = r.isNull(i, 1) ? "" : r.bytes(i, 1);
    if (state == "O" || state == "A") continue;
    out.triggerProblems.push_back("trigger " + r.bytes(i, 0) +
                                  (state.empty()  ? " is missing"
                                   : state == "D" ? " is disabled"
                                                  : " fires only in replication sessions"));
  }
  return opened.store->journal(out.journal);
}

}  // namespace librato::archive
