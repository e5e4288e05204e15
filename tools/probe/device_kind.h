#pragma once
// What kind of character device a path is, decided from the kernel's
// description of its device number (/sys/dev/char/MAJOR:MINOR) without
// opening it: a serial port (a terminal device with a port behind it), a
// pseudo-terminal's slave (a simulator, a serial-over-network bridge), or
// something else, such as the console, the pseudo-terminal multiplexer, a
// virtual terminal or /dev/zero, which the probe never opens.

#include <string>

namespace librato::probe {

enum class DeviceKind {
  Missing,         // no such path
  NotCharacter,    // a file, a folder, a block device
  SerialPort,      // tty subsystem, a device behind it
  PseudoTerminal,  // the slave of a pseudo-terminal
  OtherTerminal,   // tty subsystem without a port: console, ptmx, tty, tty0..
  OtherDevice,     // any other subsystem (mem, misc, ...)
};

struct DeviceFacts {
  DeviceKind kind = DeviceKind::Missing;
  std::string number;     // "4:64"
  std::string subsystem;  // "tty", "mem", ...; empty when the kernel names none
};

// Where the kernel's descriptions are read; tests point these elsewhere.
struct DeviceTables {
  std::string sysDevChar = "/sys/dev/char";
  std::string procDevices = "/proc/devices";
};

DeviceFacts ClassifyDevice(const std::string& path, const DeviceTables& tables = {});

// True for the two kinds a balance may be on.
bool MayBeBalancePort(DeviceKind kind);

// Why a device of another kind is refused, e.g. "/dev/ptmx is not a serial
// port: it is a terminal device with no port behind it (5:2)".
std::string NotASerialPort(const std::string& path, const DeviceFacts& facts);

}  // namespace librato::probe
