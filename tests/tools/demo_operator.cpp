// The program as the laboratory's operator runs it: a normal user in the
// serial group (root's privileges would hide what exclusive mode and file
// modes do), against one librato-balance-sim that keeps running. Run after
// run the port must be free again; a simulator killed with SIGKILL leaves a
// link that is never followed, and the window says why the port will not
// open, trying it no more than ten times a second.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_operator.h"
#include "support/tty_state.h"

extern char** environ;

namespace librato {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ReadText;
using testing::RunProgram;
using testing::RunResult;
using testing::ScratchDir;
using testing::TestOperator;
using testing::Waiting;

constexpr int kPort = 4;

// A private runtime folder and the named pipe that feeds the simulator's
// commands, both the operator's.
class Bench {
 public:
  Bench() : scratch_("librato-operator-e2e") {
    ::chmod(scratch_.path().c_str(), 0755);
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    ::mkfifo(commands().c_str(), 0600);
    TestOperator::Get().give(scratch_.path().string());
    // Held open for reading and writing: the simulator never sees the end
    // of its input between two demos.
    pipe_ = ::open(commands().c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Bench() {
    stopSimulator(SIGTERM);
    if (pipe_ >= 0) ::close(pipe_);
  }
  std::string path(const std::string& name) const { return scratch_ / name; }
  std::string runtime() const { return path("runtime"); }
  std::string commands() const { return path("commands"); }
  std::vector<std::string> env() const {
    return {"XDG_RUNTIME_DIR=" + runtime(), "XDG_CONFIG_HOME=" + path("config")};
  }
  std::string link() const { return runtime() + "/Norvane/ports/COM" + std::to_string(kPort); }

  // librato-balance-sim as the operator, reading the pipe; the terminal it
  // announces, "" when it did not start.
  std::string startSimulator() {
    std::vector<std::string> argv = TestOperator::Get().command(
        {LIBRATO_SIM_PROGRAM, "--protocol", "1", "--port", std::to_string(kPort)}, env());
    int out[2];
    if (pipe_ < 0 || ::pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&sim_, args[0], &actions, &attr, args.data(), environ) != 0) sim_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    simOut_ = out[0];
    // "port COM4 -> /dev/pts/N", within a few seconds.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{simOut_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(simOut_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    const std::string prefix = "port COM" + std::to_string(kPort) + " -> ";
    if (text.rfind(prefix, 0) != 0) return "";
    return text.substr(prefix.size(), text.find('\n') - prefix.size());
  }
  // Ends the simulator (and runuser around it) with `sig`.
  void stopSimulator(int sig) {
    if (sim_ <= 0) return;
    ::kill(-sim_, sig);
    ::waitpid(sim_, nullptr, 0);
    sim_ = -1;
    if (simOut_ >= 0) ::close(simOut_);
    simOut_ = -1;
  }

  RunResult demo(const std::string& name, const std::vector<std::string>& prefix = {}) const {
    std::vector<std::string> argv = prefix;
    for (const std::string& a : TestOperator::Get().command(
             {LIBRATO_DEMO_PROGRAM, "--port", std::to_string(kPort), "--balance-commands",
              commands(), "--weights", "1", "--archive", path(name + ".sqlite3"), "--results",
              path(name + ".tsv"), "--time-limit", "150"},
             env()))
      argv.push_back(a);
    return RunProgram(argv, {"QT_QPA_PLATFORM=offscreen"}, path(""), 280);
  }

 private:
  ScratchDir scratch_;
  int pipe_ = -1;
  pid_t sim_ = -1;
  int simOut_ = -1;
};

std::string EndOf(const std::string& results) {
  for (const std::string& line : Lines(results))
    if (line.rfind("# end: ", 0) == 0) return line.substr(7);
  return "";
}

void RequireOperator() {
  const TestOperator& op = TestOperator::Get();
  ASSERT_TRUE(op.ready()) << op.problem();
  for (const char* program : {LIBRATO_DEMO_PROGRAM, LIBRATO_SIM_PROGRAM, LIBRATO_PROBE_PROGRAM})
    ASSERT_EQ(op.cannotRun(program), "");
}

// Two runs one after the other against one running simulator both connect
// and finish; then a scan finds the balance, and the port check reads it.
TEST(DemoAsOperator, TwoRunsAgainstOneSimulatorThenScanAndPortCheck) {
  RequireOperator();
  Bench bench;
  const std::string pts = bench.startSimulator();
  ASSERT_FALSE(pts.empty());
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    const RunResult r = bench.demo(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(EndOf(ReadText(bench.path(std::string(run) + ".tsv"))), "finished") << r.err;
  }
  const TestOperator& op = TestOperator::Get();
  RunResult r =
      RunProgram(op.command({LIBRATO_PROBE_PROGRAM, "--scan", pts}, bench.env()), {}, "/", 120);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(pts + "\t-\tbalance\t1\t"), std::string::npos) << r.out;
  r = RunProgram(
      op.command({LIBRATO_PROBE_PROGRAM, "--port", std::to_string(kPort), "--seconds", "2"},
                 bench.env()),
      {}, "/", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  long long readings = 0;
  EXPECT_EQ(std::sscanf(lines.back().c_str(), "readings: %lld;", &readings), 1) << lines.back();
  EXPECT_GT(readings, 0);
}

// The simulator killed with SIGKILL: its link stays, its mark is free. The
// next terminal may get its number; the program never writes there. The
// run ends as a lost link whose message says the link is dangling; the
// program looked at the port at most ten times a second (strace counts its
// looks at the link's mark, one per attempt).
TEST(DemoAsOperator, KilledSimulatorsLinkEndsTheRunWithItsReason) {
  RequireOperator();
  Bench bench;
  const std::string pts = bench.startSimulator();
  ASSERT_FALSE(pts.empty());
  bench.stopSimulator(SIGKILL);
  ASSERT_TRUE(fs::is_symlink(bench.link()));
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::chmod(name, 0666);  // anyone could reach it, were the link followed
  RecordProperty("terminal number reused", pts == name ? "yes" : "no");

  const std::string trace = bench.path("strace.txt");
  const RunResult r =
      bench.demo("dangling", {"strace", "-f", "-ttt", "-e", "trace=openat", "-o", trace});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(EndOf(ReadText(bench.path("dangling.tsv"))), "link-lost") << r.err;
  EXPECT_NE(r.err.find("message \"Нет связи с весами\": Проверьте выбранный порт и подключение "
                       "весов\n Порт COM4 недоступен: его ссылка " +
                       bench.link() + " оборвана"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Waiting(master), "") << "nothing reached the terminal";

  std::vector<double> looks;
  for (const std::string& line : Lines(ReadText(trace))) {
    if (line.find(bench.link() + ".lock\"") == std::string::npos) continue;
    double at = 0;
    int pid = 0;
    if (std::sscanf(line.c_str(), "%d %lf", &pid, &at) == 2) looks.push_back(at);
  }
  ASSERT_GT(looks.size(), 100u) << "the port was tried throughout the 40 s";
  const double span = looks.back() - looks.front();
  EXPECT_GE(span, 39.0);
  EXPECT_LE(static_cast<double>(looks.size()), span * 10 + 1) << looks.size() << " in " << span;
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace librato
