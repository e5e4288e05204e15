#pragma once
// The embedded archive: one SQLite database file per user, in write-ahead
// logging with synchronous=FULL, so that a committed entry survives a crash
// or a power cut. Its schema carries a version (PRAGMA user_version) and is
// brought forward step by step when an older file is opened.

#include <memory>
#include <string>

#include "archive/archive_store.h"

namespace librato::archive {

// The schema version this program writes.
inline constexpr int kSchemaVersion = 5;

struct OpenOptions {
  enum class Mode {
    // The program's own archive: created on first use (with its folder); a
    // damaged file is renamed aside and a new archive started.
    Program,
    // An archive that must exist (the tools): opened read-only, never
    // created, changed or moved; a damaged file is reported. Beside a file
    // this user may not write (or in a folder he may not write) nothing at
    // all is made or changed, not even the log's files.
    Existing,
    // An archive that must exist, opened to be written beside the program
    // that has it open (the replication to the laboratory's server, the
    // tool's sync): an older schema is brought forward as the program
    // would; never created or moved, a damaged file is reported.
    Companion,
  };
  Mode mode = Mode::Program;
  // synchronous=FULL; off only where losing the last commits on a power cut
  // does not matter (filling a benchmark's archive).
  bool durable = true;
  int busyTimeoutMs = 3000;
};

struct OpenResult {
  std::unique_ptr<ArchiveStore> store;  // none when the archive cannot be used
  Status status;
  // A damaged file that was renamed aside (Program mode): where it is now,
  // and what was wrong with it.
  std::string movedAside;
  std::string damage;
  // How a tool reads a file it may not write, when that is worth saying
  // (from a private copy).
  std::string note;
};

OpenResult OpenSqliteArchive(const std::string& path, const OpenOptions& options = {});
// An archive that lives in memory only: for a program whose archive file is
// damaged and still in use by another, so that its runs go on being
// recorded until it closes.
OpenResult OpenMemoryArchive();

// $XDG_DATA_HOME/Norvane/Librato/archive.sqlite3, or below ~/.local/share
// when the variable is unset or not an absolute path.
std::string DefaultArchivePath();

}  // namespace librato::archive
