#pragma once
// Durable file writing: a file under its name is either the old one or the
// complete new one, and once the call says it is written it survives a power
// cut. Every file the program writes goes through here.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace librato {

// Outcome of writing a file: ok, or why not. A written file can still carry
// a warning (it is in place, but its folder was not confirmed on disk).
struct SaveResult {
  bool ok = false;
  std::string error;
  std::string warning;
  explicit operator bool() const { return ok; }
};

// The system calls of a file write; tests replace them to make a write fail.
struct FileOps {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;        // of the temporary file
  std::function<int(int fd)> fsyncFolder;  // of the folder, after the rename
};

// Writes `bytes` to `path` so that the name only ever shows a complete file:
// a temporary file in the same folder, fsync, rename over `path`, fsync of the
// folder. On failure before the rename the temporary file is removed and an
// existing file under `path` is left as it was. A failed folder sync comes
// after the rename: the file is written, and the result says so with a
// warning.
SaveResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                               const FileOps* ops = nullptr);

// The last steps of the same for a file that something else (a database
// library, a converter) has written completely under the name `tmp` in the
// folder of `path`: fsync, rename over `path`, fsync of the folder. On
// failure before the rename `tmp` is removed.
SaveResult PublishTemporaryFile(const std::string& tmp, const std::string& path,
                                const FileOps* ops = nullptr);

}  // namespace librato
