#pragma once
// The register commands of librato-archive: the import files of chosen runs,
// and the register's answer to one stored with the runs.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_store.h"

namespace librato::archive {

struct RegisterCliIo {
  std::ostream& out;
  std::ostream& err;
  // Opens the archive (null: it could not be, and the reason is written).
  std::function<ArchiveStore*()> open;
};

// "register ID...|last|--from DATE --to DATE --out FILE.xml [--schema FILE]
// [--again] [--force]" and "register-answer FILE.xml [--export FILE.xml]"
// (arguments after the command word); the exit code as RunArchiveCli's:
// register exits 1 when anything asked for was left out or refused, even
// with a file written.
int RegisterCommand(const std::vector<std::string>& args, RegisterCliIo& io);
int RegisterAnswerCommand(const std::vector<std::string>& args, RegisterCliIo& io);
// "register-exports [ID|last]": every export recorded, or a run's.
int RegisterExportsCommand(const std::vector<std::string>& args, RegisterCliIo& io);

}  // namespace librato::archive
