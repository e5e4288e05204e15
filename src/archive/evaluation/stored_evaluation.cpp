/*
 * Builds the evaluation annex of a run, reads it back and checks it. MakeEvaluationRecord writes
 * the format, the inputs, the ambient texts, the display step and the δm table's row as pairs. It
 * then reads those pairs back through BasisOf and evaluates them with EvaluateBasis, and appends
 * the results. RecomputeEvaluation follows the same BasisOf and EvaluateBasis path against the
 * table of the entries before the annex, so a record's results and its later check come from the
 * same pairs. StoredRunOfEvaluation and ProtocolEvaluationOf walk a run's entries in order: the
 * first picks whose ambient texts apply, the second which evaluation a protocol printed.
 */
#include "archive/evaluation/stored_evaluation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/archive_time.h"
#include "evaluation/data_tables.h"
#include "evaluation/test_weights.h"
#include "link/clock.h"

namespace librato::archive {

namespace {

using evaluation::Pairs;

// Format 1: the first rules (evaluation::Rules::V1); 2: the current ones.
// A record is computed again by the rules of its format.
constexpr const char* kFormat = "2";
// Name prefixes of the stored pairs; BasisOf, ReadStoredEvaluation and RecomputeEvaluation strip
// them before handing names on.
const std::string kInput = "input.";
const std::string kResult = "result.";

// Gives the first pair's value under that name; a missing pair and an empty value both give an
// empty text.
std::string Find(const Pairs& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return {};
}

// Accepts only a text that is wholly a decimal int: "12" gives 12, while "12a", "", " 12" or a
// number beyond int's range give false and leave v as it was.
bool ReadInt(std::string_view t, int& v) {
  int r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return false;
  v = r;
  return true;
}

// A carriage return is stripped only from the end, which is where a CRLF line leaves one.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The file's lines as the table's reader numbers them (from 1, a leading
// byte-order mark dropped), each without its line end.
std::vector<std::string_view> LinesOf(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Text after the last '\n' is the final line, and a trailing '\n' adds no empty line: "a\nb\n"
    // gives two lines, "a\n\nb" three.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

// The pairs of the δm table for one nominal value: its file, hash, header
// line and the line of that value.
void AddMpePairs(const MpeSource& mpe, double nominalGrams, Pairs& out) {
  // All six mpe pairs are written in every case, empty where unknown, so a record always holds the
  // same names whether or not the table read.
  std::string header, line, row, error;
  if (!mpe.text) {
    error = mpe.error.empty() ? std::string("the table was not read") : mpe.error;
  } else {
    const auto parsed = evaluation::ParseMpeTable(*mpe.text);
    if (!parsed.value) {
      error = mpe.path + ": " + parsed.error;
    } else {
      // The header is the first line that is neither blank nor a '#' comment once trimmed; it is
      // kept untrimmed, as the file has it.
      const std::vector<std::string_view> lines = LinesOf(*mpe.text);
      for (std::string_view l : lines) {
        const std::string_view t = Trim(l);
        if (t.empty() || t.front() == '#') continue;
        header = std::string(l);
        break;
      }
      // The row's 1-based line number is checked against the line count before indexing; with no
      // row for the nominal value, line and row stay empty while the header is still kept.
      if (const evaluation::MpeRow* r = parsed.value->rowFor(nominalGrams);
          r && r->line >= 1 && static_cast<std::size_t>(r->line) <= lines.size()) {
        line = std::to_string(r->line);
        row = std::string(lines[static_cast<std::size_t>(r->line) - 1]);
      }
    }
  }
  // File and hash are kept whenever the bytes were read, even when they did not parse; mpe.error
  // then says why.
  out.emplace_back("mpe.file", mpe.text ? mpe.path : std::string());
  out.emplace_back("mpe.sha256", mpe.text ? Sha256Hex(*mpe.text) : std::string());
  out.emplace_back("mpe.header", header);
  out.emplace_back("mpe.line", line);
  out.emplace_back("mpe.row", row);
  out.emplace_back("mpe.error", error);
}

// What an evaluation was computed from, read from its pairs.
struct Basis {
  // Only a stored format "1" switches to the first rules; a missing format pair leaves the current
  // ones.
  evaluation::Rules rules = evaluation::kCurrentRules;
  evaluation::EvaluationInputs inputs;
  SessionParameters params;
  // Stays -1 when run.decimals is missing or does not read.
  int decimals = -1;
  std::optional<evaluation::MpeTable> mpe;
  std::string mpeError;
  std::vector<std::string> problems;
};

// Starts from the caller's parameters (the header's, or empty ones) and replaces only the four
// ambient texts, so fields such as the nominal mass come from the caller.
Basis BasisOf(const Pairs& pairs, SessionParameters params) {
  Basis b;
  Pairs inputs;
  std::vector<std::string> unknown;
  for (const auto& [name, value] : pairs) {
    if (name.rfind(kInput, 0) == 0) {
      inputs.emplace_back(name.substr(kInput.size()), value);
    } else if (name == "format") {
      if (value == "1")
        b.rules = evaluation::Rules::V1;
      else if (value != kFormat)
        b.problems.push_back("an evaluation of another form (" + value + ")");
    } else if (name.rfind("run.", 0) != 0 && name.rfind("mpe.", 0) != 0 &&
               name.rfind(kResult, 0) != 0) {
      unknown.push_back(name);
    }
  }
  std::vector<std::string> unknownInputs, unreadable;
  b.inputs = evaluation::InputsOfPairs(inputs, &unknownInputs, &unreadable);
  for (const std::string& n : unknownInputs) b.problems.push_back("unknown input " + n);
  for (const std::string& n : unreadable) b.problems.push_back("input " + n + " does not read");
  for (const std::string& n : unknown) b.problems.push_back("unknown name " + n);

  // An absent pair sets an empty text rather than keeping the caller's.
  params.Temperature = Find(pairs, "run.Temperature");
  params.Humidity = Find(pairs, "run.Humidity");
  params.Pressure = Find(pairs, "run.Pressure");
  params.PressureUnitText = Find(pairs, "run.PressureUnitText");
  b.params = std::move(params);
  if (!ReadInt(Find(pairs, "run.decimals"), b.decimals))
    b.problems.push_back("its display step (run.decimals) does not read");

  const std::string file = Find(pairs, "mpe.file");
  b.mpeError = Find(pairs, "mpe.error");
  // With no recorded file, or with a recorded error, b.mpe stays empty and the evaluation gets no
  // table.
  if (!file.empty() && b.mpeError.empty()) {
    // The header and the one row kept make a table of their own, read by
    // the same reader as the file.
    const std::string row = Find(pairs, "mpe.row");
    auto parsed = evaluation::ParseMpeTable(Find(pairs, "mpe.header") + "\n" + row);
    int line = 0;
    // The two-line text must give exactly as many rows as a row was kept: none for an empty row,
    // one otherwise.
    if (!parsed.value || parsed.value->rows.size() != (row.empty() ? 0u : 1u)) {
      b.problems.push_back("its row of the δm table does not read: " + parsed.error);
    } else if (!row.empty() && !ReadInt(Find(pairs, "mpe.line"), line)) {
      b.problems.push_back("the line of its row of the δm table does not read");
    } else {
      b.mpe = std::move(*parsed.value);
      b.mpe->path = file;
      if (!row.empty()) b.mpe->rows[0].line = line;
    }
  }
  return b;
}

evaluation::EvaluationResult EvaluateBasis(const Basis& b, const ResultsTable& table) {
  evaluation::RunOfEvaluation run;
  run.params = b.params;
  run.table = &table;
  run.decimals = b.decimals;
  evaluation::EvaluationResult r =
      evaluation::Evaluate(run, b.inputs, b.mpe ? &*b.mpe : nullptr, b.rules);
  // Carries the stored table error into the result, because an evaluation without a table gives no
  // reason of its own.
  r.mpeError = b.mpeError;
  return r;
}

// Equal texts match; otherwise both must read as numbers within 1e-9 of the larger magnitude. "1"
// and "1.0" match; "0" and "1e-12" do not, since the bound is 1e-21.
bool SameValue(const std::string& a, const std::string& b) {
  if (a == b) return true;
  double x = 0, y = 0;
  if (!evaluation::ReadExact(a, x) || !evaluation::ReadExact(b, y)) return false;
  return std::abs(x - y) <= 1e-9 * std::max(std::abs(x), std::abs(y));
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Keeps the header and only the entries with a lower sequence, so the table is rebuilt as it stood
// when the annex was written.
StoredRun Before(const StoredRun& run, std::int64_t seq) {
  StoredRun out;
  out.header = run.header;
  for (const Entry& e : run.entries)
    if (e.seq < seq) out.entries.push_back(e);
  return out;
}

}  // namespace

MpeSource ReadMpeSource(const std::string& startDir) {
  MpeSource out;
  out.path = evaluation::FindDataFile(startDir, evaluation::kMpeFileName);
  // When no file is found, text stays empty and error says where it was sought.
  if (out.path.empty()) {
    out.error = evaluation::NotFoundText(startDir, evaluation::kMpeFileName);
    return out;
  }
  out.text = evaluation::ReadTextFile(out.path);
  if (!out.text) out.error = out.path + ": cannot be read";
  return out;
}

EvaluationRecord MakeEvaluationRecord(const evaluation::RunOfEvaluation& run,
                                      const evaluation::EvaluationInputs& inputs,
                                      const MpeSource& mpe) {
  EvaluationRecord r;
  Pairs& p = r.pairs;
  p.emplace_back("format", kFormat);
  for (const auto& [name, value] : evaluation::PairsOf(inputs))
    p.emplace_back(kInput + name, value);
  const SessionParameters& s = run.params;
  p.emplace_back("run.Temperature", s.Temperature);
  p.emplace_back("run.Humidity", s.Humidity);
  p.emplace_back("run.Pressure", s.Pressure);
  p.emplace_back("run.PressureUnitText", s.PressureUnitText);
  // A negative step is taken from the readings when there is a table; without one, "-1" is stored
  // and reads back as -1.
  int decimals = run.decimals;
  if (decimals < 0 && run.table) decimals = evaluation::DecimalsOfReadings(*run.table);
  p.emplace_back("run.decimals", std::to_string(decimals));
  AddMpePairs(mpe, s.NominalMass, p);

  // The result is computed from the pairs just written, not from run directly, so anything those
  // pairs fail to keep changes this result just as it would a recomputation.
  const Basis b = BasisOf(p, s);
  // Without a table the evaluation runs against an empty results table.
  const ResultsTable empty;
  r.result = EvaluateBasis(b, run.table ? *run.table : empty);
  for (const auto& [name, value] : evaluation::ResultPairs(r.result))
    p.emplace_back(kResult + name, value);
  return r;
}

Entry EvaluationEntry(const EvaluationRecord& record, const Moment& at) {
  Entry e;
  e.kind = EntryKind::Evaluation;
  e.at = at.local;
  e.atIso = IsoOf(at);
  // Only kind, time and pairs are set; the entry's sequence and hash are left to the caller.
  e.inputs = record.pairs;
  return e;
}

// Pointers into run.entries, valid only while that vector is unchanged.
std::vector<const Entry*> EvaluationsOf(const StoredRun& run) {
  std::vector<const Entry*> out;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::Evaluation) out.push_back(&e);
  return out;
}

const Entry* LatestEvaluation(const StoredRun& run) {
  const std::vector<const Entry*> all = EvaluationsOf(run);
  return all.empty() ? nullptr : all.back();
}

StoredEvaluation ReadStoredEvaluation(const Entry& annex) {
  StoredEvaluation out;
  // Empty parameters suffice, since only the four texts and the step are read out of the basis.
  const Basis b = BasisOf(annex.inputs, SessionParameters{});
  out.inputs = b.inputs;
  out.temperature = b.params.Temperature;
  out.humidity = b.params.Humidity;
  out.pressure = b.params.Pressure;
  out.pressureUnit = b.params.PressureUnitText;
  out.decimals = b.decimals;
  out.mpeFile = Find(annex.inputs, "mpe.file");
  out.mpeSha256 = Find(annex.inputs, "mpe.sha256");
  out.mpeError = Find(annex.inputs, "mpe.error");
  // mpeLine stays 0 when the pair is missing or does not read.
  ReadInt(Find(annex.inputs, "mpe.line"), out.mpeLine);
  for (const auto& [name, value] : annex.inputs)
    if (name.rfind(kResult, 0) == 0) out.results.emplace_back(name.substr(kResult.size()), value);
  out.problems = b.problems;
  return out;
}

RecomputedEvaluation RecomputeEvaluation(const StoredRun& run, const Entry& annex) {
  RecomputedEvaluation out;
  const StoredTable t = TableOf(Before(run, annex.seq));
  const Basis b = BasisOf(annex.inputs, run.header.params);
  out.problems = b.problems;
  // Only reported when both steps are known, neither being -1.
  if (t.decimals >= 0 && b.decimals >= 0 && b.decimals != t.decimals)
    out.problems.push_back("it used " + std::to_string(b.decimals) +
                           " decimals of the balance, the run's readings have " +
                           std::to_string(t.decimals));
  out.result = EvaluateBasis(b, t.table);

  std::map<std::string, std::string> stored;
  std::vector<std::string> order;
  for (const auto& [name, value] : annex.inputs)
    if (name.rfind(kResult, 0) == 0) {
      const std::string n = name.substr(kResult.size());
      // A duplicate keeps the first value for comparison but is still listed in order.
      if (!stored.emplace(n, value).second) out.problems.push_back("result " + n + " twice");
      order.push_back(n);
    }
  std::set<std::string> seen;
  // Each recomputed result must be stored and agree by SameValue; stored results that were never
  // recomputed are found afterwards through seen.
  for (const auto& [name, value] : evaluation::ResultPairs(out.result)) {
    seen.insert(name);
    auto it = stored.find(name);
    if (it == stored.end())
      out.problems.push_back("result " + name + " is not stored; recomputed " + Quote(value));
    else if (!SameValue(it->second, value))
      out.problems.push_back("result " + name + " stored " + Quote(it->second) + ", recomputed " +
                             Quote(value));
  }
  for (const std::string& n : order)
    if (!seen.count(n)) out.problems.push_back("result " + n + " stored, but not recomputed");
  return out;
}

std::vector<std::string> VerifyEvaluations(const StoredRun& run) {
  std::vector<std::string> out;
  for (const Entry* e : EvaluationsOf(run))
    for (const std::string& p : RecomputeEvaluation(run, *e).problems)
      out.push_back("evaluation (entry " + std::to_string(e->seq) + "): " + p);
  return out;
}

// Entries are walked in order, so the last evaluation or readable saved protocol whose texts
// differ from those held sets both the texts and the words naming their source. An entry repeating
// the held texts leaves the earlier source named.
evaluation::RunOfEvaluation StoredRunOfEvaluation(const StoredRun& run, const StoredTable& table) {
  evaluation::RunOfEvaluation out;
  out.params = run.header.params;
  out.conditionsFrom = kConditionsAtStart;
  // Each later source that changed the texts names itself.
  auto take = [&](const std::string& t, const std::string& h, const std::string& p,
                  const std::string& unit, std::string from) {
    SessionParameters& q = out.params;
    if (t == q.Temperature && h == q.Humidity && p == q.Pressure && unit == q.PressureUnitText)
      return;
    q.Temperature = t;
    q.Humidity = h;
    q.Pressure = p;
    q.PressureUnitText = unit;
    out.conditionsFrom = std::move(from);
  };
  // Formats the entry's time as its short date, then hours and two-digit minutes, e.g. 9:05.
  auto when = [](const Entry& e) {
    const TimeOfDay d = TimeOfDayOf(e.at);
    char hm[16];
    std::snprintf(hm, sizeof hm, "%d:%02d", d.hours, d.minutes);
    return ShortDateText(e.at) + " " + hm;
  };
  for (const Entry& e : run.entries) {
    if (e.kind == EntryKind::Evaluation) {
      const StoredEvaluation s = ReadStoredEvaluation(e);
      take(s.temperature, s.humidity, s.pressure, s.pressureUnit,
           "условия оценки, записанной " + when(e) + " (запись № " + std::to_string(e.seq) + ")");
    } else if (e.kind == EntryKind::ProtocolSaved) {
      // A saved protocol whose inputs do not read changes nothing.
      if (std::optional<SavedProtocolInputs> saved = SavedProtocolOf(e.inputs))
        take(saved->params.Temperature, saved->params.Humidity, saved->params.Pressure,
             saved->params.PressureUnitText, "условия протокола, сохранённого " + when(e));
    }
  }
  out.table = &table.table;
  // The readings' own step wins; the balance's decimals apply only when the table has none (-1).
  out.decimals = table.decimals >= 0 ? table.decimals : run.balance.decimals;
  return out;
}

// Each evaluation becomes current; a later saved protocol holding the EvaluationEntry pair
// replaces it with the evaluation of that sequence. An empty or unreadable value, or a sequence
// that is not an evaluation, gives null, and a protocol without the pair changes nothing.
const Entry* ProtocolEvaluationOf(const StoredRun& run) {
  const Entry* current = nullptr;
  for (const Entry& e : run.entries) {
    if (e.kind == EntryKind::Evaluation) {
      current = &e;
      continue;
    }
    if (e.kind != EntryKind::ProtocolSaved) continue;
    for (const auto& [name, value] : e.inputs) {
      if (name != kProtocolEvaluationName) continue;
      current = nullptr;
      std::int64_t seq = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), seq);
      if (ec != std::errc() || p != value.data() + value.size()) break;
      for (const Entry& a : run.entries)
        if (a.seq == seq && a.kind == EntryKind::Evaluation) current = &a;
      break;
    }
  }
  return current;
}

}  // namespace librato::archive
