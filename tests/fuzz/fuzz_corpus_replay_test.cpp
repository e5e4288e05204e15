// Replays every seed of the fuzz corpus through the fuzz targets' entry
// points, so that a decoder change that breaks one of their checks fails
// the ordinary test run, not only `make fuzz`.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_entries.h"

namespace librato::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  void (*entry)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"weighing_reply", WeighingReply},
    {"identity_reply", IdentityReply},
    {"pt_lines", PtLines},
    {"model_lookup", ModelLookup},
    {"mass_text_counts", MassTextCounts},
    {"document_text", DocumentText},
    {"parmrk_stream", ParmrkStream},
    {"mt_sics_lines", MtSicsLines},
    {"sbi_lines", SbiLines},
    {"register_answer", RegisterAnswer},
};

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, EverySeedPassesTheChecks) {
  const fs::path dir = fs::path(LIBRATO_FUZZ_CORPUS) / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    // A failed check aborts the program, which fails the test.
    GetParam().entry(bytes.data(), bytes.size());
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& p) { return std::string(p.param.name); });

// The libFuzzer programs are made one per fuzz_<name>.cpp (tests/fuzz/CMakeLists.txt):
// each of them has its seed corpus and is replayed here, and every corpus
// belongs to one of them.
TEST(Corpus, EveryTargetHasItsCorpusAndIsReplayed) {
  std::set<std::string> programs, corpora, replayed;
  for (const auto& e : fs::directory_iterator(LIBRATO_FUZZ_SOURCES)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("fuzz_", 0) != 0 || e.path().extension() != ".cpp") continue;
    if (name == "fuzz_entries.cpp" || name == "fuzz_document_entries.cpp" ||
        name == "fuzz_register_entries.cpp" || name == "fuzz_corpus_replay_test.cpp")
      continue;
    programs.insert(e.path().stem().string().substr(5));
  }
  for (const auto& e : fs::directory_iterator(LIBRATO_FUZZ_CORPUS))
    if (e.is_directory()) corpora.insert(e.path().filename().string());
  for (const Target& t : kTargets) replayed.insert(t.name);
  EXPECT_GE(programs.size(), 7u);
  EXPECT_EQ(programs, corpora);
  EXPECT_EQ(programs, replayed);
}

}  // namespace
}  // namespace librato::fuzz
