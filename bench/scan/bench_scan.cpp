// How long librato-probe --scan takes over N silent pseudo-terminals (no one
// serves them: every device costs the whole detection of both protocols).
// Usage: bench_scan [N] (default 8)

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 8;
  if (n < 1 || n > 64) {
    std::fprintf(stderr, "usage: bench_scan [1..64]\n");
    return 2;
  }
  std::vector<int> fds;
  std::vector<std::string> args{LIBRATO_PROBE_PROGRAM, "--scan"};
  for (int i = 0; i < n; ++i) {
    int master = -1, slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      std::perror("openpty");
      return 1;
    }
    // Only the master is kept: a terminal someone has open is in use, and
    // the scan leaves it alone.
    fds.push_back(master);
    ::close(slave);
    args.push_back(name);
  }
  std::vector<char*> argv_c;
  for (auto& a : args) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv_c[0], &fa, nullptr, argv_c.data(), environ) != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("scan of %d silent pseudo-terminals: %.1f s (exit status %d)\n", n, s,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  for (int fd : fds) ::close(fd);
  return 0;
}
