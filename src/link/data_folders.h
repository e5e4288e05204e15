#pragma once
// Where the program and the tools find their data (sounds, template,
// pictures, help), in this order:
// - the start folder, when it counts: the laboratory named it, or the
//   program was started from a folder other than the home folder. Started
//   from the desktop's menu it starts in the home folder, whose files
//   (~/Templates/ABA.dotx, ~/Sounds, ~/HELP.doc) must not silently replace
//   the packaged ones;
// - librato below $XDG_DATA_HOME (~/.local/share/librato): the
//   laboratory's own overrides;
// - share/librato beside the executable (../share/librato from its folder),
//   so that an installed or unpacked package uses its own data wherever it
//   lies; a build tree has such folders too, linked to the source tree's
//   data and the build's packed template;
// - librato below each folder of $XDG_DATA_DIRS (/usr/local/share,
//   /usr/share when unset).

#include <string>
#include <vector>

namespace librato {

// What the look-up is made of; every path absolute, empty when unknown.
struct DataPlaces {
  std::string startDir;  // empty: the start folder does not count
  std::string dataHome;  // $XDG_DATA_HOME, else ~/.local/share
  std::vector<std::string> dataDirs;
  std::string exeDir;
};

// The data folders in search order, cleaned, each once.
std::vector<std::string> DataFoldersFor(const DataPlaces& places);

// The folder of the running executable, symbolic links resolved; empty when
// it cannot be known.
std::string ExecutableDir();

// The home folder: $HOME when it is absolute, else the password database's.
std::string HomeFolder();

// True when `start_dir` counts as a data folder: `named` (the laboratory
// named it), or it is not the home folder `home` (compared as the same
// folder on disk, so a symbolic link to the home folder is the home folder).
bool StartFolderCounts(const std::string& start_dir, const std::string& home, bool named);

// `start_dir` when it counts for the running process (the home folder from
// HomeFolder), else empty: what the look-ups below take as their start
// folder.
std::string CountedStartFolder(const std::string& start_dir, bool named = false);

// The places for the running process: `start` first unless it is empty (a
// start folder already counted), then the environment's data folders and
// the executable's folder.
DataPlaces CurrentDataPlaces(const std::string& start);

// The data folders for the running process, `start` first unless empty.
std::vector<std::string> DataFolders(const std::string& start);

}  // namespace librato
