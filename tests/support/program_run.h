/*
 * Runs a program for a test and collects its output, and gives a temporary folder that is removed
 * on destruction. RunProgram builds the child's environment from this process's `environ` plus the
 * `env` edits. It spawns the child in its own process group, with stdin from /dev/null and stdout
 * and stderr on pipes. It polls both pipes until both reach end of file or the deadline passes,
 * then reaps the child to fill `status`. Lines and ReadText turn collected output or a file's
 * contents into text for checks.
 */
#pragma once
// Helpers of the packaging and printing tests: a private temporary folder and
// a program run with a time limit, its own environment changes and working
// folder, its output collected (and the program ended early once its output
// shows what the test waits for).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace librato::testing {

class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix = "librato-test") {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // For example, dir / "a.txt" gives "<dir>/a.txt" as a string, ready for argv or env values.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  bool started = false;
  bool timedOut = false;
  bool stopped = false;  // ended by SIGTERM once `stop_when` held
  int status = -1;       // exit status, 128 + signal when killed
  std::string out, err;
};

// Runs argv (looked up in PATH) in `cwd` with the environment changed by
// `env` ("NAME=value" sets, "-NAME" removes); kills its process group after
// `timeout_s`, or ends it with SIGTERM as soon as `stop_when` holds for the
// output so far.
using OutputTest = std::function<bool(const std::string& out, const std::string& err)>;
inline RunResult RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env = {}, const std::string& cwd = "",
                            int timeout_s = 300, const OutputTest& stop_when = nullptr) {
  RunResult r;
  std::map<std::string, std::string> vars;
  // Entries without '=' are dropped.
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Edits apply in order, so a later entry overrides an earlier one. "NAME" with no '=' sets an
  // empty value. For example, {"-HOME", "LANG=C"} drops HOME and sets LANG to C.
  for (const std::string& kv : env) {
    if (!kv.empty() && kv[0] == '-') {
      vars.erase(kv.substr(1));
      continue;
    }
    const auto eq = kv.find('=');
    vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  std::vector<std::string> envs;
  // The map gives each name once, in sorted order.
  for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The copy supplies the mutable char* that posix_spawnp's argv takes.
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int out[2], err[2];
  // O_CLOEXEC keeps the child from inheriting pipe ends; the dup2 onto fds 1 and 2 gives it only
  // those.
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group led by the child lets kill(-pid) also reach anything the child starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // On spawn failure, `started` stays false, `status` stays -1, and `err` holds the reason.
    r.err = std::strerror(rc);
    return r;
  }
  r.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    // The remaining time is recomputed on every pass, so the whole run shares one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      r.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left)) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP or POLLERR leads to a read that returns 0 and closes that pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        // The test runs after each chunk until it first holds. Reading then continues until the
        // pipes close or the deadline passes.
        if (stop_when && !r.stopped && stop_when(r.out, r.err)) {
          r.stopped = true;
          ::kill(-pid, SIGTERM);
        }
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A SIGTERM stop (signal 15) gives 143.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Splits on '\n'. A trailing newline adds no empty line: "a\n\nb\n" gives {"a", "", "b"}.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// An unreadable or missing file yields "".
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace librato::testing
