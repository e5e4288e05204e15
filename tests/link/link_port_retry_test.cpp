// A port that will not open, on real devices and in real time, as the
// operator meets it: the program's detection (GetW over the POSIX device)
// tries it no more than ten times a second, and keeps the reason the
// system gave. Run as the operator (a normal user in the serial group),
// since root is refused neither by a file's mode nor by exclusive mode.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/clock.h"
#include "link/get_w.h"
#include "link/port_names.h"
#include "link/posix_serial.h"
#include "support/test_operator.h"
#include "support/tty_state.h"

namespace librato {
namespace {

namespace fs = std::filesystem;
using testing::TestOperator;
using testing::Waiting;

// Counts the opens of the devices it makes.
class CountingDevice final : public SerialDevice {
 public:
  explicit CountingDevice(int& opens) : opens_(opens) {}
  bool open(int port, const LineSettings& line) override {
    ++opens_;
    return device_.open(port, line);
  }
  void setTimeouts(const CommTimeouts& t) override { device_.setTimeouts(t); }
  bool close() override { return device_.close(); }
  bool isOpen() const override { return device_.isOpen(); }
  int read(std::uint8_t* b, int n) override { return device_.read(b, n); }
  int write(const std::uint8_t* b, int n) override { return device_.write(b, n); }
  std::uint32_t takeErrors() override { return device_.takeErrors(); }
  PortFailure openFailure() const override { return device_.openFailure(); }

 private:
  int& opens_;
  PosixSerialDevice device_;
};

struct Outcome {
  int opens = -1;
  double seconds = 0;
  int fault = -1;
  int error = 0;
};

// The detection on port 3 for about `seconds`, in a child process that is
// the operator: the count of open attempts and the last reason.
Outcome TryAsOperator(double seconds) {
  const TestOperator& op = TestOperator::Get();
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    if (op.switches() && (::initgroups(op.name().c_str(), op.gid()) != 0 ||
                          ::setresgid(op.gid(), op.gid(), op.gid()) != 0 ||
                          ::setresuid(op.uid(), op.uid(), op.uid()) != 0))
      ::_exit(3);
    int opens = 0;
    GetW getw(
        3, [&opens] { return std::make_unique<CountingDevice>(opens); }, RealClock());
    double value = 0;
    UnitText unit{};
    std::uint8_t stable = 0;
    ModelText model{};
    std::int32_t serial = 0, decimals = 0;
    const auto start = std::chrono::steady_clock::now();
    double took = 0;
    while (
        (took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) <
        seconds)
      getw.Acquire(value, unit, stable, model, serial, decimals);
    const PortFailure f = getw.portFailure();
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%d %.3f %d %d\n", opens, took,
                                static_cast<int>(f.fault), f.error);
    [[maybe_unused]] const ssize_t w = ::write(pipe[1], line, static_cast<std::size_t>(n));
    ::_exit(0);
  }
  ::close(pipe[1]);
  char text[128] = {};
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(pipe[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  Outcome o;
  std::sscanf(text, "%d %lf %d %d", &o.opens, &o.seconds, &o.fault, &o.error);
  return o;
}

TEST(PortRetry, ARefusedPortIsTriedAtMostTenTimesASecondAndSaysWhy) {
  const TestOperator& op = TestOperator::Get();
  ASSERT_TRUE(op.ready()) << op.problem();
  char pattern[] = "/tmp/librato-retry-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  const std::string runtime = root + "/runtime";
  const std::string sims = runtime + "/Norvane/ports";
  const std::string lab = root + "/config/Norvane/ports";
  fs::create_directories(sims);
  fs::create_directories(lab);
  ::chmod(runtime.c_str(), 0700);
  ::chmod(root.c_str(), 0755);
  op.give(root);
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
    saved.emplace_back(v, std::getenv(v) ? std::getenv(v) : std::string("\x01"));
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    PortFault fault;
    int error;
  };
  const Case cases[] = {
      {"no permission",
       [&] {
         // Mode 000: nobody but root may open it.
         fs::create_symlink(name, lab + "/COM3");
         ::chmod(name, 0);
       },
       PortFault::NoPermission, EACCES},
      {"busy: held in exclusive mode",
       [&] {
         ::chmod(name, 0666);
         ASSERT_EQ(::ioctl(slave, TIOCEXCL), 0);
       },
       PortFault::Busy, EBUSY},
      {"no such device",
       [&] {
         fs::remove(lab + "/COM3");
         fs::create_symlink("/dev/librato-no-such-adapter", lab + "/COM3");
       },
       PortFault::NoDevice, ENOENT},
      {"dangling simulator link",
       [&] {
         // Its simulator has ended; its terminal is there for anyone.
         ::ioctl(slave, TIOCNXCL);
         fs::create_symlink(name, sims + "/COM3");
         std::ofstream(sims + "/COM3.lock") << "12345\n";
         op.give(sims);
       },
       PortFault::LinkDangling, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const Outcome o = TryAsOperator(1.2);
    ASSERT_GE(o.opens, 0) << "the child did not report";
    EXPECT_EQ(o.fault, static_cast<int>(c.fault));
    EXPECT_EQ(o.error, c.error);
    EXPECT_GE(o.opens, 5) << "it keeps trying";
    EXPECT_LE(o.opens, static_cast<int>(o.seconds * 10) + 1) << "in " << o.seconds << " s";
  }
  EXPECT_EQ(Waiting(master), "") << "nothing reached the dangling link's terminal";
  ::close(slave);
  ::close(master);
  for (const auto& [var, value] : saved) {
    if (value == "\x01")
      ::unsetenv(var.c_str());
    else
      ::setenv(var.c_str(), value.c_str(), 1);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace librato
