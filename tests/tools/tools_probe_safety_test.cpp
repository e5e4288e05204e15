// librato-probe on a machine with other devices on it, run as the operator
// (a normal user in the serial group) as well as root: a terminal another
// program has open is not touched, a device the scan tried is given back as
// it was, a device of the system gets no group hint, --link opens nothing
// and takes only serial ports, the link folders are never relative or
// temporary, and a killed simulator's link is dangling, never followed.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "balance_sim.h"
#include "link/clock.h"
#include "link/port_holders.h"
#include "link/port_names.h"
#include "pty_balance.h"
#include "pty_support.h"
#include "support/program_run.h"
#include "support/test_operator.h"
#include "support/tty_state.h"

extern char** environ;

namespace librato::sim {
namespace {

namespace fs = std::filesystem;
using librato::testing::Child;
using librato::testing::CookedAt9600;
using librato::testing::Exclusive;
using librato::testing::Lines;
using librato::testing::RunProgram;
using librato::testing::RunResult;
using librato::testing::SameSettings;
using librato::testing::ScratchDir;
using librato::testing::TempConfigHome;
using librato::testing::TestOperator;
using librato::testing::Waiting;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

// Who runs the programs: root and the operator when the tests run as root,
// else the user the tests run as.
struct Who {
  const char* name;
  bool asOperator;
};
std::vector<Who> Everyone() {
  if (::geteuid() == 0) return {{"root", false}, {"the operator", true}};
  return {{"this user", false}};
}

std::vector<std::string> As(const Who& who, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env = {}) {
  if (who.asOperator) return TestOperator::Get().command(argv, env);
  std::vector<std::string> out{"/usr/bin/env"};
  out.insert(out.end(), env.begin(), env.end());
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

void GiveTo(const Who& who, const std::string& path) {
  if (who.asOperator) TestOperator::Get().give(path);
}

void CheckOperator(const Who& who) {
  if (!who.asOperator) return;
  const TestOperator& op = TestOperator::Get();
  ASSERT_TRUE(op.ready()) << op.problem();
  ASSERT_EQ(op.cannotRun(LIBRATO_PROBE_PROGRAM), "");
}

// A process of `who` that holds `fd` as its standard input, as a terminal
// program holds its line: open, without any lock. Ends with the object.
class Holder {
 public:
  Holder(const Who& who, int fd) {
    std::vector<std::string> argv = As(who, {"/bin/sleep", "60"});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Waits (bounded) until a process named sleep has the device open: the
// holder is in place (runuser, and env before its exec, hold it too).
bool HeldBySleep(const std::string& device) {
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
      struct stat in {};
      if (::stat((e.path() / "fd" / "0").c_str(), &in) != 0 || in.st_rdev != node.st_rdev) continue;
      std::string comm;
      std::getline(std::ifstream(e.path() / "comm"), comm);
      if (comm == "sleep") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A terminal program's line: held open by another process, no lock, cooked
// at 9600 baud. The scan leaves it exactly as it was and says who has it.
TEST(ProbeSafety, TerminalInUseIsNotTouched) {
  for (const Who& who : Everyone()) {
    SCOPED_TRACE(who.name);
    CheckOperator(who);
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const termios before = CookedAt9600(slave);
    if (who.asOperator) {
      ASSERT_EQ(::chown(name, TestOperator::Get().uid(), -1), 0);
    }
    {
      Holder holder(who, slave);
      ASSERT_TRUE(holder.started());
      ::close(slave);
      ASSERT_TRUE(HeldBySleep(name));
      const RunResult r = RunProgram(As(who, {LIBRATO_PROBE_PROGRAM, "--scan", name}), {}, "/", 60);
      EXPECT_EQ(r.status, 1) << r.err;
      const std::vector<std::string> lines = Lines(r.out);
      ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
      const std::vector<std::string> f = Fields(lines[1]);
      ASSERT_EQ(f.size(), 7u) << lines[1];
      EXPECT_EQ(f[0], name);
      EXPECT_EQ(f[2], "busy");
      EXPECT_EQ(f[6].rfind("in use by PID ", 0), 0u) << f[6];
      EXPECT_NE(f[6].find(" sleep"), std::string::npos) << f[6];
    }
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_TRUE(SameSettings(after, before)) << "the line settings are unchanged";
    EXPECT_EQ(Exclusive(name), 0);
    EXPECT_EQ(Waiting(master), "") << "nothing was written to it";
    ::close(master);
  }
}

// A free terminal with the simulated balance behind it, left cooked at 9600
// baud by its last user: the scan finds the balance (changing the settings
// and writing requests meanwhile) and gives it back as it found it.
TEST(ProbeSafety, ScannedTerminalIsGivenBackAsItWas) {
  for (const Who& who : Everyone()) {
    SCOPED_TRACE(who.name);
    CheckOperator(who);
    SimConfig config;
    config.noiseSteps = 0;
    ASSERT_EQ(CheckConfig(config), "");
    BalanceSimulator balance(config, RealClock().now() - Seconds(5));
    balance.put(100.0, RealClock().now() - Seconds(5));
    PtyBalance pty(balance, RealClock());
    std::string error;
    ASSERT_TRUE(pty.open(error)) << error;
    const std::string name = pty.devicePath();
    if (who.asOperator) {
      ASSERT_EQ(::chown(name.c_str(), TestOperator::Get().uid(), -1), 0);
    }
    termios before{};
    {
      const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      before = CookedAt9600(fd);
      ::close(fd);
    }
    pty.start();
    const RunResult r = RunProgram(As(who, {LIBRATO_PROBE_PROGRAM, "--scan", name}), {}, "/", 60);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
    EXPECT_EQ(Fields(lines[1]).at(2), "balance") << lines[1];
    EXPECT_EQ(Exclusive(name), 0) << "exclusive mode is off again";
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    ::close(fd);
    EXPECT_TRUE(SameSettings(after, before)) << "the line settings are as they were";
    pty.stop();
  }
}

// As a user outside the serial group (nobody), devices of three owners: the
// serial group's own gets the hint to join it; the others belong to the
// system, and no group is named for them.
TEST(ProbeSafety, OnlyTheSerialGroupsDeviceGetsAGroupHint) {
  if (::geteuid() != 0) GTEST_SKIP() << "devices of other owners need root to be made";
  // getgrnam answers in one static record: the numbers are copied at once.
  const group* found = ::getgrnam("dialout");
  ASSERT_NE(found, nullptr);
  const gid_t dialout = found->gr_gid;
  found = ::getgrnam("tty");
  ASSERT_NE(found, nullptr);
  const gid_t tty = found->gr_gid;
  struct Device {
    const char* owner;
    gid_t group;
    mode_t mode;
    int master = -1;
    std::string path;
  };
  Device devices[] = {{"root:tty", tty, 0620, -1, ""},
                      {"root:root", 0, 0600, -1, ""},
                      {"root:dialout", dialout, 0660, -1, ""}};
  std::vector<std::string> argv;
  ScratchDir bin("librato-probe-nobody");
  const std::string copy = bin / "librato-probe";
  fs::copy_file(LIBRATO_PROBE_PROGRAM, copy);
  ::chmod(bin.path().c_str(), 0755);
  argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy, "--scan"};
  for (Device& d : devices) {
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&d.master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    d.path = name;
    ASSERT_EQ(::chown(name, 0, d.group), 0);
    ASSERT_EQ(::chmod(name, d.mode), 0);
    argv.push_back(name);
  }
  const RunResult r = RunProgram(argv, {}, "/", 60);
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::vector<std::string>> byDevice;
  for (const std::string& line : Lines(r.out))
    if (line[0] != '#') byDevice[Fields(line)[0]] = Fields(line);
  for (const Device& d : devices) {
    SCOPED_TRACE(d.owner);
    ASSERT_EQ(byDevice.count(d.path), 1u) << r.out;
    const std::vector<std::string>& f = byDevice[d.path];
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[2], "no-access");
    if (d.group == dialout) {
      EXPECT_NE(f[6].find("join the group dialout (sudo adduser nobody dialout)"),
                std::string::npos)
          << f[6];
    } else {
      EXPECT_NE(f[6].find("belongs to the system"), std::string::npos) << f[6];
      EXPECT_EQ(f[6].find("group"), std::string::npos) << f[6];
    }
    ::close(d.master);
  }
}

// LeakSanitizer cannot work in a program that strace traces; the other
// checks of a sanitizer build stay on.
const std::vector<std::string> kTraced = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};

// What strace saw the program open, one path per open call.
std::vector<std::string> OpenedPaths(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(librato::testing::ReadText(trace))) {
    const std::size_t quote = line.find('"');
    if (line.find("open") == std::string::npos || quote == std::string::npos) continue;
    const std::size_t end = line.find('"', quote + 1);
    out.push_back(line.substr(quote + 1, end - quote - 1));
  }
  return out;
}

// --link takes only a serial port or a pseudo-terminal, decided without
// opening the device: the multiplexer, the console and /dev/zero are
// refused with a sentence, and strace sees no open of them.
TEST(ProbeSafety, LinkRefusesWhatIsNoSerialPortAndOpensNothing) {
  TempConfigHome home;
  ScratchDir scratch("librato-probe-strace");
  for (const char* device : {"/dev/ptmx", "/dev/console", "/dev/zero"}) {
    SCOPED_TRACE(device);
    const std::string trace = scratch / "trace.txt";
    const RunResult r = RunProgram({"strace", "-f", "-e", "trace=open,openat", "-o", trace,
                                    LIBRATO_PROBE_PROGRAM, "--link", "COM3", device},
                                   kTraced, "/", 60);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string(device) + " is not a serial port"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.ports() + "/COM3")));
    const std::vector<std::string> opened = OpenedPaths(trace);
    ASSERT_FALSE(opened.empty()) << "strace saw the program's opens";
    for (const std::string& path : opened) EXPECT_NE(path, device);
  }
}

