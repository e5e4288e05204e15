/*
 * Builds the ordered, duplicate-free list of folders where data is looked up, from the start
 * folder, the XDG base-directory variables and the executable's location. CurrentDataPlaces
 * gathers those places from the environment and /proc, and DataFoldersFor turns them into
 * candidate folders. HomeFolder and StartFolderCounts decide, through CountedStartFolder, whether
 * the start folder is passed in at all.
 */
#include "link/data_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace librato {

namespace fs = std::filesystem;

namespace {

std::string Clean(const std::string& path) {
  // Purely textual; the disk is not read. Example: "/a/./b/" becomes "/a/b/" and then "/a/b". The
  // size check keeps the root "/" intact.
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// An unset variable (null) and a relative path are both refused.
bool Absolute(const char* path) { return path && path[0] == '/'; }

}  // namespace

std::vector<std::string> DataFoldersFor(const DataPlaces& places) {
  std::vector<std::string> candidates;
  if (!places.startDir.empty()) candidates.push_back(places.startDir);
  if (!places.dataHome.empty()) candidates.push_back(places.dataHome + "/librato");
  if (!places.exeDir.empty()) candidates.push_back(places.exeDir + "/../share/librato");
  for (const std::string& dir : places.dataDirs)
    if (!dir.empty()) candidates.push_back(dir + "/librato");
  std::vector<std::string> out;
  for (const std::string& c : candidates) {
    const std::string folder = Clean(c);
    // The first occurrence keeps its place. Example: exeDir /usr/bin gives
    // /usr/bin/../share/librato, which cleans to /usr/share/librato; the later $XDG_DATA_DIRS
    // entry for the same folder is then dropped.
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

std::string ExecutableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // A failed read gives an empty folder, which DataFoldersFor then skips.
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); Absolute(home)) return Clean(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && Absolute(pw->pw_dir))
    return Clean(pw->pw_dir);
  return {};
}

bool StartFolderCounts(const std::string& start_dir, const std::string& home, bool named) {
  if (named) return true;
  // When the home folder is unknown, the start folder counts.
  if (home.empty()) return true;
  struct stat a {};
  struct stat b {};
  // Device and inode identify the folder on disk, so a link to the home folder matches it. If
  // either stat fails, the cleaned paths are compared as text.
  if (::stat(start_dir.c_str(), &a) == 0 && ::stat(home.c_str(), &b) == 0)
    return a.st_dev != b.st_dev || a.st_ino != b.st_ino;
  return Clean(start_dir) != Clean(home);
}

std::string CountedStartFolder(const std::string& start_dir, bool named) {
  return StartFolderCounts(start_dir, HomeFolder(), named) ? start_dir : std::string();
}

DataPlaces CurrentDataPlaces(const std::string& start) {
  DataPlaces p;
  p.startDir = start;
  const std::string home = HomeFolder();
  // Relative entries are to be ignored (the desktop's base-directory rules).
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); Absolute(xdg)) {
    p.dataHome = xdg;
  } else if (!home.empty()) {
    p.dataHome = home + "/.local/share";
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty $XDG_DATA_DIRS takes the default list, and relative entries are dropped one
  // by one.
  std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');)
    if (Absolute(dir.c_str())) p.dataDirs.push_back(dir);
  p.exeDir = ExecutableDir();
  return p;
}

std::vector<std::string> DataFolders(const std::string& start) {
  return DataFoldersFor(CurrentDataPlaces(start));
}

}  // namespace librato
