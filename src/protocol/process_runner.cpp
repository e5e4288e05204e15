/*
 * Starts helper programs with posix_spawnp and collects what they write. RunProcess gives the
 * child pipes for standard output and error and reads both with poll until they close or the
 * deadline passes. It then polls waitpid until the same deadline, and on a time-out kills the
 * child's whole process group. RunDetached starts the child in a new session with standard error
 * in a memfd, leaves reaping to a detached thread, and waits only a bounded time for its result.
 * Spawn is the shared start-up: descriptors, signal state, group or session, and the merged
 * environment.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

extern char** environ;

namespace librato {

namespace {

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The result is clamped to 0, so a passed deadline reads as no time left, which both callers
  // treat as a time-out.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Starts argv[0], looked up in PATH, with standard input on /dev/null,
// standard output and error on the given descriptors (-1: /dev/null), every
// signal at its default and none blocked; in a process group of its own, or
// in a session of its own when `own_session`. 0 or the error number.
int Spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, bool own_session,
          pid_t& pid, const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The empty mask and the full default set undo any signals the caller blocked or ignored.
  // Process group 0 makes the child lead a new group whose id is its pid, which kill(-pid) relies
  // on.
  posix_spawnattr_setflags(&attr, (own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!own_session) posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // `env` on top of ours: its names replace ours.
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // `name` counts up to and including '=', so "PATH=/bin" is compared as "PATH=" and "PATHX=..."
    // is not taken for it. With env {"LC_ALL=C.UTF-8"}, the caller's LC_ALL is dropped and
    // everything else is kept.
    const std::size_t name = eq ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const std::string& mine : env) replaced = replaced || mine.compare(0, name, *e, name) == 0;
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, int timeout_ms,
                         const std::vector<std::string>& env) {
  ProcessResult r;
  if (argv.empty()) {
    // An empty argv counts as not started, with EINVAL.
    r.startErrno = EINVAL;
    return r;
  }
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child, except for the copies dup2'd onto 1 and 2, and
  // out of programs other threads start.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    r.startErrno = errno;
    return r;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    r.startErrno = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return r;
  }
  pid_t pid = -1;
  const int rc = Spawn(argv, out_pipe[1], err_pipe[1], false, pid, env);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    r.startErrno = rc;
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return r;
  }
  r.started = true;

  // One deadline covers both reading the output and waiting for the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    const int left = RemainingMs(deadline);
    if (left == 0) {
      r.timedOut = true;
      break;
    }
    const int n = ::poll(fds, 2, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are handled by reading as well. The read then returns 0 or an error,
      // and the descriptor is closed and set to -1, which poll skips.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Closes any pipe still open after a time-out or a poll error.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  int status = 0;
  // Once the pipes have closed, waitpid is polled without blocking every 10 ms until the child is
  // reaped or the deadline passes; this is skipped if reading already timed out.
  while (!r.timedOut) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      // waitpid failing for a reason other than EINTR returns with exitCode -1 and timedOut false.
      r.exitCode = -1;
      return r;
    }
    if (RemainingMs(deadline) == 0) {
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (r.timedOut) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return r;
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string FirstLine(const std::string& s) {
  // "error: x \r\nmore" gives "error: x"; without a newline the whole string is used. Trailing
  // tabs are kept.
  std::string line = s.substr(0, s.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

DetachedResult RunDetached(const std::vector<std::string>& argv, int wait_ms) {
  DetachedResult r;
  if (argv.empty()) {
    r.startErrno = EINVAL;
    return r;
  }
  // Standard error in a file, not a pipe: nothing waits for its end.
  const int err_fd = ::memfd_create("librato-detached-stderr", MFD_CLOEXEC);
  if (err_fd < 0) {
    r.startErrno = errno;
    return r;
  }
  pid_t pid = -1;
  const int rc = Spawn(argv, -1, err_fd, true, pid);
  if (rc != 0) {
    ::close(err_fd);
    r.startErrno = rc;
    return r;
  }

  // The reaper owns the pid and the file; the caller only waits for its
  // answer, and not longer than asked.
  std::promise<DetachedResult> done;
  std::future<DetachedResult> answer = done.get_future();
  // The thread takes the pid, the descriptor and the promise. It blocks in waitpid for however
  // long the program runs, then reads the memfd and fulfils the promise.
  std::thread([pid, err_fd, done = std::move(done)]() mutable {
    DetachedResult d;
    d.started = true;
    int status = 0;
    pid_t w;
    while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    d.exited = true;
    d.exitCode = w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buf[4096];
    ssize_t got;
    off_t at = 0;
    // pread from offset 0 reads what the program wrote regardless of the descriptor's file
    // position. Reading stops at end of file or after the read that reaches 64 KiB.
    while (d.err.size() < 65536 && (got = ::pread(err_fd, buf, sizeof buf, at)) > 0) {
      d.err.append(buf, static_cast<std::size_t>(got));
      at += got;
    }
    ::close(err_fd);
    done.set_value(std::move(d));
  }).detach();

  // An answer in time is the reaper's full result, with exited true. Otherwise the caller gets
  // started true and exited false while the thread keeps waiting.
  if (answer.wait_for(std::chrono::milliseconds(wait_ms)) == std::future_status::ready)
    return answer.get();
  r.started = true;
  return r;
}

}  // namespace librato
