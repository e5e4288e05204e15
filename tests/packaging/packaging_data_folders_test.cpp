// Where the programs look for their data: the start folder, share/librato
// beside the executable, and the source tree only from this build tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/data_folders.h"

namespace librato {
namespace {

TEST(DataFolders, StartFolderThenBesideTheExecutableThenSourceOnlyFromTheBuild) {
  const std::string build = LIBRATO_TEST_BUILD_DIR;
  const std::string source = LIBRATO_TEST_SOURCE_DATA;
  struct Case {
    const char* name;
    std::string start, exe;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"installed", "/home/op", "/usr/bin", {"/home/op", "/usr/share/librato"}},
      {"unpacked anywhere",
       "/srv/lab/work",
       "/tmp/x/usr/bin",
       {"/srv/lab/work", "/tmp/x/usr/share/librato"}},
      {"from the build tree",
       "/home/op",
       build + "/tools/demo",
       {"/home/op", build + "/tools/share/librato", source}},
      {"the build folder itself", "/w", build, {"/w", build + "/../share/librato", source}},
      {"a folder that only starts like the build folder",
       "/w",
       build + "-tsan/tools",
       {"/w", build + "-tsan/share/librato"}},
      {"trailing separators", "/home/op/", "/opt/l/bin/", {"/home/op", "/opt/l/share/librato"}},
      {"executable unknown", "/home/op", "", {"/home/op"}},
      {"start folder unknown", "", "/usr/bin", {".", "/usr/share/librato"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& f : c.folders)
      expected.push_back(std::filesystem::path(f).lexically_normal().string());
    EXPECT_EQ(DataFoldersFor(c.start, c.exe), expected) << c.name;
  }
}

TEST(DataFolders, TheRunningExecutableIsKnown) {
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(InBuildTree(dir)) << dir;  // this test runs from the build tree
  EXPECT_EQ(DataFolders("/x").back(), SourceDataFolder());
}

}  // namespace
}  // namespace librato
