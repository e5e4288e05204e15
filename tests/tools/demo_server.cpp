// Whole runs through librato-demo (the real window, serial channel and
// simulated balance) replicated to a laboratory server of the test's own, as
// the program replicates: two workstations at once, each with its own local
// archive (the second as an unprivileged user when the tests run as root),
// both runs arriving whole under their workstation; and a run during which
// the server is killed (SIGKILL of its postmaster) and started again only
// after the run ended: the run went on at its rhythm, and the whole run
// arrives, once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <regex>

#include "demo_process.h"
#include "support/lab_server.h"

namespace librato::testing {
namespace {

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

std::string HostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

std::vector<std::string> DemoArgs(const std::string& dir, const std::string& conninfo,
                                  const std::string& protocol, int weights) {
  std::string tests = "100.0012";
  for (int w = 2; w <= weights; ++w) tests += ",99.9991";
  return {LIBRATO_DEMO_PROGRAM,
          "--archive",
          dir + "/archive.sqlite3",
          "--results",
          dir + "/results.tsv",
          "--weights",
          std::to_string(weights),
          "--individual",
          "1",
          "--readout",
          "3",
          "--settle",
          "0.3",
          "--tests",
          tests,
          "--protocol-number",
          protocol,
          "--time-limit",
          "150",
          "--server",
          conninfo,
          "--server-wait",
          "120"};
}

// The `list --wide` line of the run with `uuid`, split.
std::vector<std::string> WideLine(const std::string& list, const std::string& uuid) {
  for (const std::string& line : SplitText(list, '\n')) {
    const std::vector<std::string> f = SplitText(line, '\t');
    if (f.size() == 11 && f[8] == uuid) return f;
  }
  return {};
}

std::string OnlyUuid(const DemoTempDir& tmp, const std::string& archive) {
  const ToolResult local =
      RunToEnd({LIBRATO_ARCHIVE_PROGRAM, "--archive", archive, "list", "--wide"}, tmp);
  const std::vector<std::string> lines = SplitText(local.out, '\n');
  EXPECT_EQ(lines.size(), 1u) << local.out << local.err;
  const std::vector<std::string> f = SplitText(lines.empty() ? "" : lines[0], '\t');
  return f.size() == 11 ? f[8] : "";
}

TEST(DemoServer, TwoWorkstationsEachRunArrivesWholeUnderItsWorkstation) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  DemoTempDir tmp;
  const std::string a = tmp.path("ws1"), b = tmp.path("ws2");
  fs::create_directories(a);
  fs::create_directories(b);
  ::chmod(tmp.path("").c_str(), 0755);
  GiveTo(kUnprivileged, b);
  Spawned first(DemoArgs(a, lab.as("ws1"), "W-1", 1));
  std::vector<std::string> second = DemoArgs(b, lab.as("ws2"), "W-2", 1);
  if (::geteuid() == 0)
    second.insert(second.begin(), {"/usr/sbin/runuser", "-u", kUnprivileged, "--"});
  Spawned other(second);
  ASSERT_TRUE(first.started() && other.started());
  EXPECT_EQ(first.wait(), 0) << first.errText();
  EXPECT_EQ(other.wait(), 0) << other.errText();
  EXPECT_TRUE(Has(first.errText(), "librato-demo: the server holds the run")) << first.errText();
  EXPECT_TRUE(Has(other.errText(), "librato-demo: the server holds the run")) << other.errText();

