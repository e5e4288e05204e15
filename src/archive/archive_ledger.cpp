/*
 * Checks the ledger against the runs. The constructor notes which entry numbers each run's Head
 * records name. addRun recomputes each run's chain from its header and keeps the hashes at those
 * numbers. problems walks the ledger in order, checking its numbering, its own hash chain and each
 * Start and Head record against what addRun saw, and then reports runs the ledger does not account
 * for. Every addRun must come before problems.
 */
#include "archive/archive_ledger.h"

#include <algorithm>

#include "archive/archive_chain.h"

namespace librato::archive {

namespace {

// Run 7 with uuid "u" gives "run 7 (u)"; without a uuid it gives just "run 7".
std::string RunName(RunId id, const std::string& uuid) {
  return "run " + std::to_string(id) + (uuid.empty() ? "" : " (" + uuid + ")");
}

}  // namespace

LedgerCheck::LedgerCheck(std::vector<LedgerRecord> ledger) : ledger_(std::move(ledger)) {
  // Only Head records name entries whose hashes must be kept; Start records are checked against
  // the header hash instead.
  for (const LedgerRecord& r : ledger_)
    if (r.kind == LedgerKind::Head) wanted_[r.run].insert(r.runSeq);
}

void LedgerCheck::addRun(const StoredRun& run) {
  Seen s;
  s.uuid = run.summary.uuid;
  s.headerHash = HeaderHash(run.header);
  s.headSeq = run.headSeq;
  s.ended = run.summary.outcome != Outcome::Open;
  s.outcome = OutcomeWord(run.summary.outcome);
  // The chain as the contents say, not as the stored hashes do.
  const std::set<std::int64_t>& wanted = wanted_[run.id];
  Hash prev = s.headerHash;
  for (const Entry& e : run.entries) {
    prev = EntryHash(prev, e);
    if (wanted.count(e.seq)) s.at[e.seq] = prev;
  }
  s.headHash = prev;
  runs_[run.id] = std::move(s);
}

std::vector<std::string> LedgerCheck::problems() const {
  std::vector<std::string> out;
  Hash prev{};
  std::int64_t expected = 1;
  RunId lastStart = 0;
  std::map<RunId, const LedgerRecord*> started, lastHead;
  for (const LedgerRecord& r : ledger_) {
    // With records 1, 2, 5: at 5 expected is 3, so "3 to 4 are missing" is reported and counting
    // resumes after 5; a number below expected is reported as appearing twice.
    if (r.seq != expected) {
      out.push_back(r.seq > expected ? "ledger records " + std::to_string(expected) + " to " +
                                           std::to_string(r.seq - 1) + " are missing"
                                     : "ledger record " + std::to_string(r.seq) + " appears twice");
      expected = r.seq;
    }
    ++expected;
    if (LedgerHash(prev, r) != r.hash)
      out.push_back("ledger record " + std::to_string(r.seq) + " does not match its hash");
    // The stored hash, not the recomputed one, links to the next record, so one altered record is
    // reported once instead of breaking every later record.
    prev = r.hash;

    auto it = runs_.find(r.run);
    const std::string name = RunName(r.run, r.uuid);
    if (r.kind == LedgerKind::Start) {
      // Run ids must rise with their Start records; lastStart keeps the highest id seen so far.
      if (r.run <= lastStart)
        out.push_back(name + " started after run " + std::to_string(lastStart) +
                      " in the ledger but has a lower number: the runs were reordered");
      lastStart = std::max(lastStart, r.run);
      started[r.run] = &r;
      if (it == runs_.end()) {
        out.push_back(name + ", started " + r.atIso + ", is missing from the archive");
        continue;
      }
      if (it->second.uuid != r.uuid)
        out.push_back(
            "run " + std::to_string(r.run) + " is not the run the ledger recorded (" + r.uuid +
            "); it holds " +
            (it->second.uuid.empty() ? std::string("a run without identity") : it->second.uuid));
      else if (it->second.headerHash != r.runHash)
        out.push_back(name + ": its header is not the one recorded at its start");
      continue;
    }
    if (r.kind != LedgerKind::Head) {
      out.push_back("ledger record " + std::to_string(r.seq) + " is of no known kind");
      continue;
    }
    lastHead[r.run] = &r;
    if (it == runs_.end()) continue;  // said once, at its start
    const Seen& s = it->second;
    // A stored head before the recorded one means entries were cut off, and there is no hash to
    // compare.
    if (s.headSeq < r.runSeq) {
      out.push_back(name + " has lost its last entries: the ledger recorded entry " +
                    std::to_string(r.runSeq) + " (" + r.atIso + "), the run ends at entry " +
                    std::to_string(s.headSeq));
      continue;
    }
    auto h = s.at.find(r.runSeq);
    // No kept hash at runSeq means the run holds no entry of that number, although its head
    // reaches past it.
    if (h == s.at.end() || h->second != r.runHash)
      out.push_back(name + ": entry " + std::to_string(r.runSeq) +
                    " is not the one the ledger recorded");
  }
  // runs_ is ordered by id, so these follow the ledger's problems in run order.
  for (const auto& [id, s] : runs_) {
    if (!started.count(id)) {
      out.push_back(RunName(id, s.uuid) +
                    " is not in the ledger: it was not recorded by the "
                    "program");
      continue;
    }
    auto head = lastHead.find(id);
    if (s.ended && head == lastHead.end()) {
      out.push_back(RunName(id, s.uuid) + " has ended (" + s.outcome +
                    ") but the ledger holds no end for it");
    } else if (head != lastHead.end() && s.headSeq > head->second->runSeq) {
      out.push_back(RunName(id, s.uuid) + ": its entries after entry " +
                    std::to_string(head->second->runSeq) + " are not in the ledger");
    }
  }
  return out;
}

}  // namespace librato::archive
