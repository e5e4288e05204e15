/*
 * Builds and reads the annex entries a run carries for the register: its register data, each
 * export file it appears in, and each answer from the register. Every entry keeps its content as
 * name/value pairs in inputs. The builders start from Annex, and the readers pick entries by kind
 * in stored order, with the last counting as latest. Answer fields are named "weight.<n>.<field>";
 * RegisterAnswerEntry writes them and WeightField parses them back inside CertificatesOf.
 */
#include "archive/register/stored_register.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "archive/archive_time.h"

namespace librato::archive {

namespace {

// The pointers point into run.entries and stay valid only while the run is unchanged.
std::vector<const Entry*> OfKind(const StoredRun& run, EntryKind kind) {
  std::vector<const Entry*> out;
  for (const Entry& e : run.entries)
    if (e.kind == kind) out.push_back(&e);
  return out;
}

// The first pair with the name wins; an absent name and an empty value both give an empty string.
std::string Find(const std::vector<std::pair<std::string, std::string>>& pairs,
                 const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return {};
}

// Sets only the kind and the time, local and ISO; callers fill in the content.
Entry Annex(EntryKind kind, const Moment& at) {
  Entry e;
  e.kind = kind;
  e.at = at.local;
  e.atIso = IsoOf(at);
  return e;
}

// "weight.<n>.<field>": n and field; none for any other name.
std::optional<std::pair<int, std::string>> WeightField(const std::string& name) {
  static const std::string prefix = "weight.";
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  // The dot is searched for after the prefix, so "weight.3.cert" gives 3 and "cert", and
  // "weight.3.a.b" gives 3 and "a.b"; "weight.3" has no field and gives none.
  const std::size_t dot = name.find('.', prefix.size());
  if (dot == std::string::npos) return std::nullopt;
  int n = 0;
  const char* b = name.data() + prefix.size();
  const char* e = name.data() + dot;
  auto [p, ec] = std::from_chars(b, e, n);
  // The digits must fill the whole span and be at least 1, so "weight.x.cert", "weight.3a.cert"
  // and "weight.0.cert" give none.
  if (ec != std::errc() || p != e || n < 1) return std::nullopt;
  return std::make_pair(n, name.substr(dot + 1));
}

}  // namespace

Entry RegisterDataEntry(const registry::RegisterInputs& inputs, const Moment& at) {
  Entry e = Annex(EntryKind::RegisterData, at);
  e.inputs = registry::PairsOf(inputs);
  return e;
}

const Entry* LatestRegisterData(const StoredRun& run) {
  const auto all = OfKind(run, EntryKind::RegisterData);
  return all.empty() ? nullptr : all.back();
}

std::optional<registry::RegisterInputs> StoredRegisterInputs(const StoredRun& run) {
  const Entry* e = LatestRegisterData(run);
  if (!e) return std::nullopt;
  return registry::RegisterInputsOf(e->inputs);
}

Entry ExportedEntry(const registry::ExportFile& file, int fileIndex, int fileCount,
                    const std::string& schemaPath, RunId run, const Moment& at) {
  Entry e = Annex(EntryKind::Exported, at);
  e.path = file.path;
  e.sha256 = file.sha256;
  // The whole file's record order is kept, other runs' weights included, so an answer to the file
  // can later be paired from any one run's entry; this run's own positions follow separately,
  // sorted and listed once each.
  e.inputs = {{"file", file.path},
              {"sha256", file.sha256},
              {"file_index", std::to_string(fileIndex)},
              {"file_count", std::to_string(fileCount)},
              {"records", registry::RecordOrderText(file.records)},
              {"record_count", std::to_string(file.records.size())},
              {"schema", schemaPath},
              {"record_facts", registry::RecordFactsText(file.facts)}};
  std::set<int> mine;
  for (const auto& record : file.records)
    for (const registry::WeightRef& w : record)
      if (w.runKey == run) mine.insert(w.position);
  e.inputs.emplace_back(kExportedPositionsName, PositionsText({mine.begin(), mine.end()}));
  return e;
}

std::vector<const Entry*> ExportsOf(const StoredRun& run) {
  return OfKind(run, EntryKind::Exported);
}

ExportRecordOfRun ReadExported(RunId run, const Entry& annex) {
  ExportRecordOfRun r;
  r.run = run;
  r.seq = annex.seq;
  r.at = annex.at;
  r.atIso = annex.atIso;
  // The entry's own path and hash come first; the named inputs serve when those are empty.
  r.file = annex.path.empty() ? Find(annex.inputs, "file") : annex.path;
  r.sha256 = annex.sha256.empty() ? Find(annex.inputs, "sha256") : annex.sha256;
  if (auto order = registry::RecordOrderOf(Find(annex.inputs, "records"))) {
    r.records = std::move(*order);
    r.readable = true;
  }
  // Facts are kept only when their count equals that of the records, so a facts list that does not
  // line up is dropped; of several fitting lists, the last stays.
  for (const auto& [n, v] : annex.inputs)
    if (n == "record_facts")
      if (auto facts = registry::RecordFactsOf(v); facts && facts->size() == r.records.size()) {
        r.facts = std::move(*facts);
        r.factsKept = true;
      }
  return r;
}

Entry RegisterAnswerEntry(const std::vector<registry::PairedRecord>& runPairs,
                          const ExportRecordOfRun& exported, const std::string& answerSha256,
                          const registry::ProcessingAnswer& answer, const Moment& at) {
  Entry e = Annex(EntryKind::RegisterAnswer, at);
  e.sha256 = answerSha256;
  e.inputs = {{"answer.sha256", answerSha256},
              {"export.sha256", exported.sha256},
              {"export.file", exported.file},
              {"answer.start", answer.startProcessing},
              {"answer.finish", answer.finishProcessing}};
  // A set's record covers several weights of the run: each gets the number.
  std::map<int, const registry::AnswerRecord*> byWeight;
  for (const registry::PairedRecord& p : runPairs)
    for (const registry::WeightRef& w : p.weights) byWeight[w.position] = &p.answer;
  for (const auto& [n, a] : byWeight) {
    const std::string w = "weight." + std::to_string(n) + ".";
    e.inputs.emplace_back(w + "global_id", a->globalId);
    e.inputs.emplace_back(w + "cert", a->certNum);
    // A failed answer always leaves a non-empty error, "-" when the register gave none, so readers
    // that take an empty error as success do not count that weight as held.
    if (!a->success) e.inputs.emplace_back(w + "error", a->error.empty() ? "-" : a->error);
  }
  return e;
}

std::vector<const Entry*> AnswersOf(const StoredRun& run) {
  return OfKind(run, EntryKind::RegisterAnswer);
}

std::vector<int> ExportedPositions(const StoredRun& run) {
  // Positions come from the kept record order, not from the separate positions field; an
  // unreadable order adds nothing.
  std::set<int> all;
  for (const Entry* e : ExportsOf(run)) {
    const ExportRecordOfRun x = ReadExported(run.id, *e);
    for (const auto& record : x.records)
      for (const registry::WeightRef& w : record)
        if (w.runKey == run.id) all.insert(w.position);
  }
  return {all.begin(), all.end()};
}

std::vector<WeightCertificate> CertificatesOf(const StoredRun& run) {
  std::map<int, WeightCertificate> byWeight;
  for (const Entry* e : AnswersOf(run)) {  // oldest first: a later answer replaces
    std::map<int, WeightCertificate> answered;
    for (const auto& [name, value] : e->inputs) {
      const auto f = WeightField(name);
      if (!f) continue;
      WeightCertificate& c = answered[f->first];
      c.position = f->first;
      if (f->second == "cert")
        c.certNum = value;
      else if (f->second == "global_id")
        c.globalId = value;
      else if (f->second == "error")
        c.error = value;
    }
    // A later answer replaces a weight's certificate whole, so a failed answer clears an earlier
    // number; weights it does not name keep theirs.
    for (auto& [n, c] : answered) byWeight[n] = std::move(c);
  }
  std::vector<WeightCertificate> out;
  for (auto& [n, c] : byWeight) out.push_back(std::move(c));
  return out;
}

}  // namespace librato::archive