// The folders the probe looks in, as strace sees every file call: only
// absolute folders under the home of the password database or an absolute
// XDG_CONFIG_HOME; never /tmp, never relative to the working folder.
TEST(ProbeSafety, LinkFoldersAreNeverRelativeNorTemporary) {
  for (const Who& who : Everyone()) {
    SCOPED_TRACE(who.name);
    CheckOperator(who);
    ScratchDir scratch("librato-probe-folders");
    ::chmod(scratch.path().c_str(), 0755);
    fs::create_directories(scratch / "work");
    GiveTo(who, scratch.path());
    const std::string trace = scratch / "trace.txt";
    const std::string home =
        who.asOperator ? TestOperator::Get().home() : std::string(::getpwuid(::geteuid())->pw_dir);
    const auto norvane = [&] {
      std::vector<std::string> out;
      for (const std::string& line : Lines(librato::testing::ReadText(trace))) {
        for (std::size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q + 1)) {
          const std::size_t end = line.find('"', q + 1);
          if (end == std::string::npos) break;
          const std::string path = line.substr(q + 1, end - q - 1);
          if (path.find("Norvane") != std::string::npos) out.push_back(path);
          q = end;
        }
      }
      return out;
    };
    // No environment at all: the home folder from the password database.
    std::vector<std::string> argv = {"strace", "-f", "-e", "trace=file", "-o", trace};
    for (const std::string& a :
         As(who, {"/usr/bin/env", "-i", kTraced[0], LIBRATO_PROBE_PROGRAM, "--links"}))
      argv.push_back(a);
    RunResult r = RunProgram(argv, kTraced, scratch / "work", 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("/tmp"), std::string::npos) << r.out;
    std::vector<std::string> paths = norvane();
    ASSERT_FALSE(paths.empty()) << "the link folder was looked at";
    for (const std::string& p : paths) EXPECT_EQ(p.rfind(home + "/.config/Norvane", 0), 0u) << p;

    // A relative XDG_CONFIG_HOME: ignored for HOME (absolute here); a link
    // made then lands under HOME, and nothing appears below the working folder.
    int master = -1, slave = -1;
    char pts[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, pts, nullptr, nullptr), 0);
    ::close(slave);
    const std::string fakeHome = scratch / "home";
    fs::create_directories(fakeHome);
    GiveTo(who, fakeHome);
    argv = {"strace", "-f", "-e", "trace=file", "-o", trace};
    for (const std::string& a :
         As(who, {LIBRATO_PROBE_PROGRAM, "--link", "COM3", pts},
            {"-u", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME=relative/config", "HOME=" + fakeHome}))
      argv.push_back(a);
    r = RunProgram(argv, kTraced, scratch / "work", 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(fakeHome + "/.config/Norvane/ports/COM3"));
    EXPECT_TRUE(fs::is_empty(scratch / "work"));
    paths = norvane();
    ASSERT_FALSE(paths.empty());
    for (const std::string& p : paths)
      EXPECT_EQ(p.rfind(fakeHome + "/.config/Norvane", 0), 0u) << p;
    ::close(master);
  }
}

// A simulator killed with SIGKILL leaves its link and mark behind. The link
// is dangling from that moment: the probe's port check says so and writes
// nothing, even when the same pseudo-terminal number has been handed to a
// new terminal; --links says it is dangling and removes it.
TEST(ProbeSafety, KilledSimulatorsLinkIsDanglingAndNeverFollowed) {
  TempConfigHome home;
  Child sim({LIBRATO_SIM_PROGRAM, "--protocol", "1", "--port", "7"});
  ASSERT_TRUE(sim.started());
  const std::string first = sim.line();
  const std::string prefix = "port COM7 -> ";
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  const std::string pts = first.substr(prefix.size());
  ASSERT_EQ(::kill(sim.pid(), SIGKILL), 0);
  EXPECT_EQ(sim.wait(5000), 128 + SIGKILL);
  EXPECT_TRUE(fs::is_symlink(home.simPorts() + "/COM7"));

  // The next terminal gets the lowest free number: normally the one just
  // freed (another test may have taken it meanwhile; then the link leads
  // to someone else's terminal, which must not be reached either).
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const bool reused = pts == name;
  RecordProperty("terminal number reused", reused ? "yes" : "no");

  RunResult r = RunProgram({LIBRATO_PROBE_PROGRAM, "--port", "7", "--seconds", "1"}, {}, "/", 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("COM7 is not available: its link " + home.simPorts() + "/COM7 is dangling"),
            std::string::npos)
      << r.err;
  if (reused) {
    EXPECT_EQ(Waiting(master), "") << "nothing reached the new terminal";
  }

  r = RunProgram({LIBRATO_PROBE_PROGRAM, "--links"}, {}, "/", 60);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  const std::vector<std::string> f = Fields(lines[0]);
  ASSERT_EQ(f.size(), 4u) << lines[0];
  EXPECT_EQ(f[0], "COM7");
  EXPECT_EQ(f[1], pts);
  EXPECT_EQ(f[2], "dangling");
  EXPECT_NE(f[3].find("has ended; the link is removed"), std::string::npos) << f[3];
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.simPorts() + "/COM7")));
  EXPECT_FALSE(fs::exists(home.simPorts() + "/COM7.lock"));
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace librato::sim
