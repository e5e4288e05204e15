/*
 * Reads stored runs into the register export's runs, plans and writes the export, and stores the
 * register's answer back on the runs. PlanRegisterExport loads each chosen run through
 * RunOfRegisterOf, then uses the sets those runs name to pull in other archive runs holding
 * weights of the same sets, and hands them all to registry::ComposeRecords. WriteRegisterExport
 * must follow it with the same RegisterExport: it writes the composed records and appends one
 * Exported entry per file to each run the file touches. StoreRegisterAnswer later finds that
 * export among those entries via ExportsInArchive, pairs the answer with its records and appends a
 * RegisterAnswer entry to each run, which CertificatesOf and HeldByRegister then read.
 */
#include "archive/register/register_runs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"
#include "evaluation/evaluation_inputs.h"
#include "register/register_texts.h"

namespace librato::archive {

namespace {

// Maps verdicts one to one; None, and any value outside the listed cases, falls through to
// registry::Verdict::None.
registry::Verdict VerdictOf(evaluation::Verdict v) {
  switch (v) {
    case evaluation::Verdict::Conforms:
      return registry::Verdict::Conforms;
    case evaluation::Verdict::Fails:
      return registry::Verdict::Fails;
    case evaluation::Verdict::Undetermined:
      return registry::Verdict::Undetermined;
    case evaluation::Verdict::None:
      break;
  }
  return registry::Verdict::None;
}

// Builds a vector indexed by weight number minus one that grows to the largest number seen, so
// weights 1 and 3 give three slots with slot 2 left default. Numbers below 1 are skipped, and a
// repeated number overwrites the earlier slot. Absent figures become 0, and an absent k becomes
// NaN.
std::vector<registry::WeightOutcome> OutcomesOf(const evaluation::EvaluationResult& r) {
  std::vector<registry::WeightOutcome> out;
  for (const evaluation::WeightEvaluation& w : r.weights) {
    if (w.number < 1) continue;
    if (out.size() < static_cast<std::size_t>(w.number)) out.resize(w.number);
    registry::WeightOutcome& o = out[w.number - 1];
    o.verdict = VerdictOf(w.verdict);
    o.accuracyClass = evaluation::ClassName(r.weightClass);
    o.deviationMg = w.deviationMg.value_or(0);
    o.uMg = w.UMg.value_or(0);
    o.k = w.k.value_or(std::nan(""));
    o.mpeMg = w.mpeMg.value_or(0);
    // Run-wide problems come first, then the weight's own, joined by "; ", so every weight's note
    // repeats the run's problems.
    std::string note;
    for (const evaluation::Problem& p : r.problems) note += (note.empty() ? "" : "; ") + p.ru;
    for (const evaluation::Problem& p : w.problems) note += (note.empty() ? "" : "; ") + p.ru;
    o.note = note;
  }
  return out;
}

// An empty label falls back to "Прогон <id>", which is how a run that could not be read at all is
// named.
RunRefusal Refusal(RunId id, const std::string& label, const std::string& en,
                   const std::string& ru) {
  return RunRefusal{id, "run " + std::to_string(id) + ": " + en,
                    (label.empty() ? "Прогон " + std::to_string(id) : label) + ": " + ru};
}

// "Протокол" for the start of a sentence.
std::string Sentence(std::string label) {
  const std::string lower = "протокол", upper = "Протокол";
  // rfind at position 0 is a starts-with test: only a leading lowercase word is capitalised, and
  // anything else is returned as it is.
  if (label.rfind(lower, 0) == 0) label.replace(0, lower.size(), upper);
  return label;
}

// "DD.MM.YYYY HH:MM" of an ISO time, as the list shows it.
std::string ListTime(const std::string& iso) {
  // Only a string with '-' at 4 and 7, 'T' at 10 and ':' at 13 is rearranged into day, month, year
  // and the first five time characters; anything shorter or otherwise shaped is shown unchanged.
  if (iso.size() < 16 || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T' || iso[13] != ':')
    return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + " " +
         iso.substr(11, 5);
}

std::string Trim(const std::string& s) { return registry::Trimmed(s); }

// The conditions as the operator typed them, for a message.
std::string ConditionsText(const SessionParameters& p) {
  return "температура «" + p.Temperature + "», давление «" + p.Pressure + "» " +
         p.PressureUnitText + ", влажность «" + p.Humidity + "»";
}
bool SameConditions(const SessionParameters& a, const SessionParameters& b) {
  // Comparison is on trimmed text, so surrounding spaces do not count, but "20" and "20.0" still
  // differ.
  return Trim(a.Temperature) == Trim(b.Temperature) && Trim(a.Pressure) == Trim(b.Pressure) &&
         Trim(a.Humidity) == Trim(b.Humidity) &&
         Trim(a.PressureUnitText) == Trim(b.PressureUnitText);
}

registry::RegisterDate DateOfMoment(const Moment& at) {
  // The moment keeps its offset in seconds; the register date takes minutes.
  return registry::RegisterDateOf(at.local, at.offsetSeconds / 60);
}

// Days since 1899-12-30, the program's calendar, of a day since 1970.
constexpr long long kUnixEpochDay = 25569;
// Day 0 since 1970 maps to 25569 in the program's calendar, with no time part.
DateTime DayOf(long long day) { return static_cast<DateTime>(day + kUnixEpochDay); }

// The weights of the run that the register already holds: those its answers
// gave a number without an error.
std::set<int> HeldByRegister(const StoredRun& run) {
  // Uses the same filter RunOfRegisterOf applies to certificate numbers: an answer with an error,
  // or without a number, does not count as held.
  std::set<int> held;
  for (const WeightCertificate& c : CertificatesOf(run))
    if (c.error.empty() && !c.certNum.empty()) held.insert(c.position);
  return held;
}

}  // namespace

std::string RunLabel(const RunSummary& s) {
  // The protocol number is trimmed, so one made only of spaces is labelled as having no number.
  const std::string number = Trim(s.protocolNumber);
  return (number.empty() ? std::string("протокол без номера") : "протокол № " + number) + " от " +
         ListTime(s.started);
}

// Key and label are filled before any check, so a refused run still reaches the export's list
// under its name. Checks run in order (open, no register data, evaluation not reproducible,
// conditions differing) and the first failure returns. The lambda records each refusal twice: with
// the capitalised label for the refusal list, and as the Russian reason alone on the run.
RunOfRegister RunOfRegisterOf(const StoredRun& run) {
  RunOfRegister r;
  r.run.key = run.id;
  r.run.label = RunLabel(run.summary);
  const std::string& label = r.run.label;
  auto refuse = [&](const std::string& en, const std::string& ru) {
    r.refusal = Refusal(run.id, Sentence(label), en, ru);
    r.run.refusal = ru;
  };
  // An open run is refused before its register data are read, so its inputs stay empty.
  if (run.summary.outcome == Outcome::Open) {
    refuse("it has no end (going on, or cut short and not yet marked)",
           "не завершён (идёт или прерван и ещё не отмечен)");
    return r;
  }
  const std::optional<registry::RegisterInputs> inputs = StoredRegisterInputs(run);
  if (!inputs) {
    refuse("no register data were entered for it", "для него не введены данные для реестра");
    return r;
  }
  r.run.inputs = *inputs;
  // The customer, tester and conditions as its protocol prints them: the
  // texts of the latest saved protocol (corrected after the run, maybe),
  // else the run's own.
  SessionParameters texts = run.header.params;
  // Every readable ProtocolSaved entry overwrites the previous one, so the last in entry order
  // wins; only these six texts are taken, and the rest stays as the run's header has it.
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::ProtocolSaved)
      if (std::optional<SavedProtocolInputs> saved = SavedProtocolOf(e.inputs)) {
        texts.Tester = saved->params.Tester;
        texts.Customer = saved->params.Customer;
        texts.Temperature = saved->params.Temperature;
        texts.Pressure = saved->params.Pressure;
        texts.Humidity = saved->params.Humidity;
        texts.PressureUnitText = saved->params.PressureUnitText;
      }
  r.run.facts = registry::RunFactsOf(texts, run.header.weightNumbers, run.header.started);

