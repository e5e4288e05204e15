// The run archive's failures through the program (librato-demo):
// - a damaged database file (cut short at random places, random bytes
//   flipped): the program starts, says so, moves the file aside and begins
//   a new archive; where it finds nothing wrong with the file, the check
//   names every run whose contents changed; a row edited with the sqlite3
//   tool fails the check;
// - a disk that fills during a run: the operator is told once, the run goes
//   on to its end and its protocol is saved elsewhere.
// The random places come from a seeded generator; the seed is printed, and
// LIBRATO_DAMAGE_SEED replays it.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "archive/archive_walker.h"
#include "archive/run_recorder.h"
#include "archive/sqlite_store.h"
#include "archive/stored_results.h"
#include "demo_process.h"

namespace librato::testing {
namespace {

constexpr DateTime kStart = 45415.375;

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

ToolResult Tool(const DemoTempDir& dir, const std::string& archive, std::vector<std::string> args) {
  args.insert(args.begin(), {LIBRATO_ARCHIVE_PROGRAM, "--archive", archive});
  return RunToEnd(args, dir);
}

// Everything of a stored run that the archive keeps, as one text; "" when
// it cannot be read.
std::string RunContent(const std::string& archive, archive::RunId id) {
  archive::OpenOptions o;
  o.mode = archive::OpenOptions::Mode::Existing;
  archive::OpenResult r = archive::OpenSqliteArchive(archive, o);
  if (!r.store) return {};
  archive::StoredRun run;
  if (!r.store->loadRun(id, run).ok()) return {};
  std::string s = archive::ResultsText(run) + run.header.startedIso + run.header.programVersion;
  for (const auto& [name, value] : run.header.inputs) s += name + "=" + value + "\n";
  for (const std::string& n : run.header.weightNumbers) s += n + "\n";
  for (const archive::Entry& e : run.entries) {
    s += std::to_string(e.seq) + e.atIso + e.path + e.sha256;
    s.append(reinterpret_cast<const char*>(e.hash.data()), e.hash.size());
  }
  s.append(reinterpret_cast<const char*>(run.headHash.data()), run.headHash.size());
  return s + run.summary.customer + run.summary.protocolNumber;
}

// Three finished runs, as the program records them; each one's tester is
// found nowhere else in the file.
void MakeArchive(const std::string& path) {
  archive::OpenResult r = archive::OpenSqliteArchive(path);
  ASSERT_TRUE(r.store) << r.status.detail;
  archive::RunRecorder rec(r.store.get());
  for (int i = 0; i < 3; ++i) {
    SessionParameters p = archive::testing::SampleParams(2 + i, false, true, true, 1);
    p.Customer = "Заказчик " + std::to_string(i + 1);
    p.Tester = "Поверитель номер " + std::to_string(i + 1) + " из трёх";
    archive::testing::Walker w(rec, p, 4, kStart + i);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(archive::Outcome::Finished).ok());
  }
}

struct Damage {
  std::string name;
  std::string dir;      // the case's folder
  std::string archive;  // its archive, damaged
  std::string bytes;    // as damaged
  bool structural;      // the program must find it
  std::unique_ptr<Spawned> demo;
};

const std::string kMovedAside = "Файл архива поверок повреждён и переименован в\n";

TEST(DemoArchive, ADamagedArchiveIsMovedAsideAndTheCheckNamesTheDamagedRuns) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("LIBRATO_DAMAGE_SEED"); s && *s)
    seed = std::strtoull(s, nullptr, 10);
  std::cout << "damage seed " << seed << " (LIBRATO_DAMAGE_SEED=" << seed << " replays it)"
            << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);

  DemoTempDir dir;
  const std::string pristinePath = dir.path("pristine.sqlite3");
  MakeArchive(pristinePath);
  const std::string pristine = ReadFile(pristinePath);
  ASSERT_GT(pristine.size(), 8192u);
  std::string contents[4];
  for (int id = 1; id <= 3; ++id) {
    contents[id] = RunContent(pristinePath, id);
    ASSERT_FALSE(contents[id].empty());
  }

  std::vector<Damage> cases;
  auto add = [&](std::string name, std::string bytes, bool structural) {
    Damage d;
    d.dir = dir.path("case-" + std::to_string(cases.size()));
    fs::create_directories(d.dir);
    d.archive = d.dir + "/archive.sqlite3";
    d.name = std::move(name);
    d.bytes = std::move(bytes);
    d.structural = structural;
    std::ofstream(d.archive, std::ios::binary) << d.bytes;
    cases.push_back(std::move(d));
  };
  for (int i = 0; i < 4; ++i) {
    const std::size_t at =
        std::uniform_int_distribution<std::size_t>(100, pristine.size() - 1)(rng);
    add("cut at byte " + std::to_string(at), pristine.substr(0, at), true);
  }
  for (int i = 0; i < 4; ++i) {
    std::string bytes = pristine;
    std::string name = "bytes flipped at";
    const int n = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int k = 0; k < n; ++k) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng);
      bytes[at] =
          static_cast<char>(bytes[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(rng)));
      name += " " + std::to_string(at);
    }
    add(name, std::move(bytes), false);
  }
  {
    // One byte of the second run's tester, among the run's inputs.
    std::string bytes = pristine;
    const std::size_t at = bytes.find("номер 2 из");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x01);
    add("a byte of a stored text", std::move(bytes), false);
  }
  // A row of run 2 edited with the sqlite3 tool.
  add("a reading edited with the sqlite3 tool", pristine, false);
  {
    const ToolResult edit = RunToEnd({"sqlite3", cases.back().archive,
                                      "UPDATE readings SET c4 = '100,0099' WHERE run_id = 2 AND "
                                      "row = 2;"},
                                     dir);
    ASSERT_EQ(edit.status, 0) << edit.err;
    cases.back().bytes = ReadFile(cases.back().archive);
  }

  // The program started on each, side by side.
  for (Damage& d : cases)
    d.demo = std::make_unique<Spawned>(
        std::vector<std::string>{LIBRATO_DEMO_PROGRAM, "--archive", d.archive, "--startup-only",
                                 "--results", d.dir + "/results.tsv"});
  for (Damage& d : cases) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.demo->wait(), 0) << d.demo->errText();
    const std::string said = d.demo->errText();
    EXPECT_TRUE(Has(said, "librato-demo: started up")) << said;
    const std::size_t m = said.find(kMovedAside);
    if (d.structural) {
      EXPECT_NE(m, std::string::npos) << said;
    }
    std::string checked = d.archive;
    if (m != std::string::npos) {
      // Moved aside whole, a new archive begun in its place.
      const std::size_t from = m + kMovedAside.size();
      const std::string aside = said.substr(from, said.find('\n', from) - from);
      EXPECT_EQ(fs::path(aside).parent_path(), fs::path(d.dir));
      EXPECT_EQ(ReadFile(aside), d.bytes);
      EXPECT_TRUE(Has(said, "Начат новый архив поверок: " + d.archive + "."));
      const ToolResult fresh = Tool(dir, d.archive, {"verify"});
      EXPECT_EQ(fresh.status, 0);
      EXPECT_EQ(fresh.out, "archive ok: 0 runs verified\n");
      checked = aside;
    } else {
      EXPECT_EQ(ReadFile(d.archive).substr(0, 16), std::string("SQLite format 3\0", 16));
    }
    // The check on the file as damaged: every run whose contents changed
    // is named; a file it finds nothing in has no changed run.
    const ToolResult verify = Tool(dir, checked, {"verify"});
    bool changed = false;
    for (int id = 1; id <= 3; ++id) {
      if (RunContent(checked, id) == contents[id]) continue;
      changed = true;
      const bool named = Has(verify.out, "run " + std::to_string(id) + " fails") ||
                         Has(verify.out, "cannot be checked") ||
                         Has(verify.out, "cannot be listed");
      EXPECT_TRUE(named) << "run " << id << " changed but is not named:\n" << verify.out;
    }
    if (changed || m != std::string::npos) {
      EXPECT_EQ(verify.status, 1) << verify.out;
    }
  }
  // The two edits the file's structure cannot show are the check's to find.
  EXPECT_TRUE(Has(Tool(dir, cases[8].archive, {"verify"}).out, "run 2 fails"));
  const ToolResult edited = Tool(dir, cases[9].archive, {"verify"});
  EXPECT_EQ(edited.status, 1);
  EXPECT_TRUE(Has(edited.out, "run 2 fails")) << edited.out;
  EXPECT_TRUE(Has(edited.out, "1 of 3 runs fail the check: 2")) << edited.out;
}

