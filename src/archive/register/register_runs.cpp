#include "archive/register/register_runs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "archive/archive_chain.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"
#include "evaluation/evaluation_inputs.h"

namespace librato::archive {

namespace {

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
    std::string note;
    for (const evaluation::Problem& p : r.problems) note += (note.empty() ? "" : "; ") + p.ru;
    for (const evaluation::Problem& p : w.problems) note += (note.empty() ? "" : "; ") + p.ru;
    o.note = note;
  }
  return out;
}

RunRefusal Refusal(RunId id, const std::string& en, const std::string& ru) {
  return RunRefusal{id, "run " + std::to_string(id) + ": " + en,
                    "Прогон " + std::to_string(id) + ": " + ru};
}

}  // namespace

RunOfRegister RunOfRegisterOf(const StoredRun& run) {
  RunOfRegister r;
  r.run.key = run.id;
  if (run.summary.outcome == Outcome::Open) {
    r.refusal = Refusal(run.id, "it has no end (going on, or cut short and not yet marked)",
                        "не завершён (идёт или прерван и ещё не отмечен)");
    return r;
  }
  const std::optional<registry::RegisterInputs> inputs = StoredRegisterInputs(run);
  if (!inputs) {
    r.refusal = Refusal(run.id, "no register data were entered for it",
                        "для него не введены данные для реестра");
    return r;
  }
  r.run.inputs = *inputs;
  r.run.facts =
      registry::RunFactsOf(run.header.params, run.header.weightNumbers, run.header.started);
  if (const Entry* e = LatestEvaluation(run)) {
    const RecomputedEvaluation again = RecomputeEvaluation(run, *e);
    if (!again.ok()) {
      r.refusal = Refusal(
          run.id,
          "its evaluation (entry " + std::to_string(e->seq) +
              ") does not compute again to what was stored: " + again.problems.front(),
          "его оценка (запись " + std::to_string(e->seq) + ") не совпадает с пересчётом по архиву");
      return r;
    }
    r.run.facts.outcomes = OutcomesOf(again.result);
  }
  // Without an evaluation every weight is left out for want of a verdict.
  return r;
}

RegisterExport ExportRunsToRegister(ArchiveStore& store, const std::vector<RunId>& ids,
                                    const std::string& outPath,
                                    const registry::ImportSchema& schema,
                                    const registry::FileWrite& write, const Moment& at) {
  RegisterExport x;
  // Files the archive could not record are not written at all.
  if (store.readOnly()) {
    x.readOnly = true;
    return x;
  }
  std::vector<registry::RunForExport> runs;
  std::set<RunId> seen;
  for (RunId id : ids) {
    if (!seen.insert(id).second) continue;
    StoredRun run;
    const Status st = store.loadRun(id, run);
    if (!st.ok()) {
      x.refused.push_back(Refusal(id, st.detail, "не прочитан из архива (" + st.detail + ")"));
      continue;
    }
    RunOfRegister r = RunOfRegisterOf(run);
    if (r.refusal)
      x.refused.push_back(std::move(*r.refusal));
    else
      runs.push_back(std::move(r.run));
  }
  x.composed = registry::ComposeRecords(runs);
  x.result = registry::WriteExport(x.composed.records, outPath, schema, write);
  if (!x.result.ok() && x.result.files.empty()) return x;

  // Each file written, on each run it holds records of.
  const int count = static_cast<int>(x.result.files.size());
  std::map<RunId, std::vector<Entry>> annexes;
  for (int f = 0; f < count; ++f) {
    const registry::ExportFile& file = x.result.files[f];
    std::set<RunId> inFile;
    for (const auto& record : file.records)
      for (const registry::WeightRef& w : record) inFile.insert(w.runKey);
    for (RunId id : inFile)
      annexes[id].push_back(ExportedEntry(file, f + 1, count, schema.path(), at));
  }
  for (auto& [id, entries] : annexes) {
    const Status st = AppendToEndedRun(store, id, std::move(entries));
    if (!st.ok())
      x.notRecorded.push_back(Refusal(id, "the export could not be recorded: " + st.detail,
                                      "выгрузка не записана в архив (" + st.detail + ")"));
  }
  return x;
}

