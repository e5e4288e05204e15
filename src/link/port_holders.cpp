#include "link/port_holders.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace librato {

namespace fs = std::filesystem;

namespace {

std::string ReadSmall(const std::string& path, std::size_t limit = 65536) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  text.resize(limit);
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string CommandName(const std::string& proc, int pid) {
  std::string name = ReadSmall(proc + "/" + std::to_string(pid) + "/comm", 256);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name.empty() ? std::string("unknown") : name;
}

bool Alive(int pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

std::vector<int> Processes(const std::string& proc) {
  std::vector<int> pids;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(proc, ec)) {
    const std::string name = e.path().filename().string();
    int pid = 0;
    const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// A process with the device open: one of its descriptors leads to the same
// device number. Another user's descriptors are not readable to a normal
// user; they are skipped.
bool HasOpen(const std::string& proc, int pid, dev_t rdev) {
  std::error_code ec;
  for (const fs::directory_entry& e :
       fs::directory_iterator(proc + "/" + std::to_string(pid) + "/fd", ec)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
      return true;
  }
  return false;
}

}  // namespace

std::vector<dev_t> ParseConsoles(std::string_view text) {
  std::vector<dev_t> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    const std::size_t blank = line.find_last_of(" \t");
    const std::string_view last = blank == std::string_view::npos ? line : line.substr(blank + 1);
    const std::size_t colon = last.find(':');
    if (colon == std::string_view::npos) continue;
    unsigned major = 0, minor = 0;
    const auto a = std::from_chars(last.data(), last.data() + colon, major);
    const auto b = std::from_chars(last.data() + colon + 1, last.data() + last.size(), minor);
    if (a.ec != std::errc() || a.ptr != last.data() + colon || b.ec != std::errc() ||
        b.ptr != last.data() + last.size())
      continue;
    out.push_back(makedev(major, minor));
  }
  return out;
}

dev_t ParseStatTty(std::string_view text) {
  const std::size_t paren = text.rfind(')');
  if (paren == std::string_view::npos) return 0;
  // After the name: state, ppid, pgrp, session, tty_nr.
  std::istringstream in{std::string(text.substr(paren + 1))};
  std::string state;
  long long ppid = 0, pgrp = 0, session = 0, tty = 0;
  if (!(in >> state >> ppid >> pgrp >> session >> tty) || tty <= 0) return 0;
  // The kernel's old encoding: minor in bits 0-7 and 20-31, major in 8-19.
  const auto nr = static_cast<unsigned long long>(tty);
  const unsigned major = static_cast<unsigned>((nr >> 8) & 0xFFF);
  const unsigned minor = static_cast<unsigned>((nr & 0xFF) | ((nr >> 12) & 0xFFF00));
  return makedev(major, minor);
}

std::vector<LockEntry> ParseLocks(std::string_view text) {
  std::vector<LockEntry> out;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, pidText, file;
    if (!(in >> number >> kind)) continue;
    if (kind == "->") continue;  // waiting, not holding
    if (!(in >> mode >> access >> pidText >> file)) continue;
    LockEntry e;
    if (std::from_chars(pidText.data(), pidText.data() + pidText.size(), e.pid).ec != std::errc())
      continue;
    const std::size_t c1 = file.find(':');
    const std::size_t c2 = c1 == std::string::npos ? c1 : file.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    const char* s = file.data();
    if (std::from_chars(s, s + c1, e.major, 16).ec != std::errc() ||
        std::from_chars(s + c1 + 1, s + c2, e.minor, 16).ec != std::errc() ||
        std::from_chars(s + c2 + 1, s + file.size(), e.inode).ec != std::errc())
      continue;
    out.push_back(e);
  }
  return out;
}

int ParseUucpLock(std::string_view bytes) {
  const bool text = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\n';
  });
  if (text) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == ' ') ++i;
    int pid = 0;
    const auto r = std::from_chars(bytes.data() + i, bytes.data() + bytes.size(), pid);
    return r.ec == std::errc() && pid > 0 ? pid : 0;
  }
  if (bytes.size() == sizeof(int)) {
    int pid = 0;
    std::memcpy(&pid, bytes.data(), sizeof pid);
    return pid > 0 ? pid : 0;
  }
  return 0;
}

std::optional<PortHolder> FindPortHolder(const std::string& device, const HolderSources& src) {
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return std::nullopt;
  const dev_t rdev = node.st_rdev;
  const int self = static_cast<int>(::getpid());

  for (dev_t console : ParseConsoles(ReadSmall(src.proc + "/consoles")))
    if (console == rdev) return PortHolder{0, "console", "console"};

  const std::vector<int> pids = Processes(src.proc);
  for (int pid : pids) {
    if (pid == self) continue;
    if (ParseStatTty(ReadSmall(src.proc + "/" + std::to_string(pid) + "/stat", 4096)) == rdev)
      return PortHolder{pid, CommandName(src.proc, pid), "controlling terminal"};
  }
  for (int pid : pids) {
    if (pid != self && HasOpen(src.proc, pid, rdev))
      return PortHolder{pid, CommandName(src.proc, pid), "open"};
  }
  for (const LockEntry& l : ParseLocks(ReadSmall(src.proc + "/locks", 1 << 20))) {
    if (l.pid <= 0 || l.pid == self) continue;  // an open-file lock has no owner pid
    if (makedev(l.major, l.minor) == node.st_dev && l.inode == node.st_ino)
      return PortHolder{l.pid, CommandName(src.proc, l.pid), "lock"};
  }
  const std::string base = fs::path(device).filename().string();
  for (const std::string& dir : src.lockDirs) {
    const std::string path = dir + "/LCK.." + base;
    const int pid = ParseUucpLock(ReadSmall(path, 64));
    if (pid > 0 && pid != self && Alive(pid))
      return PortHolder{pid, CommandName(src.proc, pid), "lock file"};
  }
  return std::nullopt;
}

std::string DescribeHolder(const PortHolder& holder) {
  if (holder.how == "console") return "the system console";
  return "PID " + std::to_string(holder.pid) + " " + holder.name;
}

}  // namespace librato
