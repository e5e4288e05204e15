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
#include <vector>

namespace librato {

// How a run ended, as far as its protocol says.
// Open: no end known (a stored run that is still going on, or whose
// program is gone and not yet found).
enum class RunEnd { Finished, Stopped, TimedOut, LinkLost, Interrupted, Open };

// "" for a finished run; else one line naming the end and the readings
// taken out of those planned.
std::string UnfinishedLine(RunEnd end, int readings, int planned);
std::string SimulatedLine();

// The numbers the national register gave the results of the run's weights
// once they were exported: "Сведения о поверке в Федеральном
// информационном фонде: гиря 1 (№ 17) — С-ГМ/06-05-2024/1; гиря 2 — ...";
// "" when there are none. `weight` is how the line names each weight.
struct RegisterCertificate {
  std::string weight;
  std::string certNum;
};
std::string RegisterCertificatesLine(const std::vector<RegisterCertificate>& certs);

struct ArchiveAnchor {
  std::int64_t run = 0;
  std::int64_t entry = 0;
  std::string hashPrefix;  // 16 lower-case hex digits
  // The run's identity, for a protocol built from the laboratory's server:
  // its numbers are the server's and change with a restore, the identity
  // does not. Empty for a workstation's archive, named by its number.
  std::string uuid;
  bool operator==(const ArchiveAnchor&) const = default;
};
// "Архив поверок: поверка № 12, запись 57, хеш …." or, with an identity,
// "Архив лаборатории: поверка <uuid> (№ 12 на сервере), запись 57, хеш …."
std::string ArchiveLine(const ArchiveAnchor& anchor);
// The anchor named by a line of a protocol's text; none when the line is no
// archive line.
std::optional<ArchiveAnchor> ArchiveAnchorOfLine(const std::string& line);

}  // namespace librato