constexpr int kSkip = 77;

// A disk that fills in the middle of a run: a small tmpfs in a mount
// namespace of a child of this test, gone with the child.
TEST(DemoArchive, AFullDiskIsToldOnceTheRunGoesOnAndItsProtocolIsSavedElsewhere) {
  DemoTempDir dir;
  const std::string disk = dir.path("disk");
  fs::create_directories(disk);
  // In the child, with the disk mounted there.
  auto run = [&] {
    const std::string archive = disk + "/archive.sqlite3";
    { ASSERT_TRUE(archive::OpenSqliteArchive(archive).store); }
    // The disk filled but for room for the run's start and a few readings.
    {
      const std::string filler = disk + "/filler";
      std::FILE* f = std::fopen(filler.c_str(), "wb");
      ASSERT_TRUE(f);
      const std::string block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
      const auto size = fs::file_size(filler);
      // Its shared-memory index takes 32 KiB of it, the run's start about 30.
      fs::resize_file(filler, size > 81920 ? size - 81920 : 0);
    }
    const std::string results = dir.path("results.tsv"), protocol = dir.path("protocol.docx");
    Spawned demo({LIBRATO_DEMO_PROGRAM, "--archive", archive, "--weights", "2", "--individual", "1",
                  "--readout", "3", "--settle", "0.3", "--tests", "100.0012,99.9991", "--results",
                  results, "--protocol-out", protocol, "--time-limit", "150"});
    EXPECT_EQ(demo.wait(), 0) << demo.errText();
    const std::string said = demo.errText();
    const std::string told =
        "message \"Архив поверок\": Поверка пока не записывается в архив "
        "поверок: на диске нет места.\nФайл архива: " +
        archive + "\n";
    const std::size_t at = said.find(told);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(told, at + 1), std::string::npos) << "told more than once";
    EXPECT_LT(said.find("librato-demo: started up"), at) << "the disk filled during the run";
    const TableText shown = ParseTable(ReadFile(results));
    EXPECT_EQ(shown.end, "finished");
    EXPECT_EQ(shown.rows.size(), 5u);  // A B A B A
    // The protocol, saved outside the full disk, holds the whole table.
    const std::string body = DocxDocument::Open(protocol).partXml("word/document.xml");
    for (const auto& row : shown.rows)
      if (row.size() > 7 && !row[7].empty()) {
        EXPECT_TRUE(Has(body, row[7])) << row[7];
      }
    // What the archive holds is a sound beginning of the run.
    const ToolResult verify = Tool(dir, archive, {"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    const TableText stored = ParseTable(Tool(dir, archive, {"table", "last"}).out);
    EXPECT_LT(stored.rows.size(), shown.rows.size());
    for (std::size_t r = 0; r < stored.rows.size(); ++r)
      for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(stored.rows[r].at(c), shown.rows[r].at(c));
  };
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
      ::_exit(kSkip);
    run();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no privilege to mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

}  // namespace
}  // namespace librato::testing
