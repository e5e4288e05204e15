#pragma once
// The commands of librato-archive.

#include <ostream>
#include <string>
#include <vector>

namespace librato::archive {

extern const char* const kArchiveUsage;

// Runs one command line (without the program name); the exit code: 0 done,
// 1 failed (a run that fails the check, a file that cannot be written, no
// such run), 2 a wrong command line.
int RunArchiveCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace librato::archive
