// Where port n leads: the folders of the links (never relative, never a
// folder another user may write to), the laboratory's links, and the
// simulators' links with their liveness marks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/port_names.h"

namespace librato {
namespace {

namespace fs = std::filesystem;

// Sets, or with nullptr removes, environment variables for the life of the
// object.
class Env {
 public:
  // Each old value is saved with a flag, so an unset variable is restored as unset rather than as
  // empty; names are kept as pointers and must outlive the object.
  Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old != nullptr, old ? old : ""});
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
  }
  // Puts back every variable the constructor touched.
  ~Env() {
    for (const Saved& s : saved_) {
      if (s.set)
        ::setenv(s.name, s.value.c_str(), 1);
      else
        ::unsetenv(s.name);
    }
  }

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The password database's home, which the cases expect whenever HOME is unset or relative.
std::string PasswdHome() { return ::getpwuid(::getuid())->pw_dir; }

TEST(PortFolders, OnlyAbsoluteFoldersNeverATemporaryOne) {
  const std::string home = PasswdHome();
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // An absolute XDG_CONFIG_HOME is used as is; a relative, empty or unset one falls back to
  // HOME/.config, and a relative or unset HOME falls back to the password database.
  const Case cases[] = {
      {"/srv/lab/config", "/home/ivanova", "/srv/lab/config/Norvane/ports"},
      {"relative/config", "/home/ivanova", "/home/ivanova/.config/Norvane/ports"},
      {"", "/home/ivanova", "/home/ivanova/.config/Norvane/ports"},
      {nullptr, "/home/ivanova", "/home/ivanova/.config/Norvane/ports"},
      {"relative/config", "relative-home", home + "/.config/Norvane/ports"},
      {nullptr, nullptr, home + "/.config/Norvane/ports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + ", " + (c.home ? c.home : "(unset)"));
    // XDG_RUNTIME_DIR is unset, so the simulator folder must equal the config folder.
    Env env{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}, {"XDG_RUNTIME_DIR", nullptr}};
    EXPECT_EQ(PortLinkDir(), c.expected);
    EXPECT_EQ(SimulatorLinkDir(), c.expected) << "no runtime folder: the config folder";
  }
}

