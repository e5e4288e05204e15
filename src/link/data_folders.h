#pragma once
// Where the program and the tools find their data (sounds, template,
// pictures, help): the start folder first, then share/librato beside the
// executable (../share/librato from the folder it lies in, so an installed or
// unpacked package finds its own data wherever it is), then the source tree's
// data folder when the executable runs from its build tree.

#include <string>
#include <vector>

namespace librato {

// The folder of the running executable, symbolic links resolved; empty when
// it cannot be known.
std::string ExecutableDir();

// The data folders in search order, for the running executable.
std::vector<std::string> DataFolders(const std::string& start_dir);

// The same rule for an executable in `exe_dir`.
std::vector<std::string> DataFoldersFor(const std::string& start_dir, const std::string& exe_dir);

// The source tree's data folder (only searched from a build).
std::string SourceDataFolder();

// True when `exe_dir` is the build tree or lies below it.
bool InBuildTree(const std::string& exe_dir);

}  // namespace librato
