#include "link/port_names.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace librato {

namespace fs = std::filesystem;

namespace {

bool Absolute(const char* path) { return path && path[0] == '/'; }

std::string ConfigBase() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); Absolute(xdg)) return xdg;
  if (const char* home = std::getenv("HOME"); Absolute(home)) return std::string(home) + "/.config";
  // Reentrant: the acquisition thread asks at every open.
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      Absolute(pw.pw_dir))
    return std::string(pw.pw_dir) + "/.config";
  return {};
}

// $XDG_RUNTIME_DIR as the desktop base-directory rules have it: absolute, ours, 0700.
std::string RuntimeBase() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!Absolute(dir)) return {};
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return dir;
}

bool SafeForUs(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & S_IWOTH) == 0;
}

// Follows a link in its folder, relative targets from there.
std::string Target(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  if (target.is_relative()) target = link.parent_path() / target;
  return target.string();
}

}  // namespace

std::string PortLinkDir() {
  const std::string base = ConfigBase();
  return base.empty() ? std::string() : base + "/Norvane/ports";
}

std::string SimulatorLinkDir() {
  const std::string runtime = RuntimeBase();
  return runtime.empty() ? PortLinkDir() : runtime + "/Norvane/ports";
}

std::string SimulatorMarkPath(const std::string& link) { return link + ".lock"; }

bool SimulatorAlive(const std::string& mark, int* pid) {
  if (pid) *pid = 0;
  const int fd = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (pid && n > 0) std::from_chars(text, text + n, *pid);
  // The simulator holds an open-file-description write lock on the whole
  // mark; a read lock would conflict with it. Nothing is locked here.
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::string MakeLinkFolder(const std::string& dir) {
  std::error_code ec;
  fs::path made;
  for (const fs::path& part : fs::path(dir)) {
    made /= part;
    if (fs::is_directory(made, ec)) continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + made.string() + " (" + std::strerror(errno) + ")";
  }
  return {};
}

bool PrivateFolder(const std::string& dir) {
  struct stat st {
  }, parent{};
  const std::string up = fs::path(dir).parent_path().string();
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && SafeForUs(st) &&
         ::stat(up.c_str(), &parent) == 0 && SafeForUs(parent);
}

PortRoute RoutePort(int port) {
  const std::string name = "COM" + std::to_string(port);
  const std::string simulators = SimulatorLinkDir();
  const std::string laboratory = PortLinkDir();
  const bool runtime = simulators != laboratory;
  for (int i = 0; i < (runtime ? 2 : 1); ++i) {
    const std::string& dir = i == 0 ? simulators : laboratory;
    if (dir.empty()) continue;
    const fs::path link = fs::path(dir) / name;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec)) || !PrivateFolder(dir)) continue;
    PortRoute r;
    r.link = link.string();
    const std::string mark = SimulatorMarkPath(r.link);
    // Every link in the runtime folder is a simulator's; in the config
    // folder those with a mark beside them.
    r.simulator = (runtime && i == 0) || fs::exists(fs::symlink_status(mark, ec));
    if (r.simulator && !SimulatorAlive(mark, &r.simulatorPid)) {
      r.dangling = true;
      return r;
    }
    r.device = Target(link);
    return r;
  }
  PortRoute r;
  r.device = "/dev/ttyS" + std::to_string(port - 1);
  return r;
}

std::string PortDevicePath(int port) { return RoutePort(port).device; }

}  // namespace librato
