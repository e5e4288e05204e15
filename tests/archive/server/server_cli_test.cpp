// librato-archive against the laboratory's server, as a program: `sync`
// sends a workstation's archive and says what the server took and what it
// refused; `list`, `table`, `protocol`, `export` and `verify` with --server
// give what they give for the local archive; `server init` and `server
// check`; the command lines that make no sense are refused. The paths run as
// an unprivileged user too when the tests run as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "protocol/docx_document.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::AsUser;
using librato::testing::GiveTo;
using librato::testing::kUnprivileged;
using librato::testing::LabServer;
using librato::testing::RunProgram;
using librato::testing::RunResult;

RunResult Tool(std::vector<std::string> args, const std::string& user = "") {
  args.insert(args.begin(), LIBRATO_ARCHIVE_PROGRAM);
  return RunProgram(user.empty() ? args : AsUser(user, args), {}, "", 120);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

// uuid -> the fields of its `list --wide` line.
std::map<std::string, std::vector<std::string>> Wide(const std::string& out) {
  std::map<std::string, std::vector<std::string>> m;
  for (const std::string& line : librato::testing::Lines(out)) {
    std::vector<std::string> f = Fields(line);
    if (f.size() == 11) m[f[8]] = f;
  }
  return m;
}

std::string Content(const std::string& docx) {
  DocxDocument d = DocxDocument::Open(docx);
  return d.partXml("word/document.xml") + d.partXml("word/footer1.xml");
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(ServerCli, SyncThenEveryReadingCommandGivesWhatTheLocalArchiveGives) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  ::chmod(dir.path.c_str(), 0755);
  const std::string path = dir.file("ws1.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  GiveTo(kUnprivileged, dir.path);
  const std::string ws1 = lab.as("ws1");

  // As the workstation's own (unprivileged) user, when there is one.
  const RunResult sync = Tool({"--server", ws1, "sync", "--archive", path}, kUnprivileged);
  EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
  const std::vector<std::string> lines = librato::testing::Lines(sync.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "run 1 " + uuids[0] + ": header on the server");
  EXPECT_EQ(lines.back().rfind("sync: " + std::to_string(uuids.size()) + " runs, ", 0), 0u)
      << lines.back();
  EXPECT_EQ(Tool({"--server", ws1, "sync", "--archive", path}).out,
            "sync: 0 runs, 0 headers and entries taken by the server\n");

  const RunResult localList = Tool({"--archive", path, "list", "--wide"});
  const RunResult serverList =
      Tool({"--server", lab.as("auditor"), "list", "--wide"}, kUnprivileged);
  ASSERT_EQ(serverList.status, 0) << serverList.err;
  const auto local = Wide(localList.out), server = Wide(serverList.out);
  ASSERT_EQ(local.size(), uuids.size());
  ASSERT_EQ(server.size(), uuids.size());
  for (const std::string& uuid : uuids) {
    SCOPED_TRACE(uuid);
    const std::vector<std::string>& l = local.at(uuid);
    const std::vector<std::string>& s = server.at(uuid);
    for (std::size_t f = 1; f < 10; ++f) EXPECT_EQ(s[f], l[f]) << "field " << f;
    EXPECT_EQ(s[9], HostName());
    EXPECT_EQ(l[10], "");
    EXPECT_EQ(s[10], "ws1");
    const RunResult a = Tool({"--archive", path, "table", l[0]});
    const RunResult b = Tool({"--server", ws1, "table", s[0]});
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, a.out);
    const std::string la = dir.file("l.csv"), sa = dir.file("s.csv");
    ASSERT_EQ(Tool({"--archive", path, "export", l[0], la}).status, 0);
    ASSERT_EQ(Tool({"--server", ws1, "export", s[0], sa}).status, 0);
    EXPECT_EQ(librato::testing::ReadText(sa), librato::testing::ReadText(la));
  }
  // The protocol of the run with the saved protocol and its annexes (the
  // server numbered the runs as they arrived, in the file's order, so even
  // the archive lines at their ends agree).
  const std::string lp = dir.file("l.docx"), sp = dir.file("s.docx");
  ASSERT_EQ(Tool({"--archive", path, "protocol", local.at(uuids[0])[0], lp}).status, 0);
  const RunResult built = Tool({"--server", ws1, "protocol", server.at(uuids[0])[0], sp});
  ASSERT_EQ(built.status, 0) << built.err;
  // The same but for the archive line: the server's names the run by its
  // identity beside the server's number, the entry and hash alike.
  std::string expected = Content(lp);
  const std::string localLine = "Архив поверок: поверка № " + local.at(uuids[0])[0] + ", запись ";
  const std::size_t at = expected.find(localLine);
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, localLine.size(),
                   "Архив лаборатории: поверка " + uuids[0] + " (№ " + server.at(uuids[0])[0] +
                       " на сервере), запись ");
  const std::string content = Content(sp);
  EXPECT_TRUE(content == expected) << "the server's protocol differs beyond its archive line";
  // Its archive line names the run as the archive it came from numbers it.
  const RunResult matches = Tool({"--server", ws1, "verify", "--protocol", sp});
  EXPECT_EQ(matches.status, 0) << matches.out << matches.err;
  EXPECT_NE(matches.out.find("matches the archive"), std::string::npos) << matches.out;
  // The plain list: the same lines but for the numbering.
  EXPECT_EQ(librato::testing::Lines(Tool({"--server", ws1, "list"}).out).size(), uuids.size());

  const RunResult verify = Tool({"--server", ws1, "verify"});
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(verify.out, "archive ok: " + std::to_string(uuids.size()) + " runs verified\n");

  const RunResult check = Tool({"--server", ws1, "server", "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  for (const std::string& want :
       {std::string("schema version: 3\n"), std::string("certificate numbers given: 0\n"),
        std::string("role: ws1 (sends runs: yes, reads: yes, owns the archive: no)\n"),
        "runs: " + std::to_string(uuids.size()) + " (without an end: 0)\n",
        "workstation " + HostName() + " (ws1): " + std::to_string(uuids.size()) + " runs\n"})
    EXPECT_NE(check.out.find(want), std::string::npos) << want << "in\n" << check.out;
  EXPECT_NE(Tool({"--server", lab.as("auditor"), "server", "check"})
                .out.find("role: auditor (sends runs: no, reads: yes, owns the archive: no)"),
            std::string::npos);
  EXPECT_NE(
      Tool({"--server", lab.as("keeper"), "server", "check"}).out.find("owns the archive: yes"),
      std::string::npos);
}

TEST(ServerCli, ARefusedRunIsNamedWithItsReasonAndTheExitStatusSaysSo) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws2.sqlite3");
  const std::vector<std::string> uuids = RecordVariedRuns(path, kFirstDay, dir.path.string());
  // ws1 sent the header of the second run first.
  {
    auto ws1 = lab.open("ws1");
    ASSERT_TRUE(ws1);
    auto store = OpenProgram(path);
    RunId id = 0;
    StoredRun run;
    ASSERT_TRUE(store->findRun(uuids[1], id).ok());
    ASSERT_TRUE(store->loadRun(id, run).ok());
    ServerAnswer a;
    ASSERT_TRUE(ws1->sendHeader(run, a).ok());
  }
  const RunResult sync = Tool({"--server", lab.as("ws2"), "sync", "--archive", path});
  EXPECT_EQ(sync.status, 1);
  const std::string refused = "run 2 " + uuids[1] + " (protocol П-101, started ";
  const std::size_t at = sync.out.find(refused);
  ASSERT_NE(at, std::string::npos) << sync.out;
  const std::string line = sync.out.substr(at, sync.out.find('\n', at) - at);
  // Told that another role holds it, not that the file was altered.
  EXPECT_NE(line.find(") held on the server by another role: run " + uuids[1] + " was sent by"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("(role ws1): role ws2 may not send it"), std::string::npos) << line;
  EXPECT_NE(sync.out.find("; 1 run refused\n"), std::string::npos) << sync.out;
  // Not offered again until asked for, but named at every sync, which says
  // so by its status; offered again, refused again.
  const RunResult again = Tool({"--server", lab.as("ws2"), "sync", "--archive", path});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find(refused), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(") refused by the server earlier (noted "), std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("sync: 0 runs, 0 headers and entries taken by the server; 1 run "
                           "refused before\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(Tool({"--server", lab.as("ws2"), "sync", "--archive", path, "--retry-refused"}).status,
            1);
}

TEST(ServerCli, CommandLinesThatMakeNoSenseAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--server", "service=x", "--archive", "a.sqlite3", "list"},
       2,
       "only sync, verify and certificate take both"},
      {{"sync"}, 2, "sync needs --server"},
      {{"server", "init"}, 2, "needs --server"},
      {{"--server", "service=x", "server"}, 2, "server needs init or check"},
      {{"--server", "service=x", "backup", "b.sqlite3"}, 2, "PostgreSQL's own tools"},
      {{"--server"}, 2, "--server needs a connection string"},
      {{"--server", "host=/nonexistent-librato user=x", "list"}, 1, "cannot connect"},
      // A password on a command line others may read, as in the settings.
      {{"--server", "host=lab user=ws1 password=secret", "sync"}, 2, "it holds a password"},
      {{"--server", "host=lab user=ws1 sslpassword=secret", "list"}, 2, "it holds a password"},
      {{"--server", "postgresql://ws1:secret@lab/librato", "server", "check"},
       2,
       "it holds a password"},
      {{"--server", "host='lab", "list"}, 2, "the connection string is refused"},
      {{"--server", "service=x", "sync", "--time-limit", "0"}, 2, "--time-limit needs a number"},
  };
  for (const Case& c : cases) {
    const RunResult r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace librato::archive::testing
