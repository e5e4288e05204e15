// Which protocol template a run's protocol is built from, through the
// program (librato-demo) as a laboratory starts it:
// - from the desktop's menu the program starts in the home folder: a
//   Templates/ABA.dotx lying there is not used, the packaged one is;
// - started from a folder of the laboratory, that folder's template is used,
//   and the archive records its path and SHA-256 with the saved protocol;
// - librato-archive builds the stored run's protocol with that template
//   while it is unchanged, and names both templates when it is not.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_inputs.h"
#include "archive/sqlite_store.h"
#include "support/program_run.h"

namespace librato::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> ZipNames(const std::string& path) {
  std::set<std::string> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    out.insert(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_close(za);
  return out;
}

// A copy of the program's template with one entry more, which every
// document made from it keeps.
void MarkedTemplate(const fs::path& to, const std::string& mark) {
  fs::create_directories(to.parent_path());
  fs::copy_file(LIBRATO_TEST_BUILD_TEMPLATE, to, fs::copy_options::overwrite_existing);
  int err = 0;
  zip_t* za = zip_open(to.c_str(), 0, &err);
  ASSERT_NE(za, nullptr);
  zip_source_t* s = zip_source_buffer(za, mark.data(), mark.size(), 0);
  ASSERT_NE(s, nullptr);
  ASSERT_GE(zip_file_add(za, mark.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(za), 0);
}

std::string Sha256Sum(const fs::path& file) {
  const RunResult r = RunProgram({"sha256sum", file.string()});
  return r.status == 0 ? r.out.substr(0, 64) : std::string();
}

// The template path and hash recorded with the latest saved protocol of the
// archive's latest run.
struct Recorded {
  std::string path, sha256;
  int saves = 0;
};
Recorded RecordedTemplate(const std::string& archivePath) {
  Recorded out;
  archive::OpenOptions o;
  o.mode = archive::OpenOptions::Mode::Existing;
  archive::OpenResult r = archive::OpenSqliteArchive(archivePath, o);
  if (!r.store) return out;
  std::optional<archive::RunId> last;
  if (!r.store->lastRun(last).ok() || !last) return out;
  archive::StoredRun run;
  if (!r.store->loadRun(*last, run).ok()) return out;
  for (const archive::Entry& e : run.entries) {
    if (e.kind != archive::EntryKind::ProtocolSaved) continue;
    ++out.saves;
    if (std::optional<archive::SavedProtocolInputs> s = archive::SavedProtocolOf(e.inputs)) {
      out.path = s->templatePath;
      out.sha256 = s->templateSha256;
    }
  }
  return out;
}

class TemplateChoice : public ::testing::Test {
 protected:
  // A one-weight verification by the demo, started in `cwd` with HOME at
  // home_, its protocol saved to `protocol` and the run recorded in `archive`.
  void Run(const fs::path& cwd, const fs::path& protocol, const fs::path& archive) {
    const RunResult r = RunProgram(
        {LIBRATO_DEMO_PROGRAM, "--weights", "1", "--protocol-number", "T-1", "--protocol-out",
         protocol.string(), "--archive", archive.string(), "--time-limit", "240"},
        {"QT_QPA_PLATFORM=offscreen", "HOME=" + home_.string(), "-XDG_CONFIG_HOME",
         "-XDG_DATA_HOME"},
        cwd.string(), 300);
    ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    ASSERT_TRUE(fs::is_regular_file(protocol));
  }

  ScratchDir scratch_{"librato-template-choice"};
  fs::path home_ = scratch_.path() / "home";
  fs::path work_ = scratch_.path() / "lab";
};

TEST_F(TemplateChoice, TheHomeFoldersTemplateIsNotUsedALaboratoryFoldersIsAndIsRecorded) {
  MarkedTemplate(home_ / "Templates" / "ABA.dotx", "home-mark.txt");
  MarkedTemplate(work_ / "Templates" / "ABA.dotx", "lab-mark.txt");

  // Started in the home folder, as from the menu: the packaged template.
  const fs::path fromHome = scratch_.path() / "from-home.docx";
  const fs::path archive1 = scratch_.path() / "a1.sqlite3";
  Run(home_, fromHome, archive1);
  const std::set<std::string> names = ZipNames(fromHome.string());
  EXPECT_EQ(names.count("word/document.xml"), 1u);
  EXPECT_EQ(names.count("home-mark.txt"), 0u) << "the home folder's template was used";
  const Recorded packaged = RecordedTemplate(archive1.string());
  EXPECT_EQ(packaged.saves, 1);
  ASSERT_FALSE(packaged.path.empty());
  EXPECT_NE(packaged.path.rfind(home_.string(), 0), 0u) << packaged.path;
  EXPECT_EQ(packaged.sha256, Sha256Sum(packaged.path));
  EXPECT_EQ(packaged.sha256, Sha256Sum(LIBRATO_TEST_BUILD_TEMPLATE));

  // Started in a folder of the laboratory: its template, path and hash kept.
  const fs::path fromLab = scratch_.path() / "from-lab.docx";
  const fs::path archive2 = scratch_.path() / "a2.sqlite3";
  Run(work_, fromLab, archive2);
  EXPECT_EQ(ZipNames(fromLab.string()).count("lab-mark.txt"), 1u);
  const Recorded lab = RecordedTemplate(archive2.string());
  EXPECT_EQ(lab.path, (work_ / "Templates" / "ABA.dotx").string());
  const std::string labSha = Sha256Sum(work_ / "Templates" / "ABA.dotx");
  ASSERT_EQ(labSha.size(), 64u);
  EXPECT_EQ(lab.sha256, labSha);

  // The tool rebuilds the run's protocol with that template from anywhere
  // while it is unchanged, and says nothing about it.
  const fs::path again = scratch_.path() / "again.docx";
  RunResult tool = RunProgram(
      {LIBRATO_ARCHIVE_PROGRAM, "--archive", archive2.string(), "protocol", "last", again.string()},
      {"HOME=" + home_.string(), "-XDG_DATA_HOME"}, scratch_.path().string());
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(ZipNames(again.string()).count("lab-mark.txt"), 1u);
  EXPECT_EQ(tool.err, "");

  // Changed since: the template found from the tool's folder is used, and
  // both are named with their hashes.
  MarkedTemplate(work_ / "Templates" / "ABA.dotx", "lab-mark-2.txt");
  const std::string changedSha = Sha256Sum(work_ / "Templates" / "ABA.dotx");
  const fs::path other = scratch_.path() / "other.docx";
  tool = RunProgram(
      {LIBRATO_ARCHIVE_PROGRAM, "--archive", archive2.string(), "protocol", "last", other.string()},
      {"HOME=" + home_.string(), "-XDG_DATA_HOME"}, scratch_.path().string());
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(ZipNames(other.string()).count("lab-mark-2.txt"), 0u);
  EXPECT_NE(tool.err.find(labSha), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find(changedSha), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find(Sha256Sum(LIBRATO_TEST_BUILD_TEMPLATE)), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find("has changed"), std::string::npos) << tool.err;

  // Gone: said so.
  fs::remove(work_ / "Templates" / "ABA.dotx");
  tool = RunProgram(
      {LIBRATO_ARCHIVE_PROGRAM, "--archive", archive2.string(), "protocol", "last", other.string()},
      {"HOME=" + home_.string(), "-XDG_DATA_HOME"}, scratch_.path().string());
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_NE(tool.err.find("no longer there"), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find(labSha), std::string::npos) << tool.err;
}

// The demo reads the evaluation's materials table of its start folder as the
// program does: only when that folder counts. A material only the folder's
// table names is known there and unknown in the home folder; either way the
// demo stops before any run (at the register data it cannot read, or at the
// unknown material), so nothing is run.
TEST(DemoStartFolder, ItsMaterialsTableCountsOnlyOutsideTheHomeFolder) {
  ScratchDir scratch("librato-demo-materials");
  const fs::path folder = scratch.path() / "lab";
  fs::create_directories(folder);
  std::ofstream(folder / "weight-materials.csv")
      << "name,density_kg_m3,u_kg_m3,source\nСплав лаборатории,7900,40,measured\n";
  const fs::path inputs = scratch.path() / "evaluation.json";
  std::ofstream(inputs) << R"({"test_material": "Сплав лаборатории"})";
  const fs::path missing = scratch.path() / "no-register.json";
  struct Case {
    const char* name;
    fs::path home;
    bool known;
  };
  const Case cases[] = {{"home folder", folder, false},
                        {"laboratory's folder", scratch.path() / "home", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram(
        {LIBRATO_DEMO_PROGRAM, "--weights", "1", "--evaluation", inputs.string(), "--register",
         missing.string(), "--archive", (scratch.path() / "archive.sqlite3").string()},
        {"QT_QPA_PLATFORM=offscreen", "HOME=" + c.home.string(), "-XDG_DATA_HOME"}, folder.string(),
        60);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.find("cannot read " + missing.string()) != std::string::npos, c.known) << r.err;
    EXPECT_EQ(r.err.find("Сплав лаборатории") != std::string::npos, !c.known) << r.err;
  }
}

}  // namespace
}  // namespace librato::testing
