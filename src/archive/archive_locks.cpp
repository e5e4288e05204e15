#include "archive/archive_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace librato::archive {

namespace {

// Root (a backup job run by root, say) keeps the lock folder and its files
// the archive's owner's, as SQLite does with the archive's log files: a
// folder or a lock file of root's would keep the operator's program from
// taking its locks, and then its runs would live without an owner. Made
// good too where an earlier run as root left them root's.
void OwnLikeArchive(const std::string& archivePath, const std::string& path, int fd) {
  if (::geteuid() != 0) return;
  struct stat archive {
  }, mine{};
  if (::stat(archivePath.c_str(), &archive) != 0 || archive.st_uid == 0) return;
  const int got = fd >= 0 ? ::fstat(fd, &mine) : ::stat(path.c_str(), &mine);
  if (got != 0 || (mine.st_uid == archive.st_uid && mine.st_gid == archive.st_gid)) return;
  [[maybe_unused]] const int changed = fd >= 0
                                           ? ::fchown(fd, archive.st_uid, archive.st_gid)
                                           : ::chown(path.c_str(), archive.st_uid, archive.st_gid);
}

bool MakeFolder(const std::string& archivePath, std::string* error) {
  const std::string folder = LockFolder(archivePath);
  // An archive without a file (in memory) has nothing to lock beside it.
  if (archivePath.empty() || archivePath[0] == ':') {
    if (error) *error = "the archive has no file";
    return false;
  }
  if (::mkdir(folder.c_str(), 0775) == 0 || errno == EEXIST) {
    OwnLikeArchive(archivePath, folder, -1);
    return true;
  }
  if (error) *error = "cannot create " + folder + ": " + std::strerror(errno);
  return false;
}

// The file's name still leads to the open file: a lock taken on a file that
// its last holder removed meanwhile protects nothing.
bool StillNamed(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Opens `path` and takes the lock `how` (LOCK_SH or LOCK_EX) without
// waiting; -1 when it is held, or the file cannot be opened. With
// `readOnly`, a file this user may only read is locked all the same (a lock
// needs no write access): a reader who may not write still counts.
int TryLock(const std::string& archivePath, const std::string& path, int how, int* err,
            bool readOnly = false) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0 && readOnly && (errno == EACCES || errno == EROFS || errno == EPERM))
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (err) *err = errno;
      return -1;
    }
    OwnLikeArchive(archivePath, path, fd);
    if (::flock(fd, how | LOCK_NB) != 0) {
      if (err) *err = errno;
      ::close(fd);
      return -1;
    }
    if (StillNamed(fd, path)) return fd;
    ::close(fd);  // removed under us: the next file of that name is the one
  }
  if (err) *err = EAGAIN;
  return -1;
}

std::string RunLockPath(const std::string& archivePath, const std::string& uuid) {
  return LockFolder(archivePath) + "/run-" + uuid;
}

std::string OwnerText(const LockOwner& o) {
  return "pid " + std::to_string(o.pid) + "\nhost " + o.host + "\nprogram " + o.program +
         "\nsince " + o.since + "\n";
}

bool WriteAll(int fd, const std::string& text) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string LockFolder(const std::string& archivePath) { return archivePath + ".locks"; }

FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release(bool remove) {
  if (fd_ < 0) return;
  if (remove) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::optional<FileLock> Locks::OpenShared(const std::string& archivePath, int waitMs, bool create) {
  const std::string folder = LockFolder(archivePath);
  struct stat st {};
  if (!create && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return std::nullopt;
  if (!MakeFolder(archivePath, nullptr)) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int err = 0;
    const int fd = TryLock(archivePath, folder + "/open", LOCK_SH, &err, true);
    if (fd >= 0) {
      FileLock l;
      l.fd_ = fd;
      l.path_ = folder + "/open";
      return l;
    }
    // Held exclusively only while a program moves a damaged file aside.
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<FileLock> Locks::OpenExclusive(const std::string& archivePath) {
  const std::string folder = LockFolder(archivePath);
  if (!MakeFolder(archivePath, nullptr)) return std::nullopt;
  const int fd = TryLock(archivePath, folder + "/open", LOCK_EX, nullptr);
  if (fd < 0) return std::nullopt;
  FileLock l;
  l.fd_ = fd;
  l.path_ = folder + "/open";
  return l;
}

std::optional<FileLock> Locks::TryRun(const std::string& archivePath, const std::string& uuid,
                                      const LockOwner& me, std::string* error) {
  if (!MakeFolder(archivePath, error)) return std::nullopt;
  const std::string path = RunLockPath(archivePath, uuid);
  int err = 0;
  const int fd = TryLock(archivePath, path, LOCK_EX, &err);
  if (fd < 0) {
    if (error)
      *error = err == EWOULDBLOCK ? "the run is held by another program"
                                  : "cannot lock " + path + ": " + std::strerror(err);
    return std::nullopt;
  }
  FileLock l;
  l.fd_ = fd;
  l.path_ = path;
  WriteAll(fd, OwnerText(me));  // who holds it: for people, not for the lock
  return l;
}

std::optional<LockOwner> Locks::RunOwner(const std::string& archivePath, const std::string& uuid) {
  std::ifstream in(RunLockPath(archivePath, uuid));
  if (!in) return std::nullopt;
  LockOwner o;
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "pid") o.pid = std::atoi(value.c_str());
    if (key == "host") o.host = value;
    if (key == "program") o.program = value;
    if (key == "since") o.since = value;
  }
  return o;
}

bool Locks::WriteNote(FileLock& lock, const LockOwner& me, const Note& note) {
  if (!lock.held()) return false;
  // One "note KEY VALUE" line a field; a value keeps to its line.
  std::string text = OwnerText(me);
  for (const auto& [key, value] : note) {
    std::string v = value;
    for (char& c : v)
      if (c == '\n' || c == '\r') c = ' ';
    text += "note " + key + " " + v + "\n";
  }
  return WriteAll(lock.fd_, text) && ::fsync(lock.fd_) == 0;
}

Locks::Note Locks::RunNote(const std::string& archivePath, const std::string& uuid) {
  Note note;
  std::ifstream in(RunLockPath(archivePath, uuid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("note ", 0) != 0) continue;
    const std::size_t space = line.find(' ', 5);
    if (space == std::string::npos) continue;
    note[line.substr(5, space - 5)] = line.substr(space + 1);
  }
  return note;
}

LockOwner Locks::Me(const std::string& program) {
  LockOwner o;
  o.pid = static_cast<int>(::getpid());
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) o.host = host;
  o.program = program;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  o.since = buf;
  return o;
}

}  // namespace librato::archive
