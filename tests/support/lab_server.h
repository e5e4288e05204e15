#pragma once
// The laboratory's server for a test program: one cluster of the program's
// own (started at the first use, stopped at the program's end), and in it a
// fresh database per test, given the archive by the cluster's administrator
// ("admin", a superuser) with `server init`, as IT does once. The login
// roles: "ws1" and "ws2" (two workstations, members of librato_writer),
// "auditor" (librato_reader) and "keeper" (granted librato_owner, the
// archive's owner, for maintenance; no CREATEROLE).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/server/server_store.h"
#include "pg_cluster.h"

namespace librato::testing {

class LabServer {
 public:
  // The program's cluster, made at the first call.
  static PgCluster& Cluster() {
    static std::unique_ptr<PgCluster> cluster = [] {
      auto c = std::make_unique<PgCluster>();
      if (c->ok()) {
        const RunResult r = c->psql(
            "CREATE ROLE keeper LOGIN; CREATE ROLE ws1 LOGIN; CREATE ROLE ws2 LOGIN; "
            "CREATE ROLE auditor LOGIN;");
        EXPECT_EQ(r.status, 0) << r.err;
      }
      return c;
    }();
    return *cluster;
  }

  // A new laboratory database with the archive's schema; `ok()` says
  // whether it could be made.
  LabServer() {
    static int counter = 0;
    db_ = "lab" + std::to_string(++counter);
    PgCluster& c = Cluster();
    if (!c.ok()) {
      why_ = c.why();
      return;
    }
    RunResult r = c.psql("CREATE DATABASE " + db_);
    if (r.status != 0) {
      why_ = r.err;
      return;
    }
    std::vector<std::string> log;
    const archive::Status st = archive::InitServerArchive(as("admin"), log);
    if (!st.ok()) {
      why_ = st.detail;
      return;
    }
    // The group roles exist once the first database has the schema.
    r = c.psql(
        "GRANT librato_writer TO ws1, ws2; GRANT librato_reader TO auditor; "
        "GRANT librato_owner TO keeper;");
    if (r.status != 0) why_ = r.err;
  }

  // A maintenance transaction of the archive's owner around `sql`, with its
  // reason, as `role` (the owner's member); output and status.
  RunResult maintain(const std::string& sql, const std::string& reason = "a test's maintenance",
                     const std::string& role = "keeper") const {
    std::string quoted;
    for (char c : reason) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return psql("BEGIN; SELECT librato.begin_maintenance('" + quoted + "'); " + sql + "; COMMIT;",
                role);
  }

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& database() const { return db_; }
  std::string as(const std::string& role) const { return Cluster().conninfo(role, db_); }

  // One statement as `role` (the cluster's superuser unless named); output
  // and status.
  RunResult psql(const std::string& sql, const std::string& role = "admin") const {
    return Cluster().psql(sql, role, db_);
  }
  std::string value(const std::string& sql) const {
    RunResult r = psql(sql);
    EXPECT_EQ(r.status, 0) << sql << ": " << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  std::unique_ptr<archive::ServerStore> open(const std::string& role) const {
    archive::ServerOpenResult r = archive::ServerStore::Open(as(role));
    EXPECT_TRUE(r.store) << r.status.detail;
    return std::move(r.store);
  }

 private:
  std::string db_;
  std::string why_;
};

}  // namespace librato::testing