Status ExportsInArchive(ArchiveStore& store, std::vector<ExportRecordOfRun>& out) {
  out.clear();
  std::vector<RunSummary> runs;
  Status st = store.listAll(RunFilter{}, runs);
  if (!st.ok()) return st;
  for (const RunSummary& s : runs) {
    if (!s.exported) continue;
    StoredRun run;
    st = store.loadRun(s.id, run);
    if (!st.ok()) return st;
    for (const Entry* e : ExportsOf(run)) out.push_back(ReadExported(run.id, *e));
  }
  std::stable_sort(
      out.begin(), out.end(),
      [](const ExportRecordOfRun& a, const ExportRecordOfRun& b) { return a.at < b.at; });
  return Status::Ok();
}

AnswerStored StoreRegisterAnswer(ArchiveStore& store, std::string_view answerBytes,
                                 const std::string& exportSha256, const Moment& at) {
  AnswerStored s;
  const registry::AnswerReading reading = registry::ReadAnswer(answerBytes);
  if (!reading.ok) {
    s.en = "not the register's processing file: " + reading.error;
    s.ru = "это не файл протокола обработки реестра: " + reading.error;
    return s;
  }
  std::vector<ExportRecordOfRun> exports;
  const Status st = ExportsInArchive(store, exports);
  if (!st.ok()) {
    s.en = "the archive's exports cannot be read: " + st.detail;
    s.ru = "выгрузки архива не прочитаны: " + st.detail;
    return s;
  }
  // The export: the file named, else the latest.
  std::string sha = exportSha256;
  if (sha.empty() && !exports.empty()) sha = exports.back().sha256;
  std::vector<const ExportRecordOfRun*> ofFile;
  for (const ExportRecordOfRun& e : exports)
    if (e.sha256 == sha && !sha.empty()) ofFile.push_back(&e);
  if (ofFile.empty()) {
    s.en = exportSha256.empty() ? "the archive records no export"
                                : "the archive records no export of that file";
    s.ru = exportSha256.empty() ? "в архиве нет ни одной выгрузки"
                                : "в архиве нет выгрузки этого файла";
    return s;
  }
  const ExportRecordOfRun& exported = *ofFile.back();
  s.exportFile = exported.file;
  if (!exported.readable) {
    s.en = "the record order kept with the export of " + exported.file + " does not read";
    s.ru = "порядок записей выгрузки " + exported.file + " в архиве не читается";
    return s;
  }
  const registry::AnswerPairing pairing = registry::PairAnswer(exported.records, reading.answer);
  if (!pairing.ok) {
    s.en = registry::PairingRefusal(pairing, false) + " (export " + exported.file + ")";
    s.ru = registry::PairingRefusal(pairing, true) + " (выгрузка " + exported.file + ")";
    return s;
  }
  s.records = pairing.pairs.size();
  std::map<RunId, std::vector<registry::PairedRecord>> byRun;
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
  const std::string answerSha = Sha256Hex(answerBytes);
  std::vector<std::string> failedEn, failedRu;
  for (const auto& [id, pairs] : byRun) {
    const Status a = AppendToEndedRun(
        store, id, {RegisterAnswerEntry(pairs, exported, answerSha, reading.answer, at)});
    if (a.ok()) {
      s.runs.push_back(id);
    } else {
      failedEn.push_back("run " + std::to_string(id) + ": " + a.detail);
      failedRu.push_back("прогон " + std::to_string(id) + ": " + a.detail);
    }
  }
  s.ok = failedEn.empty();
  s.en = std::to_string(s.records) + " records answered (" + std::to_string(s.succeeded) +
         " with a certificate number), recorded on " + std::to_string(s.runs.size()) + " run(s)";
  s.ru = "Ответ реестра: записей " + std::to_string(s.records) + ", с номером свидетельства " +
         std::to_string(s.succeeded) + "; записан в прогонах: " + std::to_string(s.runs.size());
  for (std::size_t i = 0; i < failedEn.size(); ++i) {
    s.en += "; not recorded on " + failedEn[i];
    s.ru += "; не записан: " + failedRu[i];
  }
  return s;
}

}  // namespace librato::archive
