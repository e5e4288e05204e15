// The laboratory's server over the network: two clusters of the test's own
// on the loopback address, one with TLS (a certificate for "localhost" made
// by the test's own CA with openssl) and one without. A connection string
// that names no sslmode is used with verify-full: the CA's certificate and
// the server's name are checked, and a server without TLS is refused.
// Anything weaker is taken only when the string (or the service entry it
// names) says so, and the tools say how the connection travels.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "archive/server/pg_connection.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::GiveTo;
using librato::testing::PgCluster;
using librato::testing::RunProgram;
using librato::testing::RunResult;

// A port nobody listens on now.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// The test's CA and the server's key and certificate (for "localhost"),
// readable by the server's user.
struct Certificates {
  TempDir dir;
  std::string why;
  std::string ca() const { return dir.file("ca.crt"); }
  Certificates() {
    ::chmod(dir.path.c_str(), 0755);
    const std::string d = dir.path.string();
    // Three openssl steps, run in order: a self-signed CA, then the server's key and signing
    // request for CN=localhost, then the CA signs that request, taking the subjectAltName from
    // san.ext.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-days",
         "2", "-subj", "/CN=Test laboratory CA"},
        {"openssl", "req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-keyout", d + "/server.key", "-out", d + "/server.csr",
         "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey",
         d + "/ca.key", "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile",
         d + "/san.ext"},
    };
    // Written before the steps run because the third step reads it; a client that checks the host
    // name matches "localhost" against this DNS entry.
    std::ofstream(d + "/san.ext") << "subjectAltName=DNS:localhost\n";
    for (const auto& step : steps) {
      const RunResult r = RunProgram(step, {}, "", 60);
      if (r.status != 0) {
        // Only the openssl subcommand and its error text are kept, e.g. "x509: ...", and
        // construction stops there, leaving the later files unmade.
        why = step[1] + ": " + r.err;
        return;
      }
    }
    ::chmod((d + "/server.key").c_str(), 0600);
    GiveTo("postgres", dir.path);
  }
};

// A laboratory database on a cluster that also listens on 127.0.0.1:port.
struct NetworkLab {
  // Declared before `cluster`, so the port is chosen before the cluster is built and the lambda
  // below can read it; reordering these members would hand the cluster a port of 0.
  int port = FreePort();
  PgCluster cluster;
  std::string why;
  NetworkLab(std::vector<std::string> settings)
      : cluster(false, [&] {
          settings.push_back("listen_addresses=127.0.0.1");
          settings.push_back("port=" + std::to_string(port));
          return settings;
        }()) {
    if (!cluster.ok()) {
      why = cluster.why();
      return;
    }
    RunResult r = cluster.psql("CREATE ROLE ws1 LOGIN; CREATE ROLE auditor LOGIN;");
    // The database is made only if both roles were created; any failure leaves its error in `why`
    // and skips the rest.
    if (r.status == 0) r = cluster.psql("CREATE DATABASE lab");
    if (r.status != 0) {
      why = r.err;
      return;
    }
    std::vector<std::string> log;
    const Status st = InitServerArchive(cluster.conninfo("admin", "lab"), log);
    if (!st.ok()) {
      why = st.detail;
      return;
    }
    // Granted only after init has run, so ws1 writes and auditor reads through the archive's roles
    // rather than owning anything.
    r = cluster.psql("GRANT librato_writer TO ws1; GRANT librato_reader TO auditor;");
    if (r.status != 0) why = r.err;
  }
  std::string over(const std::string& user, const std::string& more = "") const {
    return "host=localhost hostaddr=127.0.0.1 port=" + std::to_string(port) + " user=" + user +
           " dbname=lab" + (more.empty() ? "" : " " + more);
  }
};

