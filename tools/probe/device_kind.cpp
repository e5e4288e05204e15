/*
 * Classifies a path by stat and by what the kernel's tables say of its device number, without
 * opening it. ClassifyDevice fills DeviceFacts step by step (existence, character device, the
 * "major:minor" number, the subsystem link under the /sys directory) and stops at the first step
 * that decides. MayBeBalancePort and NotASerialPort then judge and explain those facts. The table
 * paths come from DeviceTables, so the same code can read copies of them.
 */
#include "device_kind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace librato::probe {

namespace fs = std::filesystem;

namespace {

// The character-device majors /proc/devices names `name` ("pts" may have
// several, one per 256 pseudo-terminals).
bool MajorNamed(const std::string& proc_devices, unsigned major, const std::string& name) {
  // A file that cannot be opened yields no lines, and so false.
  std::ifstream in(proc_devices);
  bool characters = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Character devices:") {
      characters = true;
      continue;
    }
    // Only lines between the "Character devices:" and "Block devices:" headings count, so a block
    // major with the same number and name never matches.
    if (line == "Block devices:") break;
    if (!characters) continue;
    std::istringstream fields(line);
    unsigned number = 0;
    std::string driver;
    // Each line is "number name"; a line that does not parse that way is skipped.
    if (fields >> number >> driver && number == major && driver == name) return true;
  }
  return false;
}

}  // namespace

DeviceFacts ClassifyDevice(const std::string& path, const DeviceTables& tables) {
  DeviceFacts f;
  struct stat st {};
  // When stat fails for any reason, kind stays Missing and number stays empty.
  if (::stat(path.c_str(), &st) != 0) return f;
  if (!S_ISCHR(st.st_mode)) {
    f.kind = DeviceKind::NotCharacter;
    return f;
  }
  const unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
  // E.g. major 4, minor 64 gives "4:64", the name of the device's entry under sysDevChar.
  f.number = std::to_string(major) + ":" + std::to_string(minor);
  const fs::path node = fs::path(tables.sysDevChar) / f.number;
  std::error_code ec;
  // The link's last component names the subsystem, e.g. "tty"; when it cannot be read, subsystem
  // stays empty.
  const fs::path subsystem = fs::read_symlink(node / "subsystem", ec);
  if (!ec) f.subsystem = subsystem.filename().string();
  if (f.subsystem == "tty") {
    // A real port has the device it belongs to (a UART, a USB interface);
    // the console, ptmx, /dev/tty and the virtual terminals have none.
    f.kind = fs::exists(node / "device", ec) ? DeviceKind::SerialPort : DeviceKind::OtherTerminal;
    return f;
  }
  // Pseudo-terminal slaves are not described in /sys; their majors are
  // named in /proc/devices.
  if (f.subsystem.empty() && MajorNamed(tables.procDevices, major, "pts")) {
    f.kind = DeviceKind::PseudoTerminal;
    return f;
  }
  f.kind = DeviceKind::OtherDevice;
  return f;
}

bool MayBeBalancePort(DeviceKind kind) {
  return kind == DeviceKind::SerialPort || kind == DeviceKind::PseudoTerminal;
}

std::string NotASerialPort(const std::string& path, const DeviceFacts& f) {
  switch (f.kind) {
    case DeviceKind::Missing:
      return path + " does not exist.";
    case DeviceKind::NotCharacter:
      return path + " is not a serial port: it is not a device.";
    case DeviceKind::OtherTerminal:
      return path + " is not a serial port: it is a terminal device with no port behind it (" +
             f.number + ", such as the console or the pseudo-terminal multiplexer).";
    case DeviceKind::OtherDevice:
      return path + " is not a serial port: it is a " +
             (f.subsystem.empty() ? std::string("character") : f.subsystem) + " device (" +
             f.number + ").";
    case DeviceKind::SerialPort:
    case DeviceKind::PseudoTerminal:
      break;
  }
  // Reached only for the two kinds that MayBeBalancePort accepts.
  return path + " is a serial port.";
}

}  // namespace librato::probe
