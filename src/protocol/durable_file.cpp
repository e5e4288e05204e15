/*
 * Writes a file by creating a uniquely named temporary file beside the target and writing every
 * byte to it. It then hands the file to PublishTemporaryFile, which syncs it, renames it over the
 * target and syncs the folder. Each FileOps member that is set replaces the matching system call;
 * otherwise the real call runs. Failures before the rename remove the temporary file and return ok
 * = false with the reason.
 */
#include "durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "system_error_text.h"

namespace librato {

namespace {

std::string ErrnoText(int err) { return SystemErrorText(err); }

SaveResult NotWritten(const std::string& path, const std::string& why) {
  return SaveResult{false, "файл «" + path + "» не записан: " + why, {}};
}

}  // namespace

SaveResult PublishTemporaryFile(const std::string& tmp, const std::string& path,
                                const FileOps* ops) {
  namespace fs = std::filesystem;
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return NotWritten(path, ErrnoText(err));
  };
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return abandon(errno);
  // errno is saved right after fsync because close may overwrite it. A sync failure is reported in
  // preference to a close failure.
  const int synced = ops && ops->fsync ? ops->fsync(fd) : ::fsync(fd);
  const int sync_err = errno;
  const int closed = ::close(fd);
  const int close_err = errno;
  if (synced != 0) return abandon(sync_err);
  if (closed != 0) return abandon(close_err);
  // rename replaces `path` in one step only within one filesystem, which is why the temporary file
  // is made in the target's folder.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);

  // The new file is in place from here on; the rename itself is durable only
  // once the folder is synced, and a failure there says so.
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // If the folder cannot be opened, the result is plain success with no warning.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    const int r = ops && ops->fsyncFolder ? ops->fsyncFolder(dfd) : ::fsync(dfd);
    const int err = errno;
    ::close(dfd);
    // These codes are taken to mean the folder cannot be synced at all, so they give no warning.
    if (r != 0 && err != EINVAL && err != ENOTSUP && err != EROFS)
      return {true,
              {},
              "файл «" + path +
                  "» записан, но запись папки на диск не подтверждена: " + ErrnoText(err)};
  }
  return {true, {}, {}};
}

SaveResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                               const FileOps* ops) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  if (name.empty()) return NotWritten(path, "не задано имя файла");

  std::random_device rd;
  int fd = -1;
  std::string tmp;
  // Up to 16 random names are tried. O_EXCL turns a name clash into EEXIST and another try; any
  // other error stops at once. For "out/a.docx" a name looks like "out/.a.docx.<8 hex
  // digits>.tmp".
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", rd());
    tmp = (folder / ("." + name + "." + suffix + ".tmp")).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return NotWritten(path, ErrnoText(errno));
  }
  if (fd < 0) return NotWritten(path, "не удалось создать временный файл");

  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return NotWritten(path, ErrnoText(err));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // Short writes are continued from where they stopped and EINTR retries. A zero-byte write is
  // turned into EIO so the loop cannot spin forever.
  while (left > 0) {
    const ssize_t n = ops && ops->write ? ops->write(fd, p, left) : ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) return abandon(EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A failed close can still report a lost write, so the temporary file is removed rather than
  // published.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return NotWritten(path, ErrnoText(err));
  }
  return PublishTemporaryFile(tmp, path, ops);
}

}  // namespace librato
