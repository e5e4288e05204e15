#include "archive/protocol/stored_protocol.h"

#include <filesystem>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/register/stored_register.h"
#include "protocol/closing_lines.h"
#include "results/results_calc.h"

namespace librato::archive {

ProtocolInputs ProtocolInputsOf(const StoredRun& run, const StoredTable& table,
                                const std::string& templatePath) {
  ProtocolInputs in;
  in.params = run.header.params;
  in.results = &table.table;
  in.bCount = table.bCount;
  in.balanceModel = run.balance.model;
  in.balanceSerial = run.balance.serial;
  // What a text family's balance said of itself: kept with its latest
  // balance entry.
  BalanceSaid said;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::Balance) said = BalanceSaidOf(e.inputs);
  in.decimals = table.decimals >= 0 ? table.decimals : run.balance.decimals;
  // A saved protocol was built from the texts the controls held then (they
  // may have been corrected after the run) and the balance the window
  // named: the latest saved protocol is the one given back.
  for (const Entry& e : run.entries) {
    if (e.kind != EntryKind::ProtocolSaved) continue;
    if (std::optional<SavedProtocolInputs> saved = SavedProtocolOf(e.inputs)) {
      in.params = saved->params;
      in.balanceModel = saved->balanceModel;
      in.balanceSerial = saved->balanceSerial;
      said = saved->balanceSaid;
      in.decimals = saved->decimals;
    }
  }
  in.balanceFamily = said.family;
  in.balanceSerialText = said.serial;
  in.balanceCapacity = said.capacity;
  in.balanceSko = RunBalanceSko(table.table, CalcOptionsOf(in.params), table.bCount);
  in.reportPlaceMax = run.spans.placeMax;
  in.reportPlaceMin = run.spans.placeMin;
  in.reportRemoveMax = run.spans.removeMax;
  in.reportRemoveMin = run.spans.removeMin;
  in.today = ProtocolDayOf(run);
  // The evaluation it printed, or the run's latest: computed from what the
  // archive keeps of it (verify says whether that matches what was stored).
  if (const Entry* e = ProtocolEvaluationOf(run))
    in.evaluation = RecomputeEvaluation(run, *e).result;
  in.templatePath = templatePath;
  in.closingLines = ClosingLinesOf(run, table);
  return in;
}

StoredTemplate TemplateForStoredRun(const StoredRun& run, const std::string& current) {
  StoredTemplate t;
  for (const Entry& e : run.entries) {
    if (e.kind != EntryKind::ProtocolSaved) continue;
    std::optional<SavedProtocolInputs> saved = SavedProtocolOf(e.inputs);
    if (!saved || saved->templateSha256.empty()) continue;
    t.recordedPath = saved->templatePath;
    t.recordedSha256 = saved->templateSha256;
  }
  std::string hex, error;
  if (!t.recordedSha256.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(t.recordedPath, ec) ||
        !Sha256OfFile(t.recordedPath, hex, error)) {
      t.kind = StoredTemplate::Kind::Missing;
    } else if (hex != t.recordedSha256) {
      t.kind = StoredTemplate::Kind::Changed;
      t.recordedFileSha256 = hex;
    } else {
      t.kind = StoredTemplate::Kind::Recorded;
      t.path = t.recordedPath;
      t.sha256 = hex;
      return t;
    }
  }
  t.path = current;
  if (Sha256OfFile(current, hex, error)) t.sha256 = hex;
  return t;
}

int PlannedReadings(const Plan& plan) {
  int n = 0;
  for (ProcedureStep s : plan)
    if (s == ProcedureStep::WaitForA || s == ProcedureStep::WaitForB) ++n;
  return n;
}

std::vector<std::string> ClosingLinesOf(const StoredRun& run, const StoredTable& table) {
  std::vector<std::string> lines;
  RunEnd end = RunEnd::Open;
  switch (run.summary.outcome) {
    case Outcome::Finished:
      end = RunEnd::Finished;
      break;
    case Outcome::Stopped:
      end = RunEnd::Stopped;
      break;
    case Outcome::TimedOut:
      end = RunEnd::TimedOut;
      break;
    case Outcome::LinkLost:
      end = RunEnd::LinkLost;
      break;
    case Outcome::Interrupted:
      end = RunEnd::Interrupted;
      break;
    case Outcome::Open:
      break;
  }
  if (end != RunEnd::Finished)
    lines.push_back(UnfinishedLine(end, table.readingCount, PlannedReadings(run.header.plan)));
  if (run.header.simulated) lines.push_back(SimulatedLine());
  // The register's numbers, once its answer is kept with the run.
  std::vector<RegisterCertificate> certs;
  for (const WeightCertificate& c : CertificatesOf(run)) {
    const auto i = static_cast<std::size_t>(c.position - 1);
    const bool numbered = run.header.params.NumbersEntered && i < run.header.weightNumbers.size() &&
                          !run.header.weightNumbers[i].empty();
    certs.push_back({"гиря " + std::to_string(c.position) +
                         (numbered ? " (№ " + run.header.weightNumbers[i] + ")" : std::string()),
                     c.certNum});
  }
  if (std::string line = RegisterCertificatesLine(certs); !line.empty())
    lines.push_back(std::move(line));
  // The entry the protocol rests on: the one before the latest save (the
  // header's hash, as entry 0, when nothing came before it), else the head
  // before any calibration certificate, which leaves the protocol as it was.
  std::optional<std::size_t> save;
  for (std::size_t i = 0; i < run.entries.size(); ++i)
    if (run.entries[i].kind == EntryKind::ProtocolSaved) save = i;
  std::size_t rests = run.entries.size();
  while (rests > 0 && run.entries[rests - 1].kind == EntryKind::Certificate) --rests;
  ArchiveAnchor a;
  a.run = run.id;
  // A run read from the laboratory's server (it names the role that sent
  // it) is named by its identity too: a restore renumbers the server's runs.
  if (!run.summary.writer.empty()) a.uuid = run.summary.uuid;
  a.entry = run.headSeq;
  Hash hash = run.headHash;
  if (save) {
    a.entry = *save ? run.entries[*save - 1].seq : 0;
    hash = *save ? run.entries[*save - 1].hash : run.headerHash;
  } else if (rests < run.entries.size()) {
    a.entry = rests ? run.entries[rests - 1].seq : 0;
    hash = rests ? run.entries[rests - 1].hash : run.headerHash;
  }
  a.hashPrefix = HexOf(hash).substr(0, 16);
  lines.push_back(ArchiveLine(a));
  return lines;
}

DateTime ProtocolDayOf(const StoredRun& run) {
  DateTime day = run.header.started;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::End) day = e.at;
  for (const Entry& e : run.entries)
    if (e.kind == EntryKind::ProtocolSaved) day = e.at;
  return day;
}

}  // namespace librato::archive
