#pragma once
// The check of the archive as a whole: the ledger's own chain, and every run
// against what the ledger recorded of it (its start, and its head whenever it
// moved after the run's end). So a run deleted, swapped with another, cut
// back after its end or slipped in without the program shows, as an edited
// entry shows in its run's own chain. What it cannot show: the newest records
// cut off together with the ledger's tail, or an archive rewritten whole
// with the program's own code; those take a copy kept elsewhere (a backup,
// a printed protocol's archive line).

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_types.h"

namespace librato::archive {

class LedgerCheck {
 public:
  explicit LedgerCheck(std::vector<LedgerRecord> ledger);
  // Each run of the archive once, in any order.
  void addRun(const StoredRun& run);
  // What is wrong, in the ledger's order; empty when nothing.
  std::vector<std::string> problems() const;

 private:
  struct Seen {
    std::string uuid;
    Hash headerHash{};  // recomputed
    std::int64_t headSeq = 0;
    Hash headHash{};  // recomputed up to the stored head
    bool ended = false;
    std::string outcome;
    std::map<std::int64_t, Hash> at;  // recomputed hashes of the entries the ledger names
  };
  std::vector<LedgerRecord> ledger_;
  std::map<RunId, std::set<std::int64_t>> wanted_;
  std::map<RunId, Seen> runs_;
};

}  // namespace librato::archive
