#pragma once
// A PostgreSQL cluster of the test's own: initdb into a temporary folder,
// the server listening only on a Unix socket in that folder (no TCP port),
// started as a child of the test and stopped by its pid. As root it runs as
// the `postgres` system user (PostgreSQL refuses root), through runuser.
// Databases and roles are made with psql as the cluster's superuser
// "admin". Nothing of a machine-wide cluster is touched.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

extern char** environ;

namespace librato::testing {

inline const char* kPgBin = "/usr/lib/postgresql/15/bin";

// Arguments that run a program as `user` when the test is root, as itself
// otherwise.
inline std::vector<std::string> AsUser(const std::string& user, std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  argv.insert(argv.begin(), {"runuser", "-u", user, "--"});
  return argv;
}

// The unprivileged user the end-to-end paths also run as when the tests run
// as root (CI does, which would hide a permission fault).
inline const char* kUnprivileged = "nobody";

// Makes `path` and what is below it belong to `user` (when root).
inline void GiveTo(const std::string& user, const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return;
  std::error_code ec;
  [[maybe_unused]] int rc = ::chown(path.c_str(), pw->pw_uid, pw->pw_gid);
  if (std::filesystem::is_directory(path, ec))
    for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec))
      rc = ::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
}

class PgCluster {
 public:
  // `durable`: every commit waits for the disk, as on a laboratory's server
  // (benchmarks); the tests leave that to the machine's page cache, which
  // a killed server does not lose.
  // `settings`: more of the server's settings ("name=value"), such as a
  // TCP address and port with TLS, given as -c to the server.
  explicit PgCluster(bool durable = false, std::vector<std::string> settings = {})
      : dir_("librato-pg"), durable_(durable), settings_(std::move(settings)) {
    // Another port names the socket too.
    for (const std::string& setting : settings_)
      if (setting.rfind("port=", 0) == 0) port_ = setting.substr(5);
    ::chmod(dir_.path().c_str(), 0755);
    GiveTo("postgres", dir_.path());
    const RunResult init = RunProgram(
        AsUser("postgres", {std::string(kPgBin) + "/initdb", "-D", data(), "-A", "trust", "-U",
                            "admin", "--no-sync", "-E", "UTF8", "--locale=C.UTF-8"}),
        {}, "", 120);
    if (init.status != 0) {
      why_ = "initdb failed: " + init.out + init.err;
      return;
    }
    start();
  }
  ~PgCluster() { stop(); }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  std::string socketDir() const { return dir_.path().string(); }
  const std::string& port() const { return port_; }
  std::string data() const { return (dir_.path() / "data").string(); }
  bool running() const { return child_ > 0; }

  std::string conninfo(const std::string& user, const std::string& db) const {
    return "host=" + socketDir() + " port=" + port_ + " user=" + user + " dbname=" + db;
  }

  // Starts the server and waits until it takes connections. A restart right
  // after a kill may find the old server's last processes still going; it
  // is tried again until they are gone.
  bool start() {
    if (child_ > 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!spawn()) return false;
      while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
          why_.clear();
          return true;
        }
        int st = 0;
        if (::waitpid(child_, &st, WNOHANG) == child_) {
          child_ = -1;
          break;  // it gave up (the old one's memory still in use): again
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (child_ > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why_ = "the server did not start: " + ReadText(dir_ / "server.log");
    return false;
  }

  // SIGKILL of the postmaster, as a crash: its child (runuser or the server
  // itself) is reaped.
  void kill() { signalAndWait(SIGKILL); }
  // A fast shutdown.
  void stop() { signalAndWait(SIGINT); }

  // One psql command as `user` on `db`; its output (unaligned, tuples only)
  // and exit status.
  RunResult psql(const std::string& sql, const std::string& user = "admin",
                 const std::string& db = "postgres") const {
    return RunProgram({"psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-h", socketDir(),
                       "-p", port_, "-U", user, "-d", db, "-c", sql},
                      {"-PGPASSWORD", "-PGSERVICE", "-PGHOST", "-PGPORT"}, "", 60);
  }

 private:
  std::string pid() const {
    std::ifstream in(dir_.path() / "data" / "postmaster.pid");
    std::string line;
    std::getline(in, line);
    return line;
  }

  bool spawn() {
    const std::string log = dir_ / "server.log";
    std::vector<std::string> args =
        AsUser("postgres", {std::string(kPgBin) + "/postgres", "-D", data(), "-c",
                            "listen_addresses=", "-k", socketDir(), "-c",
                            durable_ ? "fsync=on" : "fsync=off", "-c", "max_connections=60"});
    for (const std::string& setting : settings_) {
      args.push_back("-c");
      args.push_back(setting);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawnp(&child_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      child_ = -1;
      why_ = "cannot start postgres";
      return false;
    }
    GiveTo("postgres", log);
    return true;
  }

  bool ready() const {
    const RunResult r = RunProgram({std::string(kPgBin) + "/pg_isready", "-q", "-h", socketDir(),
                                    "-p", port_, "-U", "admin", "-d", "postgres", "-t", "1"},
                                   {}, "", 10);
    return r.status == 0;
  }

  // The parent of a process, from /proc; 0 when it is gone.
  static pid_t ParentOf(pid_t p) {
    std::ifstream in("/proc/" + std::to_string(p) + "/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    return static_cast<pid_t>(parent);
  }

  void signalAndWait(int sig) {
    if (child_ <= 0) return;
    // The postmaster is our child, or runuser's: never another process
    // whose number a stale pid file names.
    const std::string p = pid();
    pid_t postmaster = child_;
    if (!p.empty()) {
      const pid_t named = static_cast<pid_t>(std::stol(p));
      if (named == child_ || ParentOf(named) == child_) postmaster = named;
    }
    ::kill(postmaster, sig);
    int st = 0;
    ::waitpid(child_, &st, 0);
    child_ = -1;
  }

  ScratchDir dir_;
  bool durable_ = false;
  std::vector<std::string> settings_;
  std::string port_ = "5432";
  pid_t child_ = -1;
  std::string why_;
};

}  // namespace librato::testing