struct Folders : ::testing::Test {
  // With XDG_CONFIG_HOME at root, the laboratory links live under root and the simulator links
  // under the runtime folder, made 0700 because a looser mode is rejected (see
  // RuntimeFolderOnlyWhenPrivate).
  void SetUp() override {
    char pattern[] = "/tmp/librato-ports-XXXXXX";
    root = ::mkdtemp(pattern);
    runtime = root + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // Held by pointer so TearDown can restore the environment before it removes root.
    env = std::make_unique<Env>(std::initializer_list<std::pair<const char*, const char*>>{
        {"XDG_CONFIG_HOME", root.c_str()}, {"XDG_RUNTIME_DIR", runtime.c_str()}});
    lab = root + "/Norvane/ports";
    sims = runtime + "/Norvane/ports";
    fs::create_directories(lab);
    fs::create_directories(sims);
    char name[128] = {};
    // A real pseudo-terminal gives the links a character device to point at.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    pts = name;
  }
  void TearDown() override {
    // Marks still held are closed, dropping their locks; release has already removed those it
    // closed.
    for (int fd : marks) ::close(fd);
    ::close(slave);
    ::close(master);
    env.reset();
    fs::remove_all(root);
  }
  // A simulator's mark, held as the simulator holds it while it runs.
  int holdMark(const std::string& link, int pid) {
    // The mark is an open-file-description write lock over the whole file (l_start and l_len 0)
    // with the pid written in it; the lock lasts while fd stays open, which tells a running
    // simulator from a file left behind.
    const std::string mark = SimulatorMarkPath(link);
    const int fd = ::open(mark.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    const std::string text = std::to_string(pid) + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    marks.push_back(fd);
    return fd;
  }
  void release(int fd) {
    ::close(fd);
    // Closing drops the lock but leaves the file and its pid, as a killed simulator would; erasing
    // keeps TearDown from closing fd again.
    marks.erase(std::find(marks.begin(), marks.end(), fd));
  }

  std::string root, runtime, lab, sims, pts;
  std::unique_ptr<Env> env;
  int master = -1, slave = -1;
  std::vector<int> marks;
};

TEST_F(Folders, RuntimeFolderOnlyWhenPrivate) {
  EXPECT_EQ(SimulatorLinkDir(), sims);
  EXPECT_EQ(PortLinkDir(), lab);
  // Readable by others: the runtime folder is no longer taken, and simulator links go to the
  // laboratory folder.
  ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
  EXPECT_EQ(SimulatorLinkDir(), lab);
  // A relative runtime path is refused the same way.
  Env relative{{"XDG_RUNTIME_DIR", "run/user"}};
  EXPECT_EQ(SimulatorLinkDir(), lab);
}

TEST_F(Folders, LaboratoryLinksAndTheDefaultDevice) {
  // Without a link, port n maps to /dev/ttyS(n-1) and the route has no link.
  EXPECT_EQ(PortDevicePath(4), "/dev/ttyS3");
  EXPECT_TRUE(RoutePort(4).link.empty());
  fs::create_symlink(pts, lab + "/COM4");
  // A relative target is joined to the link's folder as written, neither resolved nor normalised.
  fs::create_symlink("../../by-id/adapter", lab + "/COM5");
  PortRoute r = RoutePort(4);
  EXPECT_EQ(r.device, pts);
  EXPECT_EQ(r.link, lab + "/COM4");
  EXPECT_FALSE(r.simulator);
  EXPECT_FALSE(r.dangling);
  EXPECT_EQ(PortDevicePath(5), lab + "/../../by-id/adapter") << "relative to the link's folder";
  // Not a link: ignored.
  std::ofstream(lab + "/COM6") << "x";
  // A regular file named like a link is ignored, so port 6 gets its default device.
  EXPECT_EQ(PortDevicePath(6), "/dev/ttyS5");
}

TEST_F(Folders, SimulatorLinkIsFollowedOnlyWhileItsSimulatorRuns) {
  const std::string link = sims + "/COM7";
  fs::create_symlink(pts, link);
  fs::create_symlink("/dev/ttyUSB9", lab + "/COM7");  // shadowed while the simulator runs
  // 4321 need not be a running process: the held lock, not the pid, shows liveness.
  const int mark = holdMark(link, 4321);
  PortRoute r = RoutePort(7);
  EXPECT_EQ(r.device, pts);
  EXPECT_TRUE(r.simulator);
  EXPECT_FALSE(r.dangling);
  EXPECT_EQ(r.simulatorPid, 4321);
  int pid = 0;
  EXPECT_TRUE(SimulatorAlive(SimulatorMarkPath(link), &pid));
  EXPECT_EQ(pid, 4321);

  // The simulator ends (as a SIGKILL ends it: the mark stays, unlocked). Its
  // pseudo-terminal still exists (the number handed to another terminal):
  // the link is dangling all the same, and leads nowhere.
  release(mark);
  ASSERT_TRUE(fs::exists(pts));
  r = RoutePort(7);
  EXPECT_TRUE(r.dangling);
  // A dangling link gives no device at all: not the still existing terminal, not the laboratory's
  // COM7, not /dev/ttyS6; the link and the mark's pid are still reported.
  EXPECT_TRUE(r.device.empty());
  EXPECT_EQ(r.link, link);
  EXPECT_EQ(r.simulatorPid, 4321);
  EXPECT_EQ(PortDevicePath(7), "");
  EXPECT_FALSE(SimulatorAlive(SimulatorMarkPath(link)));

  // Without any mark, a link in the runtime folder is dangling too.
  fs::remove(SimulatorMarkPath(link));
  EXPECT_TRUE(RoutePort(7).dangling);
}

TEST_F(Folders, WithoutRuntimeFolderTheMarkTellsASimulatorsLink) {
  Env noRuntime{{"XDG_RUNTIME_DIR", nullptr}};
  // With no runtime folder both kinds of link share the laboratory folder, and only a mark beside
  // a link makes it a simulator's.
  ASSERT_EQ(SimulatorLinkDir(), lab);
  fs::create_symlink(pts, lab + "/COM8");
  const int mark = holdMark(lab + "/COM8", 55);
  PortRoute r = RoutePort(8);
  EXPECT_TRUE(r.simulator);
  EXPECT_EQ(r.device, pts);
  release(mark);
  // A released mark makes the link dangling, as in the runtime folder.
  EXPECT_TRUE(RoutePort(8).dangling);
  fs::remove(SimulatorMarkPath(lab + "/COM8"));
  r = RoutePort(8);
  EXPECT_FALSE(r.simulator) << "no mark: the laboratory's own link";
  EXPECT_EQ(r.device, pts);
}

TEST_F(Folders, FoldersOthersMayWriteToAreNotFollowed) {
  fs::create_symlink(pts, lab + "/COM9");
  // Private covers the folder and, as the next steps show, its parent: neither may be writable by
  // others.
  EXPECT_TRUE(PrivateFolder(lab));
  ASSERT_EQ(::chmod(lab.c_str(), 0777), 0);
  EXPECT_FALSE(PrivateFolder(lab));
  // An unsafe folder's links are not followed, so port 9 falls back to /dev/ttyS8.
  EXPECT_EQ(PortDevicePath(9), "/dev/ttyS8");
  ASSERT_EQ(::chmod(lab.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/Norvane").c_str(), 0777), 0);
  EXPECT_FALSE(PrivateFolder(lab)) << "another user could swap the folder";
  EXPECT_EQ(PortDevicePath(9), "/dev/ttyS8");
  ASSERT_EQ(::chmod((root + "/Norvane").c_str(), 0755), 0);
  EXPECT_EQ(PortDevicePath(9), pts);
}

TEST_F(Folders, LinkFoldersAreMadePrivate) {
  const std::string deep = root + "/new/a/b";
  // An empty result means success; every missing level is created with mode 0700, not only the
  // last.
  EXPECT_EQ(MakeLinkFolder(deep), "");
  for (const std::string& d : {root + "/new", root + "/new/a", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  std::ofstream(root + "/file") << "x";
  // A path component that is a regular file makes creation fail with a non-empty result.
  EXPECT_NE(MakeLinkFolder(root + "/file/ports"), "");
}

}  // namespace
}  // namespace librato
