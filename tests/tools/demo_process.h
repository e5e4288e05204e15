#pragma once
// The archive's end-to-end tests drive librato-demo and librato-archive as a
// laboratory would: a demo whose standard error is read line by line while
// it runs (to time a kill on what it is doing), the tool's output, the
// results tables in their text form and the demo's row log.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/docx_document.h"

extern char** environ;

namespace librato::testing {

namespace fs = std::filesystem;

class DemoTempDir {
 public:
  DemoTempDir() {
    char pattern[] = "/tmp/librato-archive-e2e-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~DemoTempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> SplitText(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::stringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  if (!text.empty() && text.back() == sep && sep != '\n') out.push_back("");
  return out;
}

// A program running with its standard error on a pipe that the test reads.
class Spawned {
 public:
  explicit Spawned(std::vector<std::string> args) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    err_ = err[0];
  }
  ~Spawned() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& errText() const { return text_; }

  // Reads its standard error until a line satisfies `match` (true), the
  // program's output ends (false) or `ms` pass (false).
  bool waitLine(const std::function<bool(const std::string&)>& match, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      while (scanned_ < text_.size()) {
        const std::size_t nl = text_.find('\n', scanned_);
        if (nl == std::string::npos) break;
        const std::string line = text_.substr(scanned_, nl - scanned_);
        scanned_ = nl + 1;
        if (match(line)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
  }
  // Reads its standard error for `ms` (the program goes on meanwhile);
  // false when its output ended first.
  bool readFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      if (!readSome(static_cast<int>(left.count()))) return eof_ ? false : true;
    }
  }
  // Reads its standard error until `done()` holds (true); `fd` (an inotify
  // descriptor on a file the program writes) wakes the test as well. False
  // when its output ended or `ms` passed first.
  bool waitUntil(const std::function<bool()>& done, int fd, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || eof_) return false;
      pollfd p[2] = {{err_, POLLIN, 0}, {fd, POLLIN, 0}};
      if (::poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
      if (p[1].revents & POLLIN) {
        char events[4096];
        [[maybe_unused]] const ssize_t n = ::read(fd, events, sizeof events);
      }
      if (p[0].revents & (POLLIN | POLLHUP)) readSome(0);
    }
  }
  // SIGKILL, then its end; the exit status (128 + signal for a signal).
  int kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    return wait();
  }
  // Its end, with the rest of its output.
  int wait() {
    while (!eof_ && err_ >= 0) readSome(1000);
    if (pid_ > 0) {
      int st = 0;
      if (::waitpid(pid_, &st, 0) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
    }
    return status_;
  }
  // Whether it has ended by itself (reaped).
  bool ended() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
    return true;
  }

 private:
  // Waits up to `ms` for output; false on its end or when nothing came.
  bool readSome(int ms) {
    if (eof_ || err_ < 0) return false;
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  bool eof_ = false;
  int status_ = -1;
  std::string text_;
  std::size_t scanned_ = 0;
};

struct ToolResult {
  int status = -1;
  std::string out, err;
};

// A program run to its end, its standard output and error kept; a name
// without a slash is looked up in PATH.
inline ToolResult RunToEnd(std::vector<std::string> args, const DemoTempDir& dir) {
  const std::string out = dir.path("tool-out.txt"), err = dir.path("tool-err.txt");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ToolResult r;
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// A results table in the demo's and the tool's text form.
struct TableText {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // row i + 1 at [i]
  std::string sko, end;
  bool simulated = false;  // "# simulated" among the closing lines
};

inline TableText ParseTable(const std::string& text) {
  TableText t;
  bool first = true;
  for (const std::string& line : SplitText(text, '\n')) {
    if (first) {
      t.header = SplitText(line, '\t');
      first = false;
    } else if (line.rfind("# lblSKO: ", 0) == 0) {
      t.sko = line.substr(10);
    } else if (line.rfind("# end: ", 0) == 0) {
      t.end = line.substr(7);
    } else if (line == "# simulated") {
      t.simulated = true;
    } else {
      t.rows.push_back(SplitText(line, '\t'));
    }
  }
  // The empty row of an empty table is no row.
  if (t.rows.size() == 1 && t.rows[0][0].empty()) t.rows.clear();
  return t;
}

// The row log cut at its "# cleared" marks: each part the grid's rows as
// they were shown, one line per change of a row.
inline std::vector<std::vector<std::vector<std::string>>> RowLogParts(const std::string& text) {
  std::vector<std::vector<std::vector<std::string>>> parts(1);
  for (const std::string& line : SplitText(text, '\n')) {
    if (line == "# cleared") {
      parts.emplace_back();
      continue;
    }
    if (!line.empty()) parts.back().push_back(SplitText(line, '\t'));
  }
  return parts;
}

// What a protocol says: its body and its page footer (the protection's
// salt, in the settings, is drawn anew for every document).
inline std::string ProtocolContent(const std::string& docx) {
  DocxDocument doc = DocxDocument::Open(docx);
  return doc.partXml("word/document.xml") + doc.partXml("word/footer1.xml");
}

}  // namespace librato::testing
