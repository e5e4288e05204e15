// Where the programs look for their data: the start folder only when it
// counts, the laboratory's own folder, share/librato beside the executable,
// the system's data folders; and the build tree's own share/librato.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/data_folders.h"
#include "support/program_run.h"

namespace librato {
namespace {

namespace fs = std::filesystem;

TEST(DataFolders, StartFolderWhenItCountsThenOwnThenBesideTheExecutableThenTheSystems) {
  struct Case {
    const char* name;
    DataPlaces places;
    std::vector<std::string> folders;
  };
  const std::vector<std::string> system = {"/usr/local/share", "/usr/share"};
  const Case cases[] = {
      {"installed, started from the menu (the start folder does not count)",
       {"", "/home/op/.local/share", system, "/usr/bin"},
       {"/home/op/.local/share/librato", "/usr/share/librato", "/usr/local/share/librato"}},
      {"installed, started from a folder of the laboratory",
       {"/srv/lab/work", "/home/op/.local/share", system, "/usr/bin"},
       {"/srv/lab/work", "/home/op/.local/share/librato", "/usr/share/librato",
        "/usr/local/share/librato"}},
      {"unpacked anywhere",
       {"/srv/lab/work", "/home/op/.local/share", system, "/tmp/x/usr/bin"},
       {"/srv/lab/work", "/home/op/.local/share/librato", "/tmp/x/usr/share/librato",
        "/usr/local/share/librato", "/usr/share/librato"}},
      {"trailing separators and dots",
       {"/srv/lab/", "/d/./h/", {"/opt/share/"}, "/opt/l/bin/"},
       {"/srv/lab", "/d/h/librato", "/opt/l/share/librato", "/opt/share/librato"}},
      {"nothing known but the executable", {"", "", {}, "/usr/bin"}, {"/usr/share/librato"}},
      {"executable unknown", {"/w", "", {"/usr/share"}, ""}, {"/w", "/usr/share/librato"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DataFoldersFor(c.places), c.folders) << c.name;
}

TEST(DataFolders, TheStartFolderCountsUnlessItIsTheHomeFolder) {
  testing::ScratchDir scratch("librato-start");
  const fs::path home = scratch.path() / "home";
  const fs::path work = scratch.path() / "work";
  fs::create_directories(home);
  fs::create_directories(work);
  fs::create_directory_symlink(home, scratch.path() / "home-link");
  struct Case {
    const char* name;
    std::string start, home;
    bool named, counts;
  };
  const Case cases[] = {
      {"the home folder", home.string(), home.string(), false, false},
      {"the home folder with a trailing separator", home.string() + "/", home.string(), false,
       false},
      {"the home folder through a symbolic link", (scratch.path() / "home-link").string(),
       home.string(), false, false},
      {"another folder", work.string(), home.string(), false, true},
      {"the folder above the home folder", home.string() + "/..", home.string(), false, true},
      {"the home folder, named by the laboratory", home.string(), home.string(), true, true},
      {"no home folder known", home.string(), "", false, true},
      {"a start folder that is gone", (scratch.path() / "gone").string(), home.string(), false,
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StartFolderCounts(c.start, c.home, c.named), c.counts) << c.name;
}

// The environment as the desktop sets it: HOME, XDG_DATA_HOME (only when
// absolute), XDG_DATA_DIRS (its absolute entries; the standard pair when
// unset or empty).
TEST(DataFolders, ThePlacesComeFromTheEnvironment) {
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* n : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
    const char* v = ::getenv(n);
    saved.push_back({n, v ? v : "", v != nullptr});
  }
  struct Restore {
    std::vector<Saved>& s;
    ~Restore() {
      for (const Saved& v : s) {
        if (v.set) {
          ::setenv(v.name, v.value.c_str(), 1);
        } else {
          ::unsetenv(v.name);
        }
      }
    }
  } restore{saved};

  testing::ScratchDir scratch("librato-places");
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
  // Started in the home folder it does not count unless named; elsewhere
  // it does.
  EXPECT_EQ(CountedStartFolder(home.string()), "");
  EXPECT_EQ(CountedStartFolder(home.string(), true), home.string());
  EXPECT_EQ(CountedStartFolder(scratch.path().string()), scratch.path().string());
  DataPlaces p = CurrentDataPlaces("");
  EXPECT_EQ(p.startDir, "");
  EXPECT_EQ(p.dataHome, home.string() + "/.local/share");
  EXPECT_EQ(p.dataDirs, (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
  EXPECT_EQ(p.exeDir, ExecutableDir());
  EXPECT_EQ(CurrentDataPlaces(scratch.path().string()).startDir, scratch.path().string());

  ::setenv("XDG_DATA_HOME", "/srv/lab-data", 1);
  ::setenv("XDG_DATA_DIRS", "/opt/share:relative/share::/usr/share", 1);
  p = CurrentDataPlaces("");
  EXPECT_EQ(p.dataHome, "/srv/lab-data");
  EXPECT_EQ(p.dataDirs, (std::vector<std::string>{"/opt/share", "/usr/share"}));

  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  ::setenv("XDG_DATA_DIRS", "", 1);
  p = CurrentDataPlaces("");
  EXPECT_EQ(p.dataHome, home.string() + "/.local/share");
  EXPECT_EQ(p.dataDirs, (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

// A program run from the build tree finds the data beside its folder, as an
// installed one does: the source tree's sounds, pictures and help, and the
// template the build packed.
TEST(DataFolders, TheBuildTreeHasItsOwnShareFolder) {
  const fs::path beside = fs::path(ExecutableDir()) / ".." / "share" / "librato";
  const fs::path source = LIBRATO_TEST_SOURCE_DATA;
  for (const char* entry : {"sounds", "pictures", "help"}) {
    SCOPED_TRACE(entry);
    ASSERT_TRUE(fs::is_directory(beside / entry));
    EXPECT_TRUE(fs::equivalent(beside / entry, source / entry));
  }
  EXPECT_TRUE(fs::is_regular_file(beside / "sounds" / "notify.wav"));
  EXPECT_TRUE(fs::equivalent(beside / "templates" / "ABA.dotx",
                             fs::path(LIBRATO_TEST_BUILD_DIR) / "Templates" / "ABA.dotx"));
  const std::vector<std::string> folders = DataFolders(LIBRATO_TEST_BUILD_DIR);
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders[0], fs::path(LIBRATO_TEST_BUILD_DIR).lexically_normal().string());
  EXPECT_NE(std::find(folders.begin(), folders.end(), beside.lexically_normal().string()),
            folders.end());
}

// The build tree's links are made again by every build: whatever is missing
// or leads elsewhere (a link removed, one left from another layout, an entry
// of the data folder added since the build was configured) is linked as it
// should be; the template's sources are not linked, the packed template is.
TEST(DataFolders, EveryBuildMendsTheBuildTreesDataLinks) {
  testing::ScratchDir scratch("librato-links");
  const fs::path data = scratch.path() / "data";
  const fs::path packed = scratch.path() / "build" / "Templates" / "ABA.dotx";
  const fs::path shares[] = {scratch.path() / "build" / "src" / "share" / "librato",
                             scratch.path() / "build" / "tools" / "share" / "librato"};
  fs::create_directories(data / "sounds");
  fs::create_directories(data / "templates" / "ABA");
  std::ofstream(data / "oiml-r111-mpe-mg.csv") << "x\n";
  std::ofstream(data / "sounds" / "notify.wav") << "x";
  fs::create_directories(packed.parent_path());
  std::ofstream(packed) << "x";
  const fs::path settings = scratch.path() / "links.cmake";
  std::ofstream(settings) << "set(LIBRATO_DATA_DIR \"" << data.string() << "\")\n"
                          << "set(LIBRATO_BUILD_TEMPLATE \"" << packed.string() << "\")\n"
                          << "set(LIBRATO_SHARE_DIRS \"" << shares[0].string() << ";"
                          << shares[1].string() << "\")\n";
  auto relink = [&] {
    const testing::RunResult r =
        testing::RunProgram({LIBRATO_TEST_CMAKE, "-DSETTINGS=" + settings.string(), "-P",
                             LIBRATO_TEST_SOURCE_DIR "/cmake/DataLinks.cmake"});
    EXPECT_EQ(r.status, 0) << r.err;
  };
  // Every link of a share folder and where it must lead, and nothing more.
  auto expectLinks = [&](const std::vector<std::string>& entries) {
    for (const fs::path& share : shares) {
      SCOPED_TRACE(share.string());
      std::vector<std::string> want;
      for (const std::string& e : entries) {
        want.push_back(e);
        ASSERT_TRUE(fs::is_symlink(share / e)) << e;
        EXPECT_EQ(fs::read_symlink(share / e), data / e) << e;
      }
      want.push_back("templates/ABA.dotx");
      ASSERT_TRUE(fs::is_symlink(share / "templates" / "ABA.dotx"));
      EXPECT_EQ(fs::read_symlink(share / "templates" / "ABA.dotx"), packed);
      std::vector<std::string> links;
      for (const auto& e : fs::recursive_directory_iterator(share))
        if (e.is_symlink()) links.push_back(e.path().lexically_relative(share).string());
      std::sort(links.begin(), links.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(links, want);
    }
  };
  relink();
  expectLinks({"oiml-r111-mpe-mg.csv", "sounds"});

  // Damaged as a packaging or a partial build can leave it, and a table
  // added to the data folder since.
  fs::remove(shares[0] / "templates" / "ABA.dotx");
  fs::remove(shares[1] / "oiml-r111-mpe-mg.csv");
  fs::remove(shares[1] / "templates" / "ABA.dotx");
  fs::create_symlink(scratch.path() / "elsewhere.dotx", shares[1] / "templates" / "ABA.dotx");
  std::ofstream(data / "weight-materials.csv") << "x\n";
  relink();
  expectLinks({"oiml-r111-mpe-mg.csv", "sounds", "weight-materials.csv"});
  EXPECT_TRUE(fs::is_regular_file(shares[1] / "templates" / "ABA.dotx"));
}

}  // namespace
}  // namespace librato