  const ToolResult list =
      RunToEnd({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("auditor"), "list", "--wide"}, tmp);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(SplitText(list.out, '\n').size(), 2u) << list.out;
  for (const auto& [dir, role] : {std::pair{a, "ws1"}, std::pair{b, "ws2"}}) {
    SCOPED_TRACE(role);
    const std::string uuid = OnlyUuid(tmp, dir + "/archive.sqlite3");
    const std::vector<std::string> f = WideLine(list.out, uuid);
    ASSERT_EQ(f.size(), 11u) << list.out;
    EXPECT_EQ(f[3], "finished");
    EXPECT_EQ(f[7], "simulated");
    EXPECT_EQ(f[9], HostName());
    EXPECT_EQ(f[10], role);
    const ToolResult table =
        RunToEnd({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("auditor"), "table", f[0]}, tmp);
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out, ReadFile(dir + "/results.tsv"));
  }
  const ToolResult verify =
      RunToEnd({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("auditor"), "verify"}, tmp);
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(verify.out, "archive ok: 2 runs verified\n");
}

TEST(DemoServer, TheServerKilledDuringARunGetsTheWholeRunOnceWhenItIsBack) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  PgCluster& cluster = LabServer::Cluster();
  DemoTempDir tmp;
  const std::string dir = tmp.path("ws1");
  fs::create_directories(dir);
  std::vector<std::string> args = DemoArgs(dir, lab.as("ws1"), "K-1", 1);
  args.insert(args.end(), {"--timing", dir + "/timing.txt"});
  Spawned demo(args);
  ASSERT_TRUE(demo.started());
  // Mid-run: the first test weight is asked for.
  ASSERT_TRUE(demo.waitLine([](const std::string& l) { return Has(l, "prompt \"B1"); }, 120000))
      << demo.errText();
  cluster.kill();
  ASSERT_TRUE(
      demo.waitLine([](const std::string& l) { return Has(l, "waiting for the server"); }, 200000))
      << demo.errText();
  // The run has ended; what the server lacks waits.
  ASSERT_TRUE(demo.waitLine(
      [](const std::string& l) {
        return l.rfind("librato-demo: server backlog ", 0) == 0 && !Has(l, "backlog 0");
      },
      30000))
      << demo.errText();
  ASSERT_TRUE(cluster.start()) << cluster.why();
  EXPECT_EQ(demo.wait(), 0) << demo.errText();
  EXPECT_TRUE(Has(demo.errText(), "librato-demo: the server holds the run")) << demo.errText();

  // The run never waited for the server: its rhythm as the run-rhythm
  // benchmark bounds it.
  const std::string timing = ReadFile(dir + "/timing.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      timing, m, std::regex(R"(overhead beyond read-out: median (-?\d+) ms, max (-?\d+) ms)")))
      << timing;
  EXPECT_LE(std::stoi(m[1]), 150) << timing;
  EXPECT_LE(std::stoi(m[2]), 500) << timing;
  std::cout << m[0] << std::endl;

  // Whole and once.
  const std::string uuid = OnlyUuid(tmp, dir + "/archive.sqlite3");
  const std::string entries = lab.value(
      "SELECT count(*) || ' ' || count(DISTINCT seq) || ' ' || max(seq) FROM "
      "librato.entries e JOIN librato.runs r ON r.id = e.run_id WHERE r.uuid = '" +
      uuid + "'");
  const ToolResult head = RunToEnd({"sqlite3", dir + "/archive.sqlite3",
                                    "SELECT head_seq FROM runs WHERE uuid = '" + uuid + "'"},
                                   tmp);
  const std::string n = SplitText(head.out, '\n').at(0);
  EXPECT_EQ(entries, n + " " + n + " " + n);
  const ToolResult list =
      RunToEnd({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("ws1"), "list", "--wide"}, tmp);
  const std::vector<std::string> f = WideLine(list.out, uuid);
  ASSERT_EQ(f.size(), 11u) << list.out;
  const ToolResult table =
      RunToEnd({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("ws1"), "table", f[0]}, tmp);
  EXPECT_EQ(table.out, ReadFile(dir + "/results.tsv"));
  const ToolResult verify =
      RunToEnd({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("ws1"), "verify"}, tmp);
  EXPECT_EQ(verify.status, 0) << verify.out;
}

}  // namespace
}  // namespace librato::testing
