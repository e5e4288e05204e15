#include "port_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "device_kind.h"
#include "device_scan.h"
#include "link/port_names.h"

namespace librato::probe {

namespace fs = std::filesystem;

int ParsePort(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 3) {
    std::string head = digits.substr(0, 3);
    for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "COM") digits = digits.substr(3);
  }
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  const int n = std::stoi(digits);
  return n >= 1 && n <= 255 ? n : 0;
}

std::string LinkTarget(const std::string& device, const std::string& by_id_dir) {
  std::error_code ec;
  const fs::path given = fs::absolute(device, ec).lexically_normal();
  if (given.parent_path() == fs::path(by_id_dir).lexically_normal()) return given.string();
  const fs::path resolved = fs::canonical(given, ec);
  if (!ec) {
    const std::map<std::string, std::string> names = StableNames(by_id_dir);
    if (auto it = names.find(resolved.string()); it != names.end()) return it->second;
  }
  return given.string();
}

std::string MakeLink(int port, const std::string& device, const std::string& by_id_dir,
                     std::string& target) {
  const std::string com = "COM" + std::to_string(port);
  // Decided from what the kernel says of the device number: the device
  // itself is not opened.
  const DeviceFacts facts = ClassifyDevice(device);
  if (facts.kind == DeviceKind::Missing)
    return device + " does not exist: plug the adapter in, then see librato-probe --scan.";
  if (!MayBeBalancePort(facts.kind)) return NotASerialPort(device, facts);
  const std::string dirText = PortLinkDir();
  if (dirText.empty())
    return "no folder for the port links: neither XDG_CONFIG_HOME nor HOME names an absolute "
           "folder, and the password database knows no home folder.";
  const PortRoute route = RoutePort(port);
  if (route.simulator && !route.dangling)
    return com + " is offered by a running simulator" +
           (route.simulatorPid > 0 ? " (PID " + std::to_string(route.simulatorPid) + ")" : "") +
           "; quit it first, or choose another port number.";
  target = LinkTarget(device, by_id_dir);

  const fs::path dir = dirText;
  const fs::path link = dir / com;
  const std::string mark = SimulatorMarkPath(link.string());
  if (std::string why = MakeLinkFolder(dir.string()); !why.empty()) return why + ".";
  if (!PrivateFolder(dir.string()))
    return dir.string() +
           " belongs to another user or others may write to it; the program would not follow "
           "links there.";
  std::error_code ec;
  const fs::file_status old = fs::symlink_status(link, ec);
  if (fs::exists(old) && !fs::is_symlink(old))
    return link.string() + " exists and is not a link; remove it first.";
  if (SimulatorAlive(mark))
    return com +
           " is offered by a running simulator; quit it first, or choose another port "
           "number.";
  // A new link under a temporary name, then renamed over the old one: the
  // port never lacks a link halfway.
  const fs::path temp = dir / (com + ".new-" + std::to_string(::getpid()));
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  if (ec) return "cannot create the link " + temp.string() + ": " + ec.message() + ".";
  fs::rename(temp, link, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(temp, ec);
    return "cannot write the link " + link.string() + ": " + why + ".";
  }
  // The mark of a simulator that once had this port would make the new
  // link look like a dangling simulator's.
  fs::remove(mark, ec);
  return "";
}

namespace {

void ListFolder(const std::string& dir, bool simulators, std::vector<PortLink>& out) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const int port = ParsePort(name);
    if (port == 0 || name != "COM" + std::to_string(port)) continue;
    if (!e.is_symlink(ec)) continue;
    PortLink l;
    l.port = port;
    l.link = e.path().string();
    l.target = fs::read_symlink(e.path(), ec).string();
    const std::string mark = SimulatorMarkPath(l.link);
    l.simulator = simulators || fs::exists(fs::symlink_status(mark, ec));
    l.dangling = l.simulator && !SimulatorAlive(mark, &l.simulatorPid);
    if (!l.dangling) {
      const fs::path device = fs::canonical(e.path(), ec);
      if (!ec) l.device = device.string();
    }
    out.push_back(l);
  }
}

}  // namespace

std::vector<PortLink> ListLinks() {
  std::vector<PortLink> out;
  const std::string simulators = SimulatorLinkDir(), laboratory = PortLinkDir();
  if (!simulators.empty() && simulators != laboratory) ListFolder(simulators, true, out);
  if (!laboratory.empty()) ListFolder(laboratory, false, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const PortLink& a, const PortLink& b) { return a.port < b.port; });
  return out;
}

std::string RemoveDangling(const PortLink& l) {
  // Holding the mark ourselves while removing: a simulator starting on this
  // port meanwhile cannot take it over halfway, and one that did already is
  // left alone.
  const std::string mark = SimulatorMarkPath(l.link);
  const int fd = ::open(mark.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return "a simulator has taken the port meanwhile";
  }
  std::error_code ec;
  const bool same = fs::read_symlink(l.link, ec).string() == l.target;
  if (same) fs::remove(l.link, ec);
  const std::string why = ec ? ec.message() : "";
  std::error_code ignored;
  if (same && !ec) fs::remove(mark, ignored);
  if (fd >= 0) ::close(fd);
  if (!same) return "it was replaced meanwhile";
  if (!why.empty()) return "cannot remove " + l.link + ": " + why;
  return "";
}

std::string RemoveLink(int port) {
  const std::string com = "COM" + std::to_string(port);
  bool removed = false;
  for (const PortLink& l : ListLinks()) {
    if (l.port != port || !l.simulator) continue;
    if (!l.dangling)
      return com + " is offered by a running simulator" +
             (l.simulatorPid > 0 ? " (PID " + std::to_string(l.simulatorPid) + ")" : "") +
             "; quitting it removes its link.";
    if (std::string why = RemoveDangling(l); !why.empty()) return why;
    removed = true;
  }
  const std::string dir = PortLinkDir();
  const fs::path link = fs::path(dir) / com;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(link, ec);
  if (dir.empty() || !fs::exists(st)) return removed ? "" : com + " has no link.";
  if (!fs::is_symlink(st)) return link.string() + " is not a link; it is left alone.";
  fs::remove(link, ec);
  if (ec) return "cannot remove " + link.string() + ": " + ec.message() + ".";
  return "";
}

}  // namespace librato::probe