  // What the run has been exported with, and what the register holds.
  std::map<int, std::string> held;
  for (const WeightCertificate& c : CertificatesOf(run))
    if (c.error.empty() && !c.certNum.empty()) held[c.position] = c.certNum;
  // Records of one export file can hold other runs' weights, so only this run's are taken; a
  // position exported several times keeps the last export read.
  for (const Entry* e : ExportsOf(run)) {
    const ExportRecordOfRun x = ReadExported(run.id, *e);
    for (const auto& record : x.records)
      for (const registry::WeightRef& w : record)
        if (w.runKey == run.id) {
          registry::PriorExport& p = r.run.exported[w.position];
          p.when = ListTime(x.atIso);
          p.file = x.file;
          // The certificate is attached only when the register's answer for that position gave a
          // number without an error.
          if (auto it = held.find(w.position); it != held.end()) p.certificate = it->second;
        }
  }

  if (const Entry* e = LatestEvaluation(run)) {
    const RecomputedEvaluation again = RecomputeEvaluation(run, *e);
    if (!again.ok()) {
      refuse(
          "its evaluation (entry " + std::to_string(e->seq) +
              ") does not compute again to what was stored: " + again.problems.front(),
          "его оценка (запись " + std::to_string(e->seq) + ") не совпадает с пересчётом по архиву");
      return r;
    }
    // The verdict rests on the air the evaluation read: a record with other
    // conditions than those would contradict it, one with others than the
    // protocol's would contradict the protocol.
    const StoredEvaluation stored = ReadStoredEvaluation(*e);
    // Tester and customer stay as the protocol's, so only the four condition texts are compared.
    SessionParameters used = texts;
    used.Temperature = stored.temperature;
    used.Pressure = stored.pressure;
    used.Humidity = stored.humidity;
    used.PressureUnitText = stored.pressureUnit;
    if (!SameConditions(used, texts)) {
      refuse("its evaluation (entry " + std::to_string(e->seq) +
                 ") used other conditions than its protocol prints; evaluate it again",
             "его оценка (запись " + std::to_string(e->seq) + ") выполнена при условиях: " +
                 ConditionsText(used) + ", а протокол поверки называет: " + ConditionsText(texts) +
                 "; оцените поверку заново");
      return r;
    }
    // The outcomes come from the recomputed result, not from what the entry stored.
    r.run.facts.outcomes = OutcomesOf(again.result);
  }
  // Without an evaluation every weight is left out for want of a verdict.
  return r;
}

// Duplicate ids are handled once through `seen`, which also stops a chosen run from being gathered
// again later.
RegisterExport PlanRegisterExport(ArchiveStore& store, const std::vector<RunId>& ids,
                                  const Moment& at, bool again) {
  RegisterExport x;
  // Files the archive could not record are not written at all.
  if (store.readOnly()) {
    x.readOnly = true;
    return x;
  }
  const registry::RegisterDate today = DateOfMoment(at);
  std::set<RunId> seen;
  // The sets the chosen runs hold weights of, with the span of their days.
  std::map<std::string, std::pair<long long, long long>> sets;
  for (RunId id : ids) {
    if (!seen.insert(id).second) continue;
    StoredRun run;
    const Status st = store.loadRun(id, run);
    if (!st.ok()) {
      // The status detail serves as the English reason and no label is passed, so the run is named
      // "Прогон <id>".
      x.refused.push_back(Refusal(id, {}, st.detail, "не прочитан из архива (" + st.detail + ")"));
      continue;
    }
    RunOfRegister r = RunOfRegisterOf(run);
    // A refused run is still added to runs, carrying its refusal text; refused only lists it.
    if (r.refusal) x.refused.push_back(std::move(*r.refusal));
    const registry::RunEntry& e = r.run.inputs.run;
    // Only weights up to both the run's weight count and its register entries are scanned. Each
    // non-empty set serial widens that set's span of days: a set met on days 100 and 104 gets
    // {100, 104}.
    for (int w = 1; w <= r.run.facts.weightCount && static_cast<std::size_t>(w) <= e.weights.size();
         ++w) {
      const std::string set = Trim(e.weights[w - 1].setSerial);
      if (set.empty()) continue;
      const long long day = registry::DayNumber(r.run.facts.date);
      auto [it, fresh] = sets.try_emplace(set, day, day);
      if (!fresh) it->second = {std::min(it->second.first, day), std::max(it->second.second, day)};
    }
    x.runs.push_back(std::move(r.run));
  }

  // A set goes whole: the other runs that hold weights of it, within the
  // register's deadline either side of the chosen ones (further apart they
  // cannot be one verification's record).
  std::string setsUnread;
  if (!sets.empty()) {
    long long from = LLONG_MAX, to = LLONG_MIN;
    std::map<std::string, std::pair<long long, long long>> windows;
    for (const auto& [serial, span] : sets) {
      // Each set's window runs kRegisterWorkingDays working days before its first day to as many
      // after its last; from and to are the hull of all windows, used for a single listing query.
      const registry::RegisterDate a = registry::AddWorkingDays(
          registry::RegisterDateOf(DayOf(span.first), 0), -registry::kRegisterWorkingDays);
      const registry::RegisterDate b = registry::AddWorkingDays(
          registry::RegisterDateOf(DayOf(span.second), 0), registry::kRegisterWorkingDays);
      windows[serial] = {registry::DayNumber(a), registry::DayNumber(b)};
      from = std::min(from, registry::DayNumber(a));
      to = std::max(to, registry::DayNumber(b));
    }
    RunFilter f;
    f.fromDay = DayOf(from);
    f.toDay = DayOf(to);
    std::vector<RunSummary> near;
    // Without the other runs a set could go in part: then no set goes.
    const Status st = store.listAll(f, near);
    // A failed listing records its detail in setsUnread for the composer.
    if (!st.ok()) setsUnread = st.detail;
    // The windows come only from the chosen runs: a set met only on a gathered run neither widens
    // the search nor starts one.
    for (const RunSummary& s : near) {
      // Only a run that verified weights can hold a set's.
      if (seen.count(s.id) || s.determineSko || s.weightCount <= 0 || s.outcome == Outcome::Open)
        continue;
      StoredRun run;
      if (const Status read = store.loadRun(s.id, run); !read.ok()) {
        // A run that cannot be read also marks the sets unread; when several fail, only the last
        // detail is kept.
        setsUnread = "прогон " + std::to_string(s.id) + ": " + read.detail;
        continue;
      }
      const std::optional<registry::RegisterInputs> in = StoredRegisterInputs(run);
      if (!in) continue;
      // A gathered run is placed by its start day at offset 0, while the chosen runs use their
      // facts' date.
      const long long day = registry::DayNumber(registry::RegisterDateOf(run.header.started, 0));
      const std::set<int> held = HeldByRegister(run);
      bool ofSet = false;
      // Position i+1 ties the run to a set when the set is one of the chosen runs', the run's day
      // lies in that set's window, and the register holds no number for that weight.
      for (std::size_t i = 0;
           i < in->run.weights.size() && static_cast<int>(i) < run.header.params.WeightCount; ++i) {
        const std::string set = Trim(in->run.weights[i].setSerial);
        auto w = windows.find(set);
        // Weights of it the register holds belong to a verification already
        // recorded there, not to this one.
        if (w != windows.end() && day >= w->second.first && day <= w->second.second &&
            !held.count(static_cast<int>(i + 1)))
          ofSet = true;
      }
      if (!ofSet) continue;
      seen.insert(s.id);
      // A gathered run is read like a chosen one but marked unselected; its refusal is not added
      // to refused, which lists chosen runs only.
      RunOfRegister r = RunOfRegisterOf(run);
      r.run.selected = false;
      x.gathered.push_back(s.id);
      x.runs.push_back(std::move(r.run));
    }
  }
  registry::ComposeOptions options;
  options.today = today;
  options.again = again;
  options.setsUnread = setsUnread;
  x.composed = registry::ComposeRecords(x.runs, options);
  return x;
}

void WriteRegisterExport(ArchiveStore& store, RegisterExport& x, const std::string& outPath,
                         const registry::ImportSchema& schema, const registry::FileWrite& write,
                         registry::Overwrite overwrite, const Moment& at) {
  // A read-only plan writes nothing and leaves result as it was.
  if (x.readOnly) return;
  x.result = registry::WriteExport(x.composed.records, outPath, schema, write, overwrite);
  // When some files were written before a failure, those files are still recorded on their runs.
  if (!x.result.ok() && x.result.files.empty()) return;

  // Each file written, on each run it holds records of.
  const int count = static_cast<int>(x.result.files.size());
  // Entries are grouped per run so that each run receives all its files in one append; files are
  // numbered from 1 out of the total written.
  std::map<RunId, std::vector<Entry>> annexes;
  for (int f = 0; f < count; ++f) {
    const registry::ExportFile& file = x.result.files[f];
    std::set<RunId> inFile;
    for (const auto& record : file.records)
      for (const registry::WeightRef& w : record) inFile.insert(w.runKey);
    for (RunId id : inFile)
      annexes[id].push_back(ExportedEntry(file, f + 1, count, schema.path(), id, at));
  }
  for (auto& [id, entries] : annexes) {
    const Status st = AppendToEndedRun(store, id, std::move(entries));
    // A failed append leaves the files on disk; the run is named by its label among the planned
    // runs, or "Прогон <id>" when none matches.
    if (!st.ok()) {
      std::string label;
      for (const registry::RunForExport& r : x.runs)
        if (r.key == id) label = Sentence(r.label);
      x.notRecorded.push_back(Refusal(id, label, "the export could not be recorded: " + st.detail,
                                      "выгрузка не записана в архив (" + st.detail + ")"));
    }
  }
}

RegisterExport ExportRunsToRegister(ArchiveStore& store, const std::vector<RunId>& ids,
                                    const std::string& outPath,
                                    const registry::ImportSchema& schema,
                                    const registry::FileWrite& write, const Moment& at, bool again,
                                    registry::Overwrite overwrite) {
  RegisterExport x = PlanRegisterExport(store, ids, at, again);
  WriteRegisterExport(store, x, outPath, schema, write, overwrite, at);
  return x;
}

Status ExportsInArchive(ArchiveStore& store, std::vector<ExportRecordOfRun>& out) {
  // The output is cleared first; an unreadable run returns its status at once and leaves out
  // partly filled.
  out.clear();
  std::vector<RunSummary> runs;
  Status st = store.listAll(RunFilter{}, runs);
  if (!st.ok()) return st;
  for (const RunSummary& s : runs) {
    // Only runs whose summary is flagged exported are loaded.
    if (!s.exported) continue;
    StoredRun run;
    st = store.loadRun(s.id, run);
    if (!st.ok()) return st;
    for (const Entry* e : ExportsOf(run)) out.push_back(ReadExported(run.id, *e));
  }
  // The sort is stable, so entries with the same time keep the list's run order and each run's
  // entry order.
  std::stable_sort(
      out.begin(), out.end(),
      [](const ExportRecordOfRun& a, const ExportRecordOfRun& b) { return a.at < b.at; });
  return Status::Ok();
}

std::vector<ExportedFile> ExportedFiles(const std::vector<ExportRecordOfRun>& exports) {
  std::vector<ExportedFile> out;
  // Walking from the newest, the per-run entries of one file share path, bytes and time and
  // collapse into one, while the same bytes written at another time stay a separate file. The
  // record count is that of the newest entry.
  for (auto it = exports.rbegin(); it != exports.rend(); ++it) {
    if (std::any_of(out.begin(), out.end(), [&](const ExportedFile& f) {
          return f.sha256 == it->sha256 && f.file == it->file && f.atIso == it->atIso;
        }))
      continue;
    out.push_back({it->file, it->sha256, it->atIso, it->records.size()});
  }
  return out;
}

AnswerStored StoreRegisterAnswer(ArchiveStore& store, std::string_view answerBytes,
                                 const std::string& exportSha256, const Moment& at,
                                 const std::string& exportFile) {
  AnswerStored s;
  // Every refusal below returns before anything is appended, with ok left false.
  const registry::AnswerReading reading = registry::ReadAnswer(answerBytes);
  if (!reading.ok) {
    s.en = "not the register's processing file: " + reading.error;
    s.ru = "Это не протокол обработки реестра: " + reading.errorRu;
    return s;
  }
  std::vector<ExportRecordOfRun> exports;
  const Status st = ExportsInArchive(store, exports);
  if (!st.ok()) {
    s.en = "the archive's exports cannot be read: " + st.detail;
    s.ru = "Выгрузки архива не прочитаны: " + st.detail;
    return s;
  }
  // The export: the file named, else the latest.
  std::string sha = exportSha256;
  // With no hash given, the latest export's hash is used; a given exportFile still narrows the
  // match.
  if (sha.empty() && !exports.empty()) sha = exports.back().sha256;
  std::vector<const ExportRecordOfRun*> ofFile;
  for (const ExportRecordOfRun& e : exports)
    if (e.sha256 == sha && !sha.empty() && (exportFile.empty() || e.file == exportFile))
      ofFile.push_back(&e);
  // Which message is chosen depends only on whether a hash was given.
  if (ofFile.empty()) {
    s.en = exportSha256.empty() ? "the archive records no export"
                                : "the archive records no export of that file";
    s.ru = exportSha256.empty() ? "В архиве нет ни одной выгрузки"
                                : "В архиве нет выгрузки этого файла";
    return s;
  }
  // Of the matching entries, the last in time order is taken; the answer is paired with its record
  // order.
  const ExportRecordOfRun& exported = *ofFile.back();
  s.exportFile = exported.file;
  if (!exported.readable) {
    s.en = "the record order kept with the export of " + exported.file + " does not read";
    s.ru = "Порядок записей выгрузки " + exported.file + " в архиве не читается";
    return s;
  }
  const registry::AnswerPairing pairing = registry::PairAnswer(exported.records, reading.answer);
  if (!pairing.ok) {
    s.en = registry::PairingRefusal(pairing, false) + " (export " + exported.file + ")";
    s.ru = "Ответ не принят: " + registry::PairingRefusal(pairing, true) + " (выгрузка " +
           exported.file + ")";
    return s;
  }
  // What the export's records said, against what the answer says of them.
  if (exported.factsKept) {
    const std::vector<registry::AnswerContradiction> wrong =
        registry::AnswerContradictions(exported.facts, reading.answer);
    if (!wrong.empty()) {
      s.en = "the answer contradicts the export " + exported.file + ", nothing stored: ";
      s.ru =
          "Ответ не принят, ничего не сохранено: он расходится с выгрузкой " + exported.file + ": ";
      for (std::size_t i = 0; i < wrong.size(); ++i) {
        s.en += (i ? "; " : "") + wrong[i].en;
        s.ru += (i ? "; " : "") + wrong[i].ru;
      }
      return s;
    }
  }
  // records and succeeded count each answered record once, however many runs the record spans.
  s.records = pairing.pairs.size();
  std::map<RunId, std::vector<registry::PairedRecord>> byRun;
  // A record spanning several runs is copied to each, keeping only that run's weights, so each
  // run's entry names only its own positions.
  for (const registry::PairedRecord& p : pairing.pairs) {
    if (p.answer.success) ++s.succeeded;
    std::set<RunId> runs;
    for (const registry::WeightRef& w : p.weights) runs.insert(w.runKey);
    for (RunId id : runs) {
      registry::PairedRecord mine = p;
      std::erase_if(mine.weights, [id](const registry::WeightRef& w) { return w.runKey != id; });
      byRun[id].push_back(std::move(mine));
    }
  }
  // The hash is of the raw answer bytes and goes on every run's entry.
  const std::string answerSha = Sha256Hex(answerBytes);
  std::vector<std::string> failedEn, failedRu, labels;
  for (const auto& [id, pairs] : byRun) {
    // The runs by the names the list shows them under.
    StoredRun run;
    // The run is loaded only for its label; a failed load falls back to "прогон <id>".
    const std::string label =
        store.loadRun(id, run).ok() ? RunLabel(run.summary) : "прогон " + std::to_string(id);
    // Each run gets one entry, and a failure on one run does not undo the runs already appended.
    const Status a = AppendToEndedRun(
        store, id, {RegisterAnswerEntry(pairs, exported, answerSha, reading.answer, at)});
    if (a.ok()) {
      s.runs.push_back(id);
      labels.push_back(label);
    } else {
      failedEn.push_back("run " + std::to_string(id) + ": " + a.detail);
      failedRu.push_back(label + ": " + a.detail);
    }
  }
  // ok is true only when every run took the entry, although the message still reports the runs
  // that did.
  s.ok = failedEn.empty();
  s.en = std::to_string(s.records) + " records answered (" + std::to_string(s.succeeded) +
         " with a certificate number), recorded on " + std::to_string(s.runs.size()) + " run(s)";
  s.ru = "Ответ реестра на выгрузку " + exported.file + ": записей " + std::to_string(s.records) +
         ", с номером свидетельства " + std::to_string(s.succeeded) + "; записан в поверках: ";
  for (std::size_t i = 0; i < labels.size(); ++i) s.ru += (i ? ", " : "") + labels[i];
  if (labels.empty()) s.ru += "ни в одной";
  for (std::size_t i = 0; i < failedEn.size(); ++i) {
    s.en += "; not recorded on " + failedEn[i];
    s.ru += "; не записан: " + failedRu[i];
  }
  return s;
}

}  // namespace librato::archive
