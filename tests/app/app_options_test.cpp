// The program's own command line: --start-folder and --help; everything
// else goes on to the toolkit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "support/program_run.h"

namespace librato::app {
namespace {

namespace fs = std::filesystem;

// Runs ParseProgramOptions over a table of command lines and checks the start folder, the help
// flag, the error text and the arguments left for the toolkit. The scratch directory becomes the
// working directory, so that a relative folder can be checked against a known absolute path. The
// old working directory is put back at the end.
TEST(ProgramOptions, StartFolderHelpAndTheToolkitsOwn) {
  librato::testing::ScratchDir scratch("librato-options");
  const std::string dir = scratch.path().string();
  const std::string cwd = fs::current_path().string();
  // The lab folder has to exist: only existing folders are accepted.
  fs::create_directories(scratch.path() / "lab");
  fs::current_path(scratch.path());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string folder;
    bool help;
    bool error;
    std::vector<std::string> rest;
  };
  // The cases where no error is expected keep only the program name and the toolkit's own options
  // in rest, in their order, with --start-folder and its value taken out. A relative "lab/"
  // becomes dir + "/lab/", keeping the trailing slash.
  const Case cases[] = {
      {"nothing", {"librato"}, "", false, false, {"librato"}},
      {"a folder", {"librato", "--start-folder", dir}, dir, false, false, {"librato"}},
      {"a folder after =", {"librato", "--start-folder=" + dir}, dir, false, false, {"librato"}},
      {"a relative folder, made absolute",
       {"librato", "--start-folder", "lab/"},
       dir + "/lab/",
       false,
       false,
       {"librato"}},
      {"the toolkit's options pass",
       {"librato", "-platform", "offscreen", "--start-folder", dir, "-style", "fusion"},
       dir,
       false,
       false,
       {"librato", "-platform", "offscreen", "-style", "fusion"}},
      {"help", {"librato", "--help"}, "", true, false, {"librato"}},
      {"no folder given", {"librato", "--start-folder"}, "", false, true, {}},
      {"no such folder", {"librato", "--start-folder", dir + "/none"}, "", false, true, {}},
      {"a file is no folder", {"librato", "--start-folder", "/etc/passwd"}, "", false, true, {}},
      {"an empty folder name", {"librato", "--start-folder="}, "", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOptions o = ParseProgramOptions(c.args);
    // An error means a non-empty error text. The text is printed when the expectation fails.
    EXPECT_EQ(!o.error.empty(), c.error) << o.error;
    // On error the other fields are not checked.
    if (c.error) continue;
    EXPECT_EQ(o.startFolder, c.folder);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.rest, c.rest);
  }
  fs::current_path(cwd);
}

}  // namespace
}  // namespace librato::app
