// The simulator on a real pseudo-terminal: the port link, the byte service,
// the hang-up, and the program with its commands.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "balance_sim.h"
#include "link/clock.h"
#include "link/port_names.h"
#include "pty_balance.h"
#include "pty_support.h"

namespace librato::sim {
namespace {

namespace fs = std::filesystem;
using librato::testing::Child;
using librato::testing::OpenRaw;
using librato::testing::ReadFor;
using librato::testing::TempConfigHome;

// Noise and settling are turned off so the simulator gives exact readings at once. An empty
// CheckConfig result is asserted, so a setting it rejects shows up as a test failure rather than a
// broken simulator.
SimConfig Config(int protocol) {
  SimConfig c;
  c.protocol = protocol;
  c.noiseSteps = 0;
  c.settleSeconds = 0;
  EXPECT_EQ(CheckConfig(c), "");
  return c;
}

TEST(SimPty, LinksServesAndHangsUp) {
  TempConfigHome home;
  BalanceSimulator balance(Config(1), RealClock().now());
  PtyBalance pty(balance, RealClock());
  std::string error;
  ASSERT_TRUE(pty.open(error)) << error;
  // The link is made under port 4, and the program's look-up of port 4 must then give the
  // pseudo-terminal's own path.
  ASSERT_TRUE(pty.linkAs(4, error)) << error;
  EXPECT_EQ(PortDevicePath(4), pty.devicePath());
  pty.start();

  const int fd = OpenRaw(PortDevicePath(4));
  ASSERT_GE(fd, 0);
  // One request byte each, answered by one byte within 2 s: 0 gets 0 back, 1 gets 2 back.
  for (const auto& [request, reply] : {std::pair{'\x00', '\x00'}, std::pair{'\x01', '\x02'}}) {
    ASSERT_EQ(::write(fd, &request, 1), 1);
    EXPECT_EQ(ReadFor(fd, 1, 2000), std::string(1, reply));
  }
  // The first disconnect reports true and a repeated one false, so a hang-up takes effect only
  // once.
  EXPECT_TRUE(pty.disconnect());
  EXPECT_FALSE(pty.disconnect());
  char b = 0;
  // A read of 0 bytes is end of file, which is how a hung-up terminal looks from the opening side.
  EXPECT_EQ(::read(fd, &b, 1), 0) << "the program's side sees the hang-up";
  ::close(fd);
  // Like an unplugged adapter: the port's device is gone, and a later
  // pseudo-terminal with the same number is not reached through COM4.
  EXPECT_TRUE(fs::is_symlink(home.simPorts() + "/COM4"));
  // The mark still shows a live simulator after the hang-up: the link and its lock stay until
  // unlink.
  EXPECT_TRUE(SimulatorAlive(home.simPorts() + "/COM4.lock"));
  // Port 4 now resolves to a path that is neither the old pseudo-terminal nor an existing device.
  EXPECT_NE(PortDevicePath(4), pty.devicePath());
  EXPECT_FALSE(fs::exists(PortDevicePath(4)));

  // Stopped first, then unlinked; only then are the link and its .lock file gone.
  pty.stop();
  pty.unlink();
  EXPECT_FALSE(fs::is_symlink(home.simPorts() + "/COM4"));
  EXPECT_FALSE(fs::exists(home.simPorts() + "/COM4.lock"));
  EXPECT_FALSE(fs::exists(home.ports())) << "the laboratory's folder is not touched";
}

// Another simulator's mark, held as a running simulator holds it.
int HoldMark(const std::string& link, int pid) {
  // The .lock file is created if needed and write-locked as an open-file-description lock over the
  // whole file, because the zeroed struct gives start 0 and length 0. The lock lasts while the
  // returned descriptor is open, so the caller closes it to free the mark.
  const int fd = ::open((link + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  // The PID is written into the mark; a refusal reports it, as in the 4242 case.
  const std::string text = std::to_string(pid) + "\n";
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

// What a simulator may take over: a link whose simulator has ended (in the
// runtime folder, or with its mark in the config folder); never a running
// simulator's link, never the laboratory's own link of the port, never what
// is not a link.
TEST(SimPty, TakesOverOnlyTheLinksOfEndedSimulators) {
  struct Case {
    const char* name;
    bool runtime;  // a runtime folder, else the config folder serves
    std::function<void(const TempConfigHome&, std::vector<int>&)> before;
    bool takes;
    const char* error;  // part of the refusal
  };
  // Simulator links live in the runtime folder when there is one, else in the config folder's
  // ports.
  const auto sims = [](const TempConfigHome& h, bool runtime) {
    return runtime ? h.simPorts() : h.ports();
  };
  const Case cases[] = {
      {"ended simulator's link and mark", true,
       [&](const TempConfigHome& h, std::vector<int>&) {
         // This mark file names a PID, but nobody holds its lock, so it counts as the mark of an
         // ended simulator.
         fs::create_directories(sims(h, true));
         fs::create_symlink("/dev/pts/999999", sims(h, true) + "/COM3");
         std::ofstream(sims(h, true) + "/COM3.lock") << "12345\n";
       },
       true, ""},
      {"a link in the runtime folder without a mark", true,
       [&](const TempConfigHome& h, std::vector<int>&) {
         fs::create_directories(sims(h, true));
         fs::create_symlink("/dev/pts/999998", sims(h, true) + "/COM3");
       },
       true, ""},
      {"running simulator's link", true,
       [&](const TempConfigHome& h, std::vector<int>& held) {
         fs::create_directories(sims(h, true));
         fs::create_symlink("/dev/pts/999997", sims(h, true) + "/COM3");
         // The held descriptor is kept in held until the end of the case, so the mark stays locked
         // while linkAs runs.
         held.push_back(HoldMark(sims(h, true) + "/COM3", 4242));
       },
       false, "offered by another running simulator (PID 4242)"},
      {"not a link", true,
       [&](const TempConfigHome& h, std::vector<int>&) {
         fs::create_directories(sims(h, true));
         std::ofstream(sims(h, true) + "/COM3") << "not a link";
       },
       false, "is not a link"},
      {"the laboratory's link to a device", true,
       [](const TempConfigHome& h, std::vector<int>&) {
         fs::create_directories(h.ports());
         fs::create_symlink("/dev/null", h.ports() + "/COM3");
       },
       false, "already points to /dev/null"},
      {"the laboratory's link to an unplugged adapter", true,
       [](const TempConfigHome& h, std::vector<int>&) {
         fs::create_directories(h.ports());
         fs::create_symlink("/dev/nonexistent-adapter", h.ports() + "/COM3");
       },
       false, "already points to /dev/nonexistent-adapter"},
      {"no runtime folder: an ended simulator's link in the config folder", false,
       [&](const TempConfigHome& h, std::vector<int>&) {
         fs::create_directories(sims(h, false));
         fs::create_symlink("/dev/pts/999996", sims(h, false) + "/COM3");
         std::ofstream(sims(h, false) + "/COM3.lock") << "12345\n";
       },
       true, ""},
      {"no runtime folder: the laboratory's link", false,
       [&](const TempConfigHome& h, std::vector<int>&) {
         fs::create_directories(h.ports());
         fs::create_symlink("/dev/null", h.ports() + "/COM3");
       },
       false, "already points to /dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c.runtime decides whether this home has a runtime folder.
    TempConfigHome home(c.runtime);
    std::vector<int> held;
    c.before(home, held);
    const std::string link = sims(home, c.runtime) + "/COM3";
    const std::string labLink = home.ports() + "/COM3";

    // The laboratory link's target is saved so it can be checked afterwards. Without a runtime
    // folder the laboratory link and the simulator link share one path, so that check is skipped
    // at 572.
    const bool hadLab = fs::is_symlink(labLink);
    const fs::path labBefore = hadLab ? fs::read_symlink(labLink) : fs::path();
    BalanceSimulator balance(Config(2), RealClock().now());
    PtyBalance pty(balance, RealClock());
    std::string error;
    ASSERT_TRUE(pty.open(error)) << error;
    // linkAs must succeed exactly in the cases marked takes; on a refusal, error holds the reason.
    EXPECT_EQ(pty.linkAs(3, error), c.takes) << error;
    if (c.takes) {
      EXPECT_EQ(fs::read_symlink(link), pty.devicePath());
      EXPECT_TRUE(SimulatorAlive(link + ".lock"));
      EXPECT_EQ(PortDevicePath(3), pty.devicePath());
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // On a refusal, port 3 must not lead to this pseudo-terminal.
      EXPECT_NE(PortDevicePath(3), pty.devicePath());
    }
    if (hadLab && labLink != link) {
      EXPECT_EQ(fs::read_symlink(labLink), labBefore) << "the laboratory's link is untouched";
    }
    pty.stop();
    pty.unlink();
    // Closing the held descriptors releases the marks that stood for running simulators.
    for (int fd : held) ::close(fd);
  }
}

TEST(SimProgram, AnnouncesThePortAnswersCommandsAndCleansUp) {
  TempConfigHome home;
  Child sim({LIBRATO_SIM_PROGRAM, "--protocol", "2", "--port", "6", "--noise", "0", "--settle", "0",
             "--decimals", "3", "--serial", "10452"});
  ASSERT_TRUE(sim.started());
  const std::string first = sim.line();
  const std::string prefix = "port COM6 -> ";
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  // The device path is cut from the announcement "port COM6 -> <path>", and port 6 must resolve to
  // it.
  const std::string device = first.substr(prefix.size());
  EXPECT_EQ(PortDevicePath(6), device);

  sim.send("put 123.456");
  EXPECT_EQ(sim.line(), "ok");
  // A weight that is not a number is refused with a line starting "error: ".
  sim.send("put heavy");
  EXPECT_EQ(sim.line().rfind("error: ", 0), 0u);

  const int fd = OpenRaw(device);
  ASSERT_GE(fd, 0);
  // Joined part-way through a line: the second full line is the reading.
  const std::string text = ReadFor(fd, 80, 2000);
  // A read of up to 80 bytes over 2 s may begin mid-line. The full line checked here carries three
  // decimals, the model PT300 and the given serial 10452.
  EXPECT_NE(text.find("\r\n 123.456g   PT300 10452\r\n"), std::string::npos) << text;

  sim.send("disconnect");
  EXPECT_EQ(sim.line(), "ok");
  char b = 0;
  // Bytes still buffered are drained until read stops giving data; after that, a read must report
  // end of file.
  while (::read(fd, &b, 1) > 0) {
  }
  EXPECT_EQ(::read(fd, &b, 1), 0);
  ::close(fd);

  sim.send("quit");
  EXPECT_EQ(sim.line(), "ok");
  // After quit the program ends with status 0 and removes its link and lock.
  EXPECT_EQ(sim.wait(5000), 0);
  EXPECT_FALSE(fs::is_symlink(home.simPorts() + "/COM6"));
  EXPECT_FALSE(fs::exists(home.simPorts() + "/COM6.lock"));
}

TEST(SimProgram, RefusesBadSettingsWithASentence) {
  TempConfigHome home;
  // Port links folder not writable: a file stands where the folder should be.
  fs::create_directories(home.runtimeDir() + "/Norvane");
  // A plain file stands where the simulator ports folder belongs, so no link can be made there.
  std::ofstream(home.simPorts()) << "x";
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{LIBRATO_SIM_PROGRAM, "--protocol", "1", "--port", "2", "--model", "QZ9"}, 2},
      {{LIBRATO_SIM_PROGRAM, "--protocol", "1"}, 2},
      {{LIBRATO_SIM_PROGRAM, "--protocol", "2", "--port", "2"}, 1},
  };
  for (const auto& c : cases) {
    Child sim(c.args);
    ASSERT_TRUE(sim.started());
    // Each case prints nothing on standard output and ends with its listed status.
    EXPECT_EQ(sim.line(1000), "") << "nothing on standard output";
    EXPECT_EQ(sim.wait(5000), c.status);
  }
}

TEST(SimProgram, EndOfInputQuits) {
  TempConfigHome home;
  Child sim({LIBRATO_SIM_PROGRAM, "--protocol", "1", "--port", "8"});
  ASSERT_EQ(sim.line().rfind("port COM8 -> /dev/pts/", 0), 0u);
  EXPECT_TRUE(fs::is_symlink(home.simPorts() + "/COM8"));
  // Closing the program's input ends it like quit: status 0, and the link is removed.
  sim.closeInput();
  EXPECT_EQ(sim.wait(5000), 0);
  EXPECT_FALSE(fs::is_symlink(home.simPorts() + "/COM8"));
}

}  // namespace
}  // namespace librato::sim
