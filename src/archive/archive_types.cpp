/*
 * Turns the archive's enums into the words stored in its text and back, writes and reads the
 * comma-joined weight positions of an export, tells the annex kinds apart, and names a run's
 * weighing scheme. OutcomeOfWord finds an outcome by calling OutcomeWord on each candidate, so the
 * two stay in step for every outcome its list names.
 */
#include "archive/archive_types.h"

#include <algorithm>
#include <charconv>

namespace librato::archive {

const char* OutcomeWord(Outcome o) {
  switch (o) {
    case Outcome::Open:
      return "open";
    case Outcome::Finished:
      return "finished";
    case Outcome::Stopped:
      return "stopped";
    case Outcome::TimedOut:
      return "timeout";
    case Outcome::LinkLost:
      return "link-lost";
    case Outcome::Interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumerators, which is written as "open".
  return "open";
}

std::optional<Outcome> OutcomeOfWord(const std::string& word) {
  // Case-sensitive: "Open" or an unknown word gives none.
  for (Outcome o : {Outcome::Open, Outcome::Finished, Outcome::Stopped, Outcome::TimedOut,
                    Outcome::LinkLost, Outcome::Interrupted})
    if (word == OutcomeWord(o)) return o;
  return std::nullopt;
}

const char* EntryKindWord(EntryKind k) {
  switch (k) {
    case EntryKind::Reading:
      return "reading";
    case EntryKind::Computation:
      return "computation";
    case EntryKind::Balance:
      return "balance";
    case EntryKind::Spans:
      return "spans";
    case EntryKind::ProtocolSaved:
      return "protocol-saved";
    case EntryKind::Printed:
      return "printed";
    case EntryKind::TableCleared:
      return "table-cleared";
    case EntryKind::End:
      return "end";
    case EntryKind::Gap:
      return "gap";
    case EntryKind::Evaluation:
      return "evaluation";
    case EntryKind::RegisterData:
      return "register-data";
    case EntryKind::Exported:
      return "exported";
    case EntryKind::RegisterAnswer:
      return "register-answer";
  }
  return "?";
}

std::string PositionsText(const std::vector<int>& positions) {
  std::string out;
  for (std::size_t i = 0; i < positions.size(); ++i)
    out += (i ? "," : "") + std::to_string(positions[i]);
  return out;
}

std::vector<int> PositionsOf(std::string_view text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // find gives npos when no comma is left, and min clamps that to the end of the text.
    const std::size_t end = std::min(text.find(',', start), text.size());
    int n = 0;
    auto [p, ec] = std::from_chars(text.data() + start, text.data() + end, n);
    // A field is kept only when all of it reads as a number above zero: "1,x,,0,5" gives {1, 5},
    // and "3a", "-2" or an out-of-range number are skipped. A trailing comma ends the loop with
    // nothing more added.
    if (ec == std::errc() && p == text.data() + end && n > 0) out.push_back(n);
    start = end + 1;
  }
  return out;
}

bool IsAnnex(EntryKind k) {
  return k == EntryKind::Evaluation || k == EntryKind::RegisterData || k == EntryKind::Exported ||
         k == EntryKind::RegisterAnswer;
}

std::string SchemeText(const SessionParameters& p) {
  // A group cycle wins over MethodABA: LoadInCycle 3 gives "A3BA".
  if (p.GroupCycle) return "A" + std::to_string(p.LoadInCycle) + "BA";
  return p.MethodABA ? "ABA" : "ABBA";
}

}  // namespace librato::archive
