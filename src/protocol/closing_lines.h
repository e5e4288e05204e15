#pragma once
// Lines after the protocol's tables that its reader must not miss: that the
// run did not finish (and how far it got), that its balance was a simulated
// one, and where the run lies in the archive (its number there, the entry the
// protocol was built from and the first 16 hex digits of that entry's hash),
// so a paper protocol can be checked against the archive, and the archive
// against the paper.

#include <cstdint>
#include <optional>
#include <string>

namespace librato {

// How a run ended, as far as its protocol says.
// Open: no end known (a stored run that is still going on, or whose
// program is gone and not yet found).
enum class RunEnd { Finished, Stopped, TimedOut, LinkLost, Interrupted, Open };

// "" for a finished run; else one line naming the end and the readings
// taken out of those planned.
std::string UnfinishedLine(RunEnd end, int readings, int planned);
std::string SimulatedLine();

struct ArchiveAnchor {
  std::int64_t run = 0;
  std::int64_t entry = 0;
  std::string hashPrefix;  // 16 lower-case hex digits
  bool operator==(const ArchiveAnchor&) const = default;
};
std::string ArchiveLine(const ArchiveAnchor& anchor);
// The anchor named by a line of a protocol's text; none when the line is no
// archive line.
std::optional<ArchiveAnchor> ArchiveAnchorOfLine(const std::string& line);

}  // namespace librato