TEST(ServerTls, WithoutAnSslmodeTheServerIsReachedOnlyOverVerifiedTls) {
  Certificates certs;
  ASSERT_TRUE(certs.why.empty()) << certs.why;
  NetworkLab tls({"ssl=on", "ssl_cert_file=" + certs.dir.file("server.crt"),
                  "ssl_key_file=" + certs.dir.file("server.key")});
  // No ssl settings, so this cluster speaks only unencrypted TCP.
  NetworkLab plain({});
  ASSERT_TRUE(tls.why.empty()) << tls.why;
  ASSERT_TRUE(plain.why.empty()) << plain.why;
  const std::string ca = "sslrootcert=" + certs.ca();
  // A service entry that names an sslmode, and one that names none.
  TempDir services;
  // plain-said states sslmode=disable and plain-unsaid states none, so a service entry's silence
  // is tested like a bare string's.
  std::ofstream(services.file("pg_service.conf"))
      << "[plain-said]\nhost=localhost\nhostaddr=127.0.0.1\nport=" << plain.port
      << "\nuser=ws1\ndbname=lab\nsslmode=disable\n"
      << "[plain-unsaid]\nhost=localhost\nhostaddr=127.0.0.1\nport=" << plain.port
      << "\nuser=ws1\ndbname=lab\n";
  ::setenv("PGSERVICEFILE", services.file("pg_service.conf").c_str(), 1);

  struct Case {
    const char* what;
    std::string conninfo;
    bool connects;
    Transport transport;
    const char* says;  // in the refusal
  };
  // Each case is a connection string, whether it opens and the transport reported, or the text
  // expected in the refusal when it does not.
  const Case cases[] = {
      {"no sslmode, the laboratory's CA given", tls.over("ws1", ca), true, Transport::Verified, ""},
      {"no sslmode, no CA on this computer",
       tls.over("ws1", "sslrootcert=" + services.file("none.crt")), false, Transport::Local,
       "give this computer the laboratory's CA certificate"},
      {"no sslmode, a name the certificate does not carry",
       "host=127.0.0.1 port=" + std::to_string(tls.port) + " user=ws1 dbname=lab " + ca, false,
       Transport::Local, "does not match host name"},
      {"no sslmode, a server without TLS", plain.over("ws1", ca), false, Transport::Local,
       "does not support SSL"},
      {"a service entry that names no sslmode, a server without TLS", "service=plain-unsaid " + ca,
       false, Transport::Local, "does not support SSL"},
      {"sslmode=require", tls.over("ws1", "sslmode=require"), true, Transport::Unverified, ""},
      {"sslmode=verify-ca", tls.over("ws1", "sslmode=verify-ca " + ca), true, Transport::Unverified,
       ""},
      {"sslmode=disable, a server without TLS", plain.over("ws1", "sslmode=disable"), true,
       Transport::Unencrypted, ""},
      {"sslmode=prefer, a server without TLS", plain.over("ws1", "sslmode=prefer"), true,
       Transport::Unencrypted, ""},
      {"a service entry that says sslmode=disable", "service=plain-said", true,
       Transport::Unencrypted, ""},
      {"the server's own socket", tls.cluster.conninfo("ws1", "lab"), true, Transport::Local, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerOpenResult r = ServerStore::Open(c.conninfo);
    ASSERT_EQ(r.store != nullptr, c.connects) << r.status.detail;
    // Every refusal is Unreachable; only its detail tells which check failed.
    if (!c.connects) {
      EXPECT_EQ(r.status.code, Status::Code::Unreachable);
      EXPECT_NE(r.status.detail.find(c.says), std::string::npos) << r.status.detail;
      continue;
    }
    // The connection's own verdict on how it travels, from the socket up to a verified
    // certificate.
    EXPECT_EQ(r.store->connection().transport(), c.transport);
  }

  // The tools say how the connection travels; the server notes where each
  // run came from.
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  // The archive tool is run as a separate program, its path placed before the arguments.
  const auto tool = [](std::vector<std::string> args) {
    args.insert(args.begin(), LIBRATO_ARCHIVE_PROGRAM);
    return RunProgram(args, {}, "", 120);
  };
  // The auditor only reads, which is enough for `server check`.
  const RunResult verified = tool({"--server", tls.over("auditor", ca), "server", "check"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find(
                "connection: TLS, the server's certificate verified (sslmode=verify-full)\n"),
            std::string::npos)
      << verified.out;
  const RunResult unverified =
      tool({"--server", tls.over("auditor", "sslmode=require"), "server", "check"});
  EXPECT_NE(
      unverified.out.find("connection: TLS, but the server is not verified (sslmode=require)\n"),
      std::string::npos)
      << unverified.out;
  const RunResult sync =
      tool({"--server", plain.over("ws1", "sslmode=disable"), "sync", "--archive", path});
  EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
  // rfind at position 0 checks that the warning is the first thing sync prints, not merely
  // somewhere in its output.
  EXPECT_EQ(sync.out.rfind("the connection to the server is unencrypted (sslmode=disable)\n", 0),
            0u)
      << sync.out;
  const RunResult check =
      tool({"--server", plain.over("ws1", "sslmode=disable"), "server", "check"});
  EXPECT_NE(check.out.find("connection: unencrypted (sslmode=disable)\n"), std::string::npos)
      << check.out;
  EXPECT_EQ(
      plain.cluster.psql("SELECT DISTINCT host(client) FROM librato.runs", "admin", "lab").out,
      "127.0.0.1\n");
  EXPECT_EQ(
      plain.cluster.psql("SELECT host(client) FROM librato.identities LIMIT 1", "admin", "lab").out,
      "127.0.0.1\n");
  ::unsetenv("PGSERVICEFILE");
}

}  // namespace
}  // namespace librato::archive::testing
