/*
 * Rebuilds a stored run's results table from its entries, renders it as tab-separated text or as
 * CSV, and checks a run. TableOf applies entries in stored order: each Reading entry writes a
 * whole row, and each Computation entry overwrites the cells it lists. VerifyRun makes a Verifier,
 * which checks the hash chain, then the summary copies, then replays the run, collecting problems
 * as sentences. The replay runs the row writer, Calc and CalcMultiple on a second table. After
 * each step it compares that table with the stored one, then sets it back to the stored cells, so
 * one wrong cell is reported once and never feeds the next step.
 */
#include "archive/stored_results.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "link/mass_text.h"
#include "link/trace.h"
#include "results/results_calc.h"
#include "results/results_row.h"

namespace librato::archive {

namespace {

using Coord = std::pair<int, int>;  // row, col

// Row 0 is outside the table here, so only rows 1 to rowCount()-1 count.
bool InTable(const ResultsTable& t, int col, int row) {
  return col >= 0 && col < ResultsTable::kColumns && row >= 1 && row < t.rowCount();
}

// Only grows the table, to exactly row+1 rows; for example, with 3 rows, asking for row 5 gives 6
// rows, and asking for row 2 changes nothing.
void EnsureRow(ResultsTable& t, int row) {
  if (row >= t.rowCount()) t.setRowCount(row + 1);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

const char* ColumnName(int col) {
  static const char* names[] = {"0 (number)",    "1 (time)",    "2 (A/B)",
                                "3 (weight no)", "4 (reading)", "5 (difference)",
                                "6 (mean)",      "7 (mass)",    "8 (deviation)"};
  // Any column outside 0 to 8 gets "?" so a message can still be built.
  return col >= 0 && col < 9 ? names[col] : "?";
}

}  // namespace

// Later entries overwrite earlier ones, so the counters, caption and visibility come from the last
// reading and the last Calc in the run.
StoredTable TableOf(const StoredRun& run) {
  StoredTable out;
  ResultsTable& t = out.table;
  for (const Entry& e : run.entries) {
    switch (e.kind) {
      case EntryKind::Reading: {
        const ReadingRecord& r = e.reading;
        // A reading with a row below 1 is skipped whole, including its counters.
        if (r.row < 1) break;
        EnsureRow(t, r.row);
        for (int c = 0; c < ResultsTable::kColumns; ++c)
          t.setCell(c, r.row, r.cells[static_cast<std::size_t>(c)]);
        // The count follows the row just read, so it can go down if a later reading carries a
        // lower row.
        out.readingCount = r.row;
        out.aCount = r.aCount;
        out.bCount = r.bCount;
        out.decimals = r.decimals;
        // Only a label whose first character is 'A' moves lAp; B rows leave it at the last A row.
        if (!r.label.empty() && r.label[0] == 'A') out.lAp = r.row;
        break;
      }
      case EntryKind::Computation:
        // A changed cell is kept only in rows already read. With readingCount 4, a cell at row 5
        // is dropped, and a computation before any reading changes nothing.
        for (const CellText& c : e.computation.changed)
          if (c.row >= 1 && c.row <= out.readingCount && c.col >= 0 &&
              c.col < ResultsTable::kColumns) {
            EnsureRow(t, c.row);
            t.setCell(c.col, c.row, c.text);
          }
        // Only Calc carries the lblSKO state; CalcMultiple leaves the caption as it was.
        if (e.computation.kind == ComputationKind::Calc) {
          out.skoCaption = e.computation.skoCaption;
          out.skoVisible = e.computation.skoVisible;
        }
        break;
      default:
        break;
    }
  }
  return out;
}

std::string ResultsText(const StoredRun& run) {
  const StoredTable st = TableOf(run);
  std::string out;
  // Starts at row 0, so whatever TableOf left in row 0 is printed as the first line.
  for (int r = 0; r < st.table.rowCount(); ++r) {
    for (int c = 0; c < ResultsTable::kColumns; ++c) {
      if (c) out += '\t';
      out += st.table.cell(c, r);
    }
    out += '\n';
  }
  out += "# lblSKO: " + st.skoCaption + "\n";
  // The outcome comes from the run's summary, not from its End entry.
  out += std::string("# end: ") + OutcomeWord(run.summary.outcome) + "\n";
  // A run against a simulated balance never passes for a verification.
  if (run.header.simulated) out += "# simulated\n";
  return out;
}

std::string CsvText(const ResultsTable& table) {
  // The UTF-8 byte order mark comes first so spreadsheets read the text as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  for (int r = 0; r < table.rowCount(); ++r) {
    for (int c = 0; c < ResultsTable::kColumns; ++c) {
      if (c) out += ';';
      const std::string& s = table.cell(c, r);
      // Quotes a cell only when it holds a separator, quote or line break, doubling inner quotes:
      // a"b becomes "a""b".
      if (s.find_first_of(";\"\r\n") == std::string::npos) {
        out += s;
        continue;
      }
      out += '"';
      for (char ch : s) {
        if (ch == '"') out += '"';
        out += ch;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

namespace {

// Keeps a reference to the run, so it must not outlive it. Problems accumulate in check_ across
// all three passes.
class Verifier {
 public:
  explicit Verifier(const StoredRun& run) : run_(run), opt_(CalcOptionsOf(run.header.params)) {
    check_.id = run.id;
  }

  // The order matters only for the order of messages, because each pass reads the run alone.
  // check_ is moved out, so call this once.
  RunCheck check() {
    chain();
    copies();
    replay();
    return std::move(check_);
  }

 private:
  void problem(std::string text) { check_.problems.push_back(std::move(text)); }

  std::string where(const Entry& e) const {
    std::string s = "entry " + std::to_string(e.seq) + " (" + EntryKindWord(e.kind);
    if (e.kind == EntryKind::Reading) s += ", row " + std::to_string(e.reading.row);
    return s + ")";
  }

  // ---------------------------------------------------------- chain

  void chain() {
    if (HeaderHash(run_.header) != run_.headerHash)
      problem("the run's header (inputs, start, plan) does not match its hash");
    // The chain is seeded with the header hash; each entry's hash is computed from the previous
    // entry's stored hash and the entry itself.
    Hash prev = run_.headerHash;
    std::int64_t expected = 1;
    for (const Entry& e : run_.entries) {
      // On a gap or a repeat, expected jumps to the seq found, so each break is reported once. For
      // seqs 1, 2, 5, entry 5 reports "3 to 4 missing" and 6 is expected next.
      if (e.seq != expected) {
        problem(e.seq > expected ? "entries " + std::to_string(expected) + " to " +
                                       std::to_string(e.seq - 1) + " are missing"
                                 : "entry " + std::to_string(e.seq) + " appears twice");
        expected = e.seq;
      }
      // An entry of unknown kind is not hashed, but its stored hash still carries the chain on.
      if (static_cast<int>(e.kind) < 1 ||
          static_cast<int>(e.kind) > static_cast<int>(EntryKind::Certificate))
        problem("entry " + std::to_string(e.seq) + " is of no known kind");
      else if (EntryHash(prev, e) != e.hash)
        problem(where(e) + " does not match its hash");
      // The chain moves on to the stored hash even when it mismatched, so later entries are judged
      // on their own links.
      prev = e.hash;
      ++expected;
    }
    // With no entries, the head must be seq 0, and its hash must equal the header hash.
    const std::int64_t last = run_.entries.empty() ? 0 : run_.entries.back().seq;
    if (run_.headSeq != last)
      problem("the run ends at entry " + std::to_string(run_.headSeq) + " but entry " +
              std::to_string(last) + " is the last one stored");
    else if (run_.headHash != prev)
      problem("the run's last hash does not match its last entry");
  }

  // ---------------------------------------------------------- copies

  void copies() {
    const SessionParameters& p = run_.header.params;
    const RunSummary& s = run_.summary;
    // Every copy is compared as text, so numbers and flags are turned to strings first.
    auto same = [&](const std::string& what, const std::string& copy, const std::string& real) {
      if (copy != real)
        problem("the run's " + what + " " + Quote(copy) + " is not the recorded " + Quote(real));
    };
    same("protocol number", s.protocolNumber, p.ProtocolNumber);
    same("customer", s.customer, p.Customer);
    same("reference number", s.referenceNumber, p.ReferenceNumber);
    same("nominal mass", s.nominal, p.NominalText);
    same("weight count", std::to_string(s.weightCount), std::to_string(p.WeightCount));
    same("scheme", s.scheme, SchemeText(p));
    same("standard-deviation mode", s.determineSko ? "1" : "0", p.DetermineSKO ? "1" : "0");
    // A copy that keeps the header apart from its list line (the
    // laboratory's server) must agree with it on the start and the identity.
    same("start", s.started, run_.header.startedIso);
    if (s.startedDay != run_.header.started) problem("the run's start day is not the recorded one");
    // Only format 2 and later headers record an identity and a workstation.
    if (run_.header.format >= 2) {
      same("identity", s.uuid, run_.header.uuid);
      same("workstation", s.workstation, run_.header.workstation);
    }

    int readings = 0;
    Outcome outcome = Outcome::Open;
    std::string ended;
    BalanceInfo balance;
    Spans spans;
    std::string caption;
    bool visible = false;
    // Rebuilds what the summary should say; for End, Balance, Spans and Calc the last such entry
    // wins.
    for (const Entry& e : run_.entries) {
      switch (e.kind) {
        case EntryKind::Reading:
          ++readings;
          break;
        case EntryKind::End:
          outcome = e.outcome;
          ended = e.atIso;
          break;
        case EntryKind::Balance:
          balance = e.balance;
          break;
        case EntryKind::Spans:
          spans = e.spans;
          break;
        case EntryKind::Computation:
          if (e.computation.kind == ComputationKind::Calc) {
            caption = e.computation.skoCaption;
            visible = e.computation.skoVisible;
          }
          break;
        default:
          break;
      }
    }
    same("reading count", std::to_string(s.readings), std::to_string(readings));
    same("outcome", OutcomeWord(s.outcome), OutcomeWord(outcome));
    same("end time", s.ended, ended);
    if (!(run_.balance == balance)) problem("the run's balance is not the recorded one");
    if (!(run_.spans == spans)) problem("the run's step-time spans are not the recorded ones");
    same("lblSKO caption", run_.skoCaption, caption);
    if (run_.skoVisible != visible) problem("the run's lblSKO visibility is not the recorded one");
  }

  // ---------------------------------------------------------- replay

  void replay() {
    // Only the wait steps place a weight, so the placement for row k is at index k-1.
    std::vector<ProcedureStep> placements;
    for (ProcedureStep s : run_.header.plan)
      if (s == ProcedureStep::WaitForA || s == ProcedureStep::WaitForB) placements.push_back(s);

    ResultsTable stored;  // the table as the entries say
    ResultsTable replay;  // where the routines run
    std::set<Coord> touched;
    bool listening = true;  // off while the replay table is set back to the stored one
    // Records every cell the routines write while listening, whether or not the text changed.
    replay.setListener([&](const ResultsTable::Change& c) {
      if (listening && c.kind == ResultsTable::Change::Cell) touched.insert({c.row, c.col});
    });
    Trace trace;
    const ReadingRecord* last = nullptr;
    int prevARow = 0;  // the A row before the last one
    int lastARow = 0;
    std::string caption;

    for (const Entry& e : run_.entries) {
      if (e.kind == EntryKind::Reading) {
        const ReadingRecord& r = e.reading;
        // Rows must run 1, 2, 3… in entry order, starting at 1.
        const int k = last ? last->row + 1 : 1;
        if (r.row != k) {
          problem(where(e) + ": row " + std::to_string(r.row) + " where row " + std::to_string(k) +
                  " comes next");
          // Stops the whole replay; entries after this are left unchecked.
          return;  // the rows cannot be followed further
        }
        const std::size_t i = static_cast<std::size_t>(k) - 1;
        const bool isA = r.label == "A";
        // The label must be exactly "A" or "B", matching the plan's placement for this row.
        if (i >= placements.size())
          problem(where(e) + ": the plan has no placement left for it");
        else if (isA != (placements[i] == ProcedureStep::WaitForA) || (!isA && r.label != "B"))
          problem(where(e) + ": label " + Quote(r.label) + " where the plan places " +
                  (placements[i] == ProcedureStep::WaitForA ? "A" : "B"));
        // For example, after a row with A2 B1, a new A row must carry A3 B1 and the number 3.
        const int a0 = last ? last->aCount : 0, b0 = last ? last->bCount : 0;
        const int a1 = a0 + (isA ? 1 : 0), b1 = b0 + (isA ? 0 : 1);
        if (r.aCount != a1 || r.bCount != b1 || r.number != (isA ? a1 : b1))
          problem(where(e) + ": counters A" + std::to_string(r.aCount) + " B" +
                  std::to_string(r.bCount) + " number " + std::to_string(r.number) +
                  " do not follow the rows before");

        touched.clear();
        try {
          // Writes the row into the replay table from the stored reading, with the same decimals
          // the reading used.
          PrintToStrGridCur(replay, MassText(r.decimals, &trace), trace, rowInputs(r));
        } catch (const std::exception& ex) {
          problem(where(e) + ": the row writer failed: " + ex.what());
        }
        EnsureRow(stored, r.row);
        // Both tables keep the same row count so the cells line up.
        if (replay.rowCount() != stored.rowCount()) replay.setRowCount(stored.rowCount());
        for (int c = 0; c < ResultsTable::kColumns; ++c) {
          const std::string& want = r.cells[static_cast<std::size_t>(c)];
          const std::string& got = replay.cell(c, r.row);
          if (want != got)
            problem("row " + std::to_string(r.row) + ", column " + ColumnName(c) + ": stored " +
                    Quote(want) + ", recomputed " + Quote(got));
          // The stored text is kept even when it differs, so later steps compare against what the
          // archive says.
          stored.setCell(c, r.row, want);
        }
        // Setting the row back is not a write by the routines, so the listener is turned off
        // meanwhile.
        listening = false;
        syncRow(replay, stored, r.row);
        listening = true;
        last = &r;
        if (isA) {
          prevARow = lastARow;
          lastARow = r.row;
        }
        continue;
      }
      if (e.kind != EntryKind::Computation) continue;

      const ComputationRecord& c = e.computation;
      const bool multiple = c.kind == ComputationKind::CalcMultiple;
      const std::string name = multiple ? "CalcMultiple" : "Calc";
      // Calc and CalcMultiple follow an A row; their inputs must be that row's reading and
      // counters.
      if (!last || last->label != "A") {
        problem(where(e) + ": " + name + " without an A row before it");
      } else {
        if (c.lastAWeight != last->value || c.aCount != last->aCount || c.bCount != last->bCount)
          problem(where(e) + ": " + name +
                  " was given another reading or other counters than row " +
                  std::to_string(last->row) + " holds");
        // CalcMultiple is also given the A row before the last one.
        if (multiple && c.lAp != prevARow)
          problem(where(e) + ": CalcMultiple was given row " + std::to_string(c.lAp) +
                  " as the previous A row, which is row " + std::to_string(prevARow));
      }

      // The recorded inputs are used even when they were just reported wrong, so the routine's
      // output is checked for what it was actually given.
      CalcRun in;
      in.lAp = c.lAp;
      in.lastAWeight = c.lastAWeight;
      in.aCount = c.aCount;
      in.bCount = c.bCount;
      touched.clear();
      std::string error;
      SkoLabelUpdate label;
      try {
        const MassText mass(c.decimals, &trace);
        if (multiple)
          CalcMultiple(replay, mass, trace, opt_, in);
        else
          label = Calc(replay, mass, trace, opt_, in);
      } catch (const ConversionError& ex) {
        error = ex.what();
      } catch (const std::exception& ex) {
        error = std::string("failed: ") + ex.what();
      }
      if (error != c.error)
        problem(
            where(e) + ": " + name +
            (c.error.empty() ? " was recorded as complete"
                             : " was recorded as stopped by " + Quote(c.error)) +
            (error.empty() ? ", recomputed complete" : ", recomputed stopped by " + Quote(error)));

      // got holds only touched cells whose new text differs from the stored one; a rewrite with
      // the same text counts as no change.
      std::map<Coord, std::string> got, want;
      for (const Coord& at : touched)
        if (InTable(replay, at.second, at.first) &&
            (!InTable(stored, at.second, at.first) ||
             replay.cell(at.second, at.first) != stored.cell(at.second, at.first)))
          got[at] = replay.cell(at.second, at.first);
      // Recorded changes outside the stored table are reported and left out of the comparison.
      for (const CellText& t : c.changed) {
        if (t.row < 1 || t.row >= stored.rowCount() || t.col < 0 ||
            t.col >= ResultsTable::kColumns) {
          problem(where(e) + ": a changed cell outside the table (row " + std::to_string(t.row) +
                  ", column " + std::to_string(t.col) + ")");
          continue;
        }
        want[{t.row, t.col}] = t.text;
      }
      std::set<Coord> all;
      for (const auto& [at, _] : got) all.insert(at);
      for (const auto& [at, _] : want) all.insert(at);
      // A cell missing on one side counts as unchanged there. If Calc writes "1,2" where the entry
      // lists nothing, "stored" shows the old text and "recomputed" shows "1,2".
      for (const Coord& at : all) {
        const std::string before = stored.cell(at.second, at.first);
        auto g = got.find(at), w = want.find(at);
        const std::string gv = g != got.end() ? g->second : before;
        const std::string wv = w != want.end() ? w->second : before;
        if (gv != wv)
          problem("row " + std::to_string(at.first) + ", column " + ColumnName(at.second) +
                  " after " + where(e) + ": stored " + Quote(wv) + ", recomputed " + Quote(gv));
      }
      for (const auto& [at, text] : want) stored.setCell(at.second, at.first, text);
      listening = false;
      if (replay.rowCount() != stored.rowCount()) replay.setRowCount(stored.rowCount());
      // Undoes the routine's writes and applies the recorded ones, so the replay table equals the
      // stored table again.
      for (const Coord& at : touched)
        if (InTable(replay, at.second, at.first))
          replay.setCell(at.second, at.first, stored.cell(at.second, at.first));
      for (const auto& [at, _] : want)
        replay.setCell(at.second, at.first, stored.cell(at.second, at.first));
      listening = true;

      if (!multiple) {
        // When Calc returns no caption, the caption stays as the last Calc stored it. The lblSKO
        // state is compared only when the recomputation finished without an error.
        const std::string recomputed = label.caption.value_or(caption);
        if (error.empty() && (recomputed != c.skoCaption || label.visible != c.skoVisible))
          problem(where(e) + ": lblSKO stored " + Quote(c.skoCaption) +
                  (c.skoVisible ? " shown" : " hidden") + ", recomputed " + Quote(recomputed) +
                  (label.visible ? " shown" : " hidden"));
        // The stored caption, not the recomputed one, is carried on to the next Calc.
        caption = c.skoCaption;
      }
    }
  }

  // Builds the row writer's inputs from the stored reading and the run's header.
  RowInputs rowInputs(const ReadingRecord& r) const {
    const SessionParameters& p = run_.header.params;
    RowInputs in;
    in.readingCount = r.row;
    in.aCount = r.aCount;
    in.bCount = r.bCount;
    in.rowLabel = r.label;
    in.rowNumber = r.number;
    in.acceptedValue = r.value;
    // The time is taken from the stored cell rather than recomputed.
    in.timeText = r.cells[ResultsTable::kTime];
    in.ReferenceNumber = p.ReferenceNumber;
    in.NumbersEntered = p.NumbersEntered;
    in.scheme = PlanInputsOf(p);
    const std::vector<std::string>& numbers = run_.header.weightNumbers;
    // Weight numbers are 1-based; any number outside 1 to the list's size gives an empty string.
    in.weightNumber = [&numbers](int w) {
      return w >= 1 && static_cast<std::size_t>(w) <= numbers.size()
                 ? numbers[static_cast<std::size_t>(w) - 1]
                 : std::string();
    };
    return in;
  }

  // Writes only the cells that differ, so unchanged cells cause no change notice.
  static void syncRow(ResultsTable& replay, const ResultsTable& stored, int row) {
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      if (replay.cell(c, row) != stored.cell(c, row)) replay.setCell(c, row, stored.cell(c, row));
  }

  const StoredRun& run_;
  CalcOptions opt_;
  RunCheck check_;
};

}  // namespace

RunCheck VerifyRun(const StoredRun& run) { return Verifier(run).check(); }

}  // namespace librato::archive
