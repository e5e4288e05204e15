// `librato-archive sync` killed with SIGKILL at random moments while it sends
// a workstation's archive, ten times, then run to its end: the server holds
// every run's header and every entry exactly once, and every chain checks.
// The moments are drawn after a random number of pieces the server has
// confirmed (the tool prints a line per piece before it notes it locally, so
// some kills fall between the server's commit and the local note) and a
// random delay within the next piece; the seed is printed and
// LIBRATO_KILL_SEED replays it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "../../tools/demo_process.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::archive::testing {
namespace {

using librato::testing::LabServer;
using librato::testing::Spawned;

std::uint64_t Seed() {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("LIBRATO_KILL_SEED"); s && *s)
    seed = std::strtoull(s, nullptr, 10);
  std::cout << "seed " << seed << " (LIBRATO_KILL_SEED=" << seed << " replays it)" << std::endl;
  return seed;
}

TEST(SyncKill, KilledTenTimesTheServerStillHoldsEveryEntryOnce) {
  LabServer lab;
  ASSERT_TRUE(lab.ok()) << lab.why();
  TempDir dir;
  const std::string path = dir.file("ws1.sqlite3");
  // Eighty runs in one file: many pieces to kill between.
  std::vector<std::string> uuids;
  for (int batch = 0; batch < 16; ++batch) {
    const std::vector<std::string> more =
        RecordVariedRuns(path, kFirstDay + 10 * batch, dir.path.string());
    uuids.insert(uuids.end(), more.begin(), more.end());
  }
  std::mt19937_64 rng(Seed());
  int kills = 0;
  int unnoted = 0;  // kills that left the server ahead of the local notes
  for (int round = 0; round < 40 && kills < 10; ++round) {
    const int pieces = std::uniform_int_distribution<int>(0, 4)(rng);
    const int micros = std::uniform_int_distribution<int>(0, 8000)(rng);
    Spawned sync({"/bin/sh", "-c",
                  std::string("exec ") + LIBRATO_ARCHIVE_PROGRAM + " --server '" + lab.as("ws1") +
                      "' sync --archive '" + path + "' 1>&2"});
    ASSERT_TRUE(sync.started());
    int seen = 0;
    const bool reached = sync.waitLine(
                             [&](const std::string& line) {
                               if (line.find(" on the server") != std::string::npos) ++seen;
                               return seen > pieces || line.rfind("sync:", 0) == 0;
                             },
                             60000) &&
                         seen > pieces;
    if (!reached) {
      EXPECT_EQ(sync.wait(), 0) << sync.errText();
      break;  // everything was sent before the moment came
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
    if (sync.kill() != 128 + SIGKILL) continue;
    ++kills;
    const std::string held = lab.value(
        "SELECT (SELECT count(*) FROM librato.runs) + (SELECT count(*) FROM librato.entries)");
    const std::string noted =
        RawDb(path).value("SELECT coalesce(sum(held_seq + 1), 0) FROM replication");
    if (held != noted) ++unnoted;
  }
  EXPECT_GE(kills, 10);
  std::cout << kills << " kills, " << unnoted
            << " of them between the server's commit and the local note" << std::endl;
  {
    auto store = OpenProgram(path);
    ReplicaBacklog left;
    ASSERT_TRUE(store->replicaNotes()->backlog(left).ok());
    std::cout << left.items << " headers and entries left for the last sync" << std::endl;
  }
  // The last one runs to its end.
  Spawned last({LIBRATO_ARCHIVE_PROGRAM, "--server", lab.as("ws1"), "sync", "--archive", path});
  EXPECT_EQ(last.wait(), 0) << last.errText();

  auto server = lab.open("auditor");
  ASSERT_TRUE(server);
  auto local = OpenProgram(path);
  std::int64_t entries = 0;
  for (const std::string& uuid : uuids) {
    RunId l = 0, s = 0;
    ASSERT_TRUE(local->findRun(uuid, l).ok());
    ASSERT_TRUE(server->findRun(uuid, s).ok()) << uuid;
    StoredRun a, b;
    ASSERT_TRUE(local->loadRun(l, a).ok());
    ASSERT_TRUE(server->loadRun(s, b).ok());
    ExpectSameRun(b, a);
    EXPECT_TRUE(VerifyRun(b).ok()) << uuid;
    entries += a.headSeq;
  }
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.runs"), std::to_string(uuids.size()));
  EXPECT_EQ(lab.value("SELECT count(*) FROM librato.entries"), std::to_string(entries));
  // The local notes agree: nothing waits.
  ReplicaBacklog b;
  ASSERT_TRUE(local->replicaNotes()->backlog(b).ok());
  EXPECT_EQ(b.items, 0);
  EXPECT_EQ(b.refusedRuns, 0);
}

}  // namespace
}  // namespace librato::archive::testing
