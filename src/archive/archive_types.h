#pragma once
// What the archive keeps of a run: its header (program version, start, the
// inputs as the operator entered them, the plan), then a journal of entries in
// the order they happened: each accepted reading with the row it made, each
// computation with the cells it changed, the balance as it became known, the
// step-time spans, the protocol saved or printed, the table cleared, the end.
// Every entry carries a SHA-256 chained over the previous one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/clock.h"
#include "session/session.h"

namespace librato::archive {

using RunId = std::int64_t;
using Hash = std::array<unsigned char, 32>;

// How a run ended. Open: no end was recorded (the run is going on, or the
// program died and nobody has marked it yet).
enum class Outcome { Open, Finished, Stopped, TimedOut, LinkLost, Interrupted };
// "open", "finished", "stopped", "timeout", "link-lost", "interrupted".
const char* OutcomeWord(Outcome o);
std::optional<Outcome> OutcomeOfWord(const std::string& word);

// The balance as the acquisition reported it.
struct BalanceInfo {
  int protocol = 0;  // 1 or 2; 0 while unknown
  std::string model;
  std::int64_t serial = 0;
  int capacity = -1;  // grams; -1 while the model is not recognised
  int decimals = -1;  // liveDecimals
  bool operator==(const BalanceInfo&) const = default;
};

// The spans of the placing and removal steps that the protocol prints (the
// report values of the run state, in days).
struct Spans {
  static constexpr DateTime kUnset = 10000000;
  DateTime placeMax = 0, placeMin = kUnset;
  DateTime removeMax = 0, removeMin = kUnset;
  bool operator==(const Spans&) const = default;
};

// What a run starts with.
struct RunStart {
  std::string programVersion = kProgramVersion;
  DateTime started = 0;
  // The run's identity everywhere (a random UUID; made at begin when empty),
  // the computer that recorded it, and whether its balance was simulated.
  std::string uuid;
  std::string workstation;
  bool simulated = false;
  SessionParameters params;
  // Texts of further controls as typed, for what SessionParameters does not
  // hold; stored beside the parameters under their own names.
  std::vector<std::pair<std::string, std::string>> extraInputs;
  // Number of test weight w at [w - 1], as entered in the numbers dialog.
  std::vector<std::string> weightNumbers;
  Plan plan;
};

// The header as stored. The inputs are kept, and hashed, as the name and
// text pairs that were written; params is read from them.
struct RunHeader {
  // 1: written before runs had an identity (hashed without uuid, workstation
  // and the simulated mark); 2: with them.
  int format = 2;
  std::string uuid;
  std::string workstation;
  bool simulated = false;
  std::string programVersion;
  DateTime started = 0;
  std::string startedIso;
  std::vector<std::pair<std::string, std::string>> inputs;
  SessionParameters params;
  std::vector<std::string> weightNumbers;
  Plan plan;
};

// One accepted reading and the row it made.
struct ReadingRecord {
  int row = 0;  // readingCount: the results-table row
  DateTime handover = 0;
  double value = 0;  // grams, as the balance sent it
  int decimals = -1;
  bool stable = true;
  bool invalid = false;
  int aCount = 0;
  int bCount = 0;
  std::string label;                 // "A" or "B"
  int number = 0;                    // written after the label
  std::array<std::string, 9> cells;  // the row's nine texts as written
};

struct CellText {
  int col = 0;
  int row = 0;
  std::string text;
  bool operator==(const CellText&) const = default;
};

enum class ComputationKind { CalcMultiple = 1, Calc = 2 };

// One computation after an A row: what it was given and what it changed.
struct ComputationRecord {
  ComputationKind kind = ComputationKind::Calc;
  int decimals = -1;  // liveDecimals it worked with
  int lAp = 0;
  double lastAWeight = 0;
  int aCount = 0;
  int bCount = 0;
  std::vector<CellText> changed;  // row-major order
  // lblSKO after it (Calc only; CalcMultiple leaves the label alone).
  bool skoVisible = false;
  std::string skoCaption;
  // The conversion error that ended it; the cells written before it stay.
  std::string error;
};

enum class EntryKind : std::uint8_t {
  Reading = 1,
  Computation = 2,
  Balance = 3,
  Spans = 4,
  ProtocolSaved = 5,
  Printed = 6,
  TableCleared = 7,
  End = 8,
  // Entries of the run that could not be stored at all: how many, and why.
  Gap = 9,
  // Added to a run afterwards, each with its name and text pairs: the
  // evaluation of its results (inputs and results), what an export to the
  // register needs of it, an export (the file in path and sha256), the
  // register's answer to one, and a calibration certificate issued for it
  // (the document in path and sha256).
  Evaluation = 10,
  RegisterData = 11,
  Exported = 12,
  RegisterAnswer = 13,
  Certificate = 14,
};
// Kinds whose content is their name and text pairs (and path, sha256).
bool IsAnnex(EntryKind k);
const char* EntryKindWord(EntryKind k);

// The pair of an Exported annex that names the run's weights in the file
// ("1,2,5"): the list counts a run's exported weights from it.
inline constexpr const char* kExportedPositionsName = "run_positions";
std::string PositionsText(const std::vector<int>& positions);
// The positions of such a text (several joined by "," read as one list);
// what does not read is skipped.
std::vector<int> PositionsOf(std::string_view text);

// One journal entry; only the payload of its kind is meaningful.
struct Entry {
  EntryKind kind = EntryKind::End;
  std::int64_t seq = 0;  // 1, 2, ... within the run
  DateTime at = 0;
  std::string atIso;
  ReadingRecord reading;
  ComputationRecord computation;
  BalanceInfo balance;
  Spans spans;
  std::string path;    // ProtocolSaved
  std::string sha256;  // ProtocolSaved: of the file, lower-case hex
  // ProtocolSaved: what the protocol was built from beside the run's record
  // (the texts of the controls then, the balance, the resolution), as name
  // and text pairs; empty in archives written before they were kept. The
  // annexes: their whole content. Balance: what a balance of a text family
  // said of itself (balance_said.h); empty for the two original families.
  std::vector<std::pair<std::string, std::string>> inputs;
  Outcome outcome = Outcome::Open;  // End
  // End of an interrupted run: the moment another start marked it (its own
  // time is that of the run's last stored entry); empty otherwise.
  std::string marked;
  std::int64_t count = 0;  // Gap: entries lost
  std::string note;        // Gap: why
  Hash hash{};
};

// One line of the list.
struct RunSummary {
  RunId id = 0;
  std::string uuid;
  bool simulated = false;
  std::string started;  // ISO 8601 with offset
  DateTime startedDay = 0;
  std::string ended;  // empty while open
  Outcome outcome = Outcome::Open;
  std::string protocolNumber;
  std::string customer;
  std::string referenceNumber;
  std::string nominal;  // the nominal mass as typed
  int weightCount = 0;
  std::string scheme;  // "ABA", "ABBA", or "A<n>BA" for group cycles
  bool determineSko = false;
  int readings = 0;
  // The computer that recorded it (its host name, as its header says), and
  // in the laboratory's copy the server role that sent it there.
  std::string workstation;
  std::string writer;
  // The run holds an evaluation (filled by the lists of runs).
  bool evaluated = false;
  // Records of the run went into a register export (listRuns only), and how
  // many of its weights did (-1: not known, exports written before it was
  // kept, or a store that does not count them).
  bool exported = false;
  int exportedWeights = -1;
};

// A page of the list: the runs after (oldest first) or before (newest
// first) a run, at most `limit` of them (0: all).
struct RunPage {
  bool newestFirst = false;
  std::optional<RunId> from;  // exclusive; none: from the start of that order
  int limit = 0;
};

struct RunFilter {
  // Matches protocol number, customer, reference number or a weight number
  // containing it, without regard to case; empty: every run.
  std::string text;
  // Start dates (local days, as DateTime): from the first day's 0:00 to the
  // end of the last day.
  std::optional<DateTime> fromDay, toDay;
};

// A stored run as read back.
struct StoredRun {
  RunId id = 0;
  RunHeader header;
  Hash headerHash{};
  std::vector<Entry> entries;  // by seq
  // The run's line as the runs table keeps it (a copy, checked by verify).
  RunSummary summary;
  std::int64_t headSeq = 0;
  Hash headHash{};
  // More of the copy in the runs table.
  BalanceInfo balance;
  Spans spans;
  std::string skoCaption;
  bool skoVisible = false;
};

// The archive's own chain over its runs: a record at each run's start and
// one each time an ended run's head moves (its end, and every event after
// it), each hashed over the record before. A run deleted, swapped with
// another or cut back after its end breaks it.
enum class LedgerKind : std::uint8_t { Start = 1, Head = 2 };
struct LedgerRecord {
  std::int64_t seq = 0;  // 1, 2, ... over the whole archive
  LedgerKind kind = LedgerKind::Start;
  RunId run = 0;
  std::string uuid;
  std::int64_t runSeq = 0;  // the run's head entry; 0 at its start
  Hash runHash{};           // the header's hash at the start, else the head's
  std::string atIso;
  Hash hash{};
};

// "ABA", "ABBA" or "A<n>BA", as the protocol's scheme cell.
std::string SchemeText(const SessionParameters& p);

}  // namespace librato::archive
