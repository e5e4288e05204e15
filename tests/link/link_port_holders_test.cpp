// Who has a device in use: the readers of the kernel's texts on examples
// written out by hand, the search over a /proc of the test's making, and a
// real process holding a pseudo-terminal open without any lock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/port_holders.h"

// Handed to posix_spawn below so the sleeping child gets this process's environment.
extern char** environ;

namespace librato {
namespace {

namespace fs = std::filesystem;

// A consoles line counts only when its last column is a complete major:minor pair; the two lines
// without one are skipped rather than read as device 0 or spoiling the rest of the text.
TEST(PortHolderTexts, ConsolesAreReadFromTheirLastColumn) {
  const std::string text =
      "ttyS0                -W- (EC  p a)    4:64\n"
      "tty0                 -WU (E  p  )    4:1\n"
      "netcon0              -W- (E     )\n"  // no device number
      "broken               -W- (E     )    4:\n";
  // The order follows the text: ttyS0 (4:64) before tty0 (4:1).
  EXPECT_EQ(ParseConsoles(text), (std::vector<dev_t>{makedev(4, 64), makedev(4, 1)}));
  EXPECT_TRUE(ParseConsoles("").empty());
}

// Worked number for the third case: minor 300 is 0x12C, so its low byte 44, plus 136 << 8 = 34816,
// plus 0x100 << 12 = 1048576, gives 1083436.
TEST(PortHolderTexts, ControllingTerminalIsFieldSevenInTheKernelsEncoding) {
  // tty_nr = minor low byte | major << 8 | (minor above 255) << 12.
  struct Case {
    const char* stat;
    dev_t tty;
  };
  // Fields are counted after the process name, and the name ends at its last closing parenthesis:
  // splitting "my (odd) name" at the first one would shift every field. A tty_nr of 0, a line
  // without parentheses and a line too short to reach field seven all give 0.
  const Case cases[] = {
      {"1234 (agetty) S 1 1234 1234 1088 1234 4194560 0 0", makedev(4, 64)},
      {"77 (my (odd) name) R 1 77 77 34819 77 0", makedev(136, 3)},
      {"78 (a) R 1 78 78 1083436 78 0", makedev(136, 300)},
      {"5 (kworker/0:1) I 2 0 0 0 -1 69238880", 0},
      {"garbage without parentheses", 0},
      {"9 (short) S 1", 0},
  };
  // The stat text follows a failure so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(ParseStatTty(c.stat), c.tty) << c.stat;
}

TEST(PortHolderTexts, LocksGiveOwnerAndFileButNotWaiters) {
  // The "->" line is a waiter blocked behind the lock above it and is dropped, as is the malformed
  // line. The device pair is hexadecimal, so "fd:01" is major 0xFD, while the inode is decimal.
  const std::string text =
      "1: FLOCK  ADVISORY  WRITE 4321 00:05:1027 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 999 00:05:1027 0 EOF\n"
      "2: POSIX  ADVISORY  WRITE 77 fd:01:123456 0 EOF\n"
      "3: OFDLCK ADVISORY  READ  -1 00:1a:5 0 EOF\n"
      "4: nonsense\n";
  const std::vector<LockEntry> got = ParseLocks(text);
  // Three of the five lines survive: the first owner, the POSIX lock and the open-file-description
  // lock.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].pid, 4321);
  EXPECT_EQ(got[0].major, 0u);
  EXPECT_EQ(got[0].minor, 5u);
  EXPECT_EQ(got[0].inode, 1027u);
  EXPECT_EQ(got[1].pid, 77);
  EXPECT_EQ(got[1].major, 0xFDu);
  EXPECT_EQ(got[1].minor, 1u);
  EXPECT_EQ(got[1].inode, 123456u);
  // An open-file-description lock has no owning process; its -1 is kept as it stands.
  EXPECT_EQ(got[2].pid, -1);
  EXPECT_EQ(got[2].minor, 0x1Au);
}

TEST(PortHolderTexts, UucpLockFilesInTextAndBinaryForm) {
  const int binary = 777;
  // The third case is the native in-memory bytes of an int, the binary form of a lock file. Text
  // may be padded with spaces or lack its newline; anything unreadable, empty or zero gives pid 0.
  const std::pair<std::string, int> cases[] = {
      {"      4242\n", 4242},
      {"4242", 4242},
      {std::string(reinterpret_cast<const char*>(&binary), sizeof binary), 777},
      {"abc", 0},
      {"", 0},
      {"         0\n", 0},
  };
  for (const auto& [bytes, pid] : cases) EXPECT_EQ(ParseUucpLock(bytes), pid) << bytes;
}

// A pseudo-terminal's slave: a real character device to look for.
struct Terminal {
  // openpty writes the slave's path into name; that path is what the search is given.
  Terminal() {
    char name[128] = {};
    EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  // slave may already have been handed on and set to -1, so it is closed only while still held.
  ~Terminal() {
    if (slave >= 0) ::close(slave);
    ::close(master);
  }
  int master = -1, slave = -1;
  std::string path;
};

// A /proc of the test's own: the holders it names are all the search may see.
struct FakeProc : ::testing::Test {
  // The pseudo-terminal is made once, with the fixture, and survives a TearDown/SetUp pair; only
  // the fake /proc and lock folders are made anew.
  void SetUp() override {
    char pattern[] = "/tmp/librato-holders-XXXXXX";
    root = ::mkdtemp(pattern);
    sources.proc = root + "/proc";
    sources.lockDirs = {root + "/lock"};
    fs::create_directories(sources.proc);
    fs::create_directories(root + "/lock");
    // st_rdev is the device number the holders must name, while st_dev and st_ino identify the
    // node file itself, as /proc/locks does.
    ASSERT_EQ(::stat(tty.path.c_str(), &node), 0);
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes comm and a stat line whose seventh field is tty_nr, so ParseStatTty reads ctty back;
  // the default 0 means no controlling terminal.
  void process(int pid, const std::string& comm, dev_t ctty = 0) {
    const std::string dir = sources.proc + "/" + std::to_string(pid);
    fs::create_directories(dir + "/fd");
    std::ofstream(dir + "/comm") << comm << "\n";
    // The kernel's packing: for 136:300 this gives 44 | 34816 | 1048576 = 1083436.
    const unsigned long long nr = (minor(ctty) & 0xFFu) | (major(ctty) << 8) |
                                  (static_cast<unsigned long long>(minor(ctty) & ~0xFFu) << 12);
    std::ofstream(dir + "/stat") << pid << " (" << comm << ") S 1 " << pid << " " << pid << " "
                                 << nr << " -1 0\n";
  }
  void file(const std::string& rel, const std::string& text) {
    // Binary mode so the text reaches the file byte for byte.
    std::ofstream(sources.proc + "/" + rel, std::ios::binary) << text;
  }

  Terminal tty;
  struct stat node {};
  std::string root;
  HolderSources sources;
};

TEST_F(FakeProc, EachKindOfHolderIsFound) {
  // A /proc/locks line naming the node file: its filesystem's device as two-digit hex major:minor
  // and its inode, owned by pid 4100.
  const std::string lockLine = "1: FLOCK  ADVISORY  WRITE 4100 " + [&] {
    char b[32];
    std::snprintf(b, sizeof b, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino));
    return std::string(b);
  }() + " 0 EOF\n";
  struct Case {
    const char* name;
    std::function<void(FakeProc&)> setUp;
    int pid;
    const char* comm;
    const char* how;
  };
  const int parent = static_cast<int>(::getppid());  // alive, and not us
  // Each case sets up exactly one kind of holder in an otherwise empty fake /proc; a console entry
  // has no process behind it, so pid 0 and the name "console" are expected.
  const Case cases[] = {
      {"console",
       [&](FakeProc& p) {
         p.file("consoles", "ttyX -W- (EC p a) " + std::to_string(major(p.node.st_rdev)) + ":" +
                                std::to_string(minor(p.node.st_rdev)) + "\n");
       },
       0, "console", "console"},
      {"controlling terminal", [](FakeProc& p) { p.process(4000, "agetty", p.node.st_rdev); }, 4000,
       "agetty", "controlling terminal"},
      {"open descriptor",
       [](FakeProc& p) {
         p.process(4001, "minicom");
         // The fd entry is a symlink to the device path, as /proc/<pid>/fd entries are.
         fs::create_symlink(p.tty.path, p.sources.proc + "/4001/fd/3");
       },
       4001, "minicom", "open"},
      {"advisory lock",
       [&](FakeProc& p) {
         p.process(4100, "librato");
         p.file("locks", lockLine);
       },
       4100, "librato", "lock"},
      {"UUCP lock file",
       [&](FakeProc& p) {
         // A lock file counts only when its pid is alive (the next test shows a stale one
         // ignored), hence the parent's pid.
         p.process(parent, "cu");
         std::ofstream(p.root + "/lock/LCK.." + fs::path(p.tty.path).filename().string())
             << "      " << parent << "\n";
       },
       parent, "cu", "lock file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the fake /proc between cases means no holder from an earlier case can be the one
    // found; the first TearDown removes the folder the framework's SetUp made.
    TearDown();
    SetUp();
    c.setUp(*this);
    // sources points the search at the fake folders instead of the real /proc and lock folders.
    const std::optional<PortHolder> h = FindPortHolder(tty.path, sources);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->pid, c.pid);
    EXPECT_EQ(h->name, c.comm);
    EXPECT_EQ(h->how, c.how);
  }
}

// Every entry here either concerns another device, is this process's own use, or is stale, so no
// holder may be reported.
TEST_F(FakeProc, OthersDevicesOurselvesAndStaleLocksAreNoHolders) {
  Terminal other;
  // bash has the other terminal as controlling terminal and on fd 0; its st_rdev differs from this
  // tty's, so it does not count.
  process(4200, "bash", [&] {
    struct stat st {};
    ::stat(other.path.c_str(), &st);
    return st.st_rdev;
  }());
  fs::create_symlink(other.path, sources.proc + "/4200/fd/0");
  // This process itself has it open: that is the caller's own use.
  process(static_cast<int>(::getpid()), "self", node.st_rdev);
  fs::create_symlink(tty.path, sources.proc + "/" + std::to_string(::getpid()) + "/fd/5");
  // A lock file of a process that no longer exists.
  std::ofstream(root + "/lock/LCK.." + fs::path(tty.path).filename().string()) << "2147483000\n";
  // The console named is 4:64, not the pseudo-terminal.
  file("consoles", "ttyS0 -W- (EC p a) 4:64\n");
  EXPECT_FALSE(FindPortHolder(tty.path, sources).has_value());
  // A path that cannot be stat-ed gives no holder rather than an error.
  EXPECT_FALSE(FindPortHolder(root + "/no-such-device", sources).has_value());
}

// The case of a terminal program: another process has the device open
// without any lock. The real /proc names it.
TEST(PortHolderReal, ProcessWithTheTerminalOpenIsNamed) {
  Terminal tty;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the slave as its standard input, so it holds the terminal through an open
  // descriptor only.
  posix_spawn_file_actions_adddup2(&actions, tty.slave, 0);
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(tty.slave);
  // Our descriptor is closed so only the child holds the terminal, and set to -1 so the Terminal
  // destructor does not close it twice.
  tty.slave = -1;
  // The child holds it from its start; posix_spawn returns after the exec.
  const std::optional<PortHolder> h = FindPortHolder(tty.path);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child is killed and reaped before any assertion, so a failing ASSERT, which returns at
  // once, cannot leave the sleeper running.
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->pid, child);
  EXPECT_EQ(h->name, "sleep");
  EXPECT_EQ(h->how, "open");
  // DescribeHolder gives "PID <pid> <name>".
  EXPECT_EQ(DescribeHolder(*h), "PID " + std::to_string(child) + " sleep");
}

}  // namespace
}  // namespace librato
