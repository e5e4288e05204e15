#pragma once
// Locks beside the archive file that die with their process (flock on files
// in "<archive>.locks/"): every program that has the archive open holds the
// shared open lock, so a damaged file is moved aside only by a program that
// is alone with it; a run's owner holds the run's lock for as long as it may
// still write to the run, so a run without an end whose lock is free was
// left by a program that is gone, and a run whose lock is held is alive.

#include <map>
#include <optional>
#include <string>

namespace librato::archive {

// "<archive>.locks".
std::string LockFolder(const std::string& archivePath);

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Lets go; with `remove`, the file goes first (while still held, so that
  // nobody takes a lock on a file about to vanish).
  void release(bool remove = false);

 private:
  friend class Locks;
  int fd_ = -1;
  std::string path_;
};

struct LockOwner {
  int pid = 0;
  std::string host;
  std::string program;
  std::string since;  // ISO 8601
};

class Locks {
 public:
  // The shared lock of a program that has the archive open. Waits up to
  // `waitMs` while another program holds it exclusively (moving the file);
  // none when the folder cannot be made (a read-only medium: then nobody
  // can move the file either). Without `create`, only where the folder is
  // already (a tool that reads leaves nothing beside a file no program uses).
  // A lock file this user may only read is locked read-only.
  static std::optional<FileLock> OpenShared(const std::string& archivePath, int waitMs,
                                            bool create = true);
  // The exclusive open lock, taken only when no other program holds the
  // archive open; none otherwise.
  static std::optional<FileLock> OpenExclusive(const std::string& archivePath);

  // The lock of a run, taken when it is free: the owner's pid, host,
  // program and time are written into it. None when another process holds
  // it (the run is alive) or the folder cannot be made (`error` says so).
  static std::optional<FileLock> TryRun(const std::string& archivePath, const std::string& uuid,
                                        const LockOwner& me, std::string* error = nullptr);
  // Who holds (or last held) a run's lock, as its file says; none when there
  // is no such file.
  static std::optional<LockOwner> RunOwner(const std::string& archivePath, const std::string& uuid);
  // A note kept in a held run lock's file for the next program (why the
  // run's last entries are not in the archive, how it ended), as named
  // fields; read back by RunNote (empty: no note).
  using Note = std::map<std::string, std::string>;
  static bool WriteNote(FileLock& lock, const LockOwner& me, const Note& note);
  static Note RunNote(const std::string& archivePath, const std::string& uuid);

  // This process as an owner: its pid, the host's name and the time now.
  static LockOwner Me(const std::string& program);
};

}  // namespace librato::archive
