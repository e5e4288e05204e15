#include "link/data_folders.h"

#include <filesystem>
#include <system_error>

namespace librato {

namespace fs = std::filesystem;

namespace {

std::string Clean(const std::string& path) {
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string ExecutableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

std::string SourceDataFolder() { return Clean(LIBRATO_SOURCE_DATA_DIR); }

bool InBuildTree(const std::string& exe_dir) {
  if (exe_dir.empty()) return false;
  const std::string build = Clean(LIBRATO_BUILD_DIR);
  const std::string exe = Clean(exe_dir);
  // Whole path components: build-tsan is not inside build.
  return exe == build || exe.rfind(build + '/', 0) == 0;
}

std::vector<std::string> DataFoldersFor(const std::string& start_dir, const std::string& exe_dir) {
  std::vector<std::string> out{Clean(start_dir.empty() ? "." : start_dir)};
  if (!exe_dir.empty()) out.push_back(Clean(exe_dir + "/../share/librato"));
  if (InBuildTree(exe_dir)) out.push_back(SourceDataFolder());
  return out;
}

std::vector<std::string> DataFolders(const std::string& start_dir) {
  return DataFoldersFor(start_dir, ExecutableDir());
}

}  // namespace librato
