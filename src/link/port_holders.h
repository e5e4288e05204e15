#pragma once
// Who has a serial device in use: a process with it open, a process whose
// controlling terminal it is (a login prompt, a shell), the system console,
// an advisory lock, a UUCP lock file. Read from /proc and the lock folders
// without opening the device, so a device in use is never touched.
//
// A normal user sees the open files of his own processes only; the other
// marks (controlling terminals, consoles, locks) are visible to everyone.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace librato {

struct PortHolder {
  int pid = 0;       // 0 for the console
  std::string name;  // the process's command name, "console" for the console
  // How it holds the device: "open", "controlling terminal", "console",
  // "lock", "lock file".
  std::string how;
};

// Where the holders are looked for; tests point these at folders of their own.
struct HolderSources {
  std::string proc = "/proc";
  std::vector<std::string> lockDirs = {"/run/lock", "/var/lock"};
};

// The first holder of `device` other than this process, if any.
std::optional<PortHolder> FindPortHolder(const std::string& device,
                                         const HolderSources& sources = {});

// "PID 1234 minicom", "the system console", ...: the holder in a few words.
std::string DescribeHolder(const PortHolder& holder);

// Pure readers of the kernel's texts, for the tests.

// /proc/consoles: the device numbers in its last column ("4:64").
std::vector<dev_t> ParseConsoles(std::string_view text);

// /proc/<pid>/stat: the controlling terminal (field 7, tty_nr) as a device
// number; 0 when none or unreadable. The command name may hold blanks and
// parentheses: the fields after it are counted from its last ')'.
dev_t ParseStatTty(std::string_view text);

struct LockEntry {
  int pid = 0;
  unsigned major = 0, minor = 0;  // of the file system holding the locked file
  std::uint64_t inode = 0;
};
// /proc/locks: the owner and the file of every lock ("-> " lines, which
// wait for a lock, are left out).
std::vector<LockEntry> ParseLocks(std::string_view text);

// A UUCP lock file: the pid as ten ASCII digits (and a newline), or, in the
// old binary form, four bytes of a native int; 0 when neither.
int ParseUucpLock(std::string_view bytes);

}  // namespace librato
