#include "port_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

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
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0)
    return device + " does not exist: plug the adapter in, then see librato-probe --scan.";
  if (!S_ISCHR(st.st_mode)) return device + " is not a serial device.";
  target = LinkTarget(device, by_id_dir);

  const fs::path dir = PortLinkDir();
  const fs::path link = dir / com;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message() + ".";
  const fs::file_status old = fs::symlink_status(link, ec);
  if (fs::exists(old) && !fs::is_symlink(old))
    return link.string() + " exists and is not a link; remove it first.";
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
  return "";
}

std::vector<PortLink> ListLinks() {
  std::vector<PortLink> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(PortLinkDir(), ec)) {
    const int port = ParsePort(e.path().filename().string());
    if (port == 0 || e.path().filename().string() != "COM" + std::to_string(port)) continue;
    if (!e.is_symlink(ec)) continue;
    PortLink l;
    l.port = port;
    l.target = fs::read_symlink(e.path(), ec).string();
    const fs::path device = fs::canonical(e.path(), ec);
    if (!ec) l.device = device.string();
    out.push_back(l);
  }
  std::sort(out.begin(), out.end(),
            [](const PortLink& a, const PortLink& b) { return a.port < b.port; });
  return out;
}

std::string RemoveLink(int port) {
  const fs::path link = fs::path(PortLinkDir()) / ("COM" + std::to_string(port));
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(link, ec);
  if (!fs::exists(st)) return "COM" + std::to_string(port) + " has no link.";
  if (!fs::is_symlink(st)) return link.string() + " is not a link; it is left alone.";
  fs::remove(link, ec);
  if (ec) return "cannot remove " + link.string() + ": " + ec.message() + ".";
  return "";
}

}  // namespace librato::probe
