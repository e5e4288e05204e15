/*
 * Issues a run's calibration certificate in two passes over the run. A first Prepare on the run as
 * loaded gathers every refusal, and a build with the draft number checks the template before any
 * number is taken; a draft stops there and writes its file. Otherwise the series is formed from
 * the prefix and the issue year, and a server, if given, is asked before the archive's batch
 * opens. Inside the batch the series is read again, the run is reloaded and prepared again, the
 * document is written to a ".part" file and the certificate entry is appended after the run's
 * head. The file is moved to its asked path only after the batch ends.
 */
#include "archive/certificate/certificate_issue.h"

#include <filesystem>

#include "archive/archive_chain.h"
#include "archive/certificate/certificate_content.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/replica_notes.h"
#include "protocol/durable_file.h"
#include "protocol/protocol_builder.h"

namespace librato::archive {

namespace {

namespace fs = std::filesystem;

CertificateProblem Problem(std::string en, std::string ru) {
  return {std::move(en), std::move(ru)};
}

std::string RunName(RunId id) { return "run " + std::to_string(id); }

// The highest sequence the archive's certificates hold in a series, and
// whether one of them carries `number`.
struct SeriesState {
  // Stays 0 when the series has no readable certificate, so archive numbering then starts the
  // series at sequence 1.
  std::int64_t highest = 0;
  bool holds = false;
};
// Reads the certificate annexes of the whole archive, not just one run. An annex with problems
// still counts for `holds` but not for `highest`, since its number's parts may not read. The call
// before the batch passes an empty number, and only its `highest` is used.
Status SeriesOf(ArchiveStore& store, const std::string& series, const std::string& number,
                SeriesState& out) {
  out = SeriesState{};
  std::vector<RunAnnex> all;
  const Status st = store.listAnnexes(EntryKind::Certificate, all);
  if (!st.ok()) return st;
  for (const RunAnnex& a : all) {
    const StoredCertificate c = ReadCertificate(a.run, a.entry);
    if (c.numberText == number) out.holds = true;
    // Certificates of the series with sequences 3 and 7 give highest 7, so the archive's next
    // number would end in "-0008".
    if (c.problems.empty() && c.number.series() == series)
      out.highest = std::max(out.highest, c.number.sequence);
  }
  return Status::Ok();
}

// Whether the run may get this certificate (its first, or an amendment of
// one of its own not yet replaced): the refusals, and the date of the one
// it replaces.
std::vector<CertificateProblem> ChainRefusals(const StoredRun& run, const CertificateRequest& r,
                                              std::string* amendsDate) {
  // With no `amends` any certificate of the run refuses; with one, the named certificate must be
  // the run's own, not already replaced, and a reason must be given. All found refusals are
  // returned together, except where the named certificate is missing.
  std::vector<CertificateProblem> out;
  const std::vector<StoredCertificate> certs = CalibrationCertificatesOf(run);
  if (r.amends.empty()) {
    if (!certs.empty())
      out.push_back(
          Problem(RunName(run.id) + " has its certificate " + certs.back().numberText +
                      " already; an amended certificate replaces it (--amends " +
                      certs.back().numberText + " --reason TEXT)",
                  "у поверки уже есть сертификат № " + certs.back().numberText +
                      "; исправленный сертификат выдаётся взамен него, с причиной замены"));
    return out;
  }
  const StoredCertificate* replaced = nullptr;
  // If two of the run's certificates carry the same number, the last one wins.
  for (const StoredCertificate& c : certs)
    if (c.numberText == r.amends) replaced = &c;
  if (!replaced) {
    out.push_back(Problem(RunName(run.id) + " has no certificate " + r.amends,
                          "у поверки нет сертификата № " + r.amends));
    return out;
  }
  // Any certificate that already amends the named one means it was replaced; the refusal points at
  // the run's latest certificate as the one an amendment may replace.
  for (const StoredCertificate& c : certs)
    if (c.amends == r.amends)
      out.push_back(Problem("certificate " + r.amends + " was replaced by " + c.numberText +
                                " already; an amendment replaces " + certs.back().numberText,
                            "сертификат № " + r.amends + " уже заменён сертификатом № " +
                                c.numberText + "; заменить можно сертификат № " +
                                certs.back().numberText));
  // npos here means the reason is empty or holds only spaces, tabs or line breaks.
  if (r.amendmentReason.find_first_not_of(" \t\r\n") == std::string::npos)
    out.push_back(Problem("an amended certificate says why it replaces " + r.amends + " (--reason)",
                          "не указана причина замены сертификата № " + r.amends));
  // The date is passed back even when refusals were found above; Prepare keeps it either way.
  if (amendsDate) *amendsDate = replaced->issueDate;
  return out;
}

// Ends the batch on every path; the batch holds only what was appended.
struct Batch {
  // The destructor ends a batch left open by an early return and ignores that status. end() clears
  // `open` first, so a batch ended on purpose is not ended a second time.
  ArchiveStore& store;
  bool open = false;
  Status end() {
    open = false;
    return store.endBatch();
  }
  ~Batch() {
    if (open) store.endBatch();
  }
};

IssuedCertificate Refused(std::vector<CertificateProblem> why) {
  IssuedCertificate out;
  out.refusals = std::move(why);
  return out;
}

IssuedCertificate Refused(std::string en, std::string ru) {
  return Refused({Problem(std::move(en), std::move(ru))});
}

}  // namespace

// Stops at the first of: an open run, an outcome other than Finished, no evaluation entry. Only
// then is the latest evaluation recomputed. The English text names just the first problem of the
// recomputation.
std::vector<CertificateProblem> RunRefusals(const StoredRun& run) {
  std::vector<CertificateProblem> out;
  if (run.summary.outcome == Outcome::Open) {
    out.push_back(Problem(RunName(run.id) + " has no end: only a finished run gets a certificate",
                          "поверка не закончена: сертификат выдаётся только по законченной"));
    return out;
  }
  if (run.summary.outcome != Outcome::Finished) {
    out.push_back(Problem(RunName(run.id) + " did not finish (" + OutcomeWord(run.summary.outcome) +
                              "): only a finished run gets a certificate",
                          "поверка не завершена: сертификат выдаётся только по завершённой"));
    return out;
  }
  const Entry* e = LatestEvaluation(run);
  if (!e) {
    out.push_back(Problem(RunName(run.id) + " has no evaluation (U and k of its weights)",
                          "у поверки нет оценки результатов (U и k гирь): сначала «Оценка…»"));
    return out;
  }
  const RecomputedEvaluation r = RecomputeEvaluation(run, *e);
  if (!r.ok())
    out.push_back(
        Problem("the evaluation of " + RunName(run.id) + " (entry " + std::to_string(e->seq) +
                    ") is not what its inputs give: " + r.problems.front(),
                "оценка результатов, записанная в архиве, не совпадает с пересчётом по её данным "
                "(расхождения называет librato-archive verify)"));
  return out;
}

namespace {

// What a certificate of the run as it stands says, or why there is none.
struct Prepared {
  CertificateContent content;
  std::int64_t evaluationEntry = 0;
  std::string amendsDate;
  std::vector<CertificateProblem> refusals;
};
// Returns at once on run refusals, because the dereference below needs the evaluation RunRefusals
// found. After that the prefix, chain and content problems are all collected, so one refusal lists
// them together. The number is not set here.
Prepared Prepare(const StoredRun& run, const CertificateOrder& o) {
  Prepared p;
  p.refusals = RunRefusals(run);
  if (!p.refusals.empty()) return p;
  // Non-null here: RunRefusals returns no refusal only after LatestEvaluation gave an entry.
  const Entry& evaluation = *LatestEvaluation(run);
  p.evaluationEntry = evaluation.seq;
  const CertificateRequest& req = o.request;
  if (const std::string why = PrefixProblem(req.numberPrefix); !why.empty())
    p.refusals.push_back(Problem("the number prefix cannot be used (number_prefix)", why));
  for (CertificateProblem& x : ChainRefusals(run, req, &p.amendsDate)) p.refusals.push_back(x);
  CertificateFacts facts = CertificateFactsOf(run, ReadStoredEvaluation(evaluation),
                                              RecomputeEvaluation(run, evaluation).result, req);
  for (CertificateProblem& x : facts.problems) p.refusals.push_back(x);
  p.content = std::move(facts.content);
  p.content.templatePath = o.templatePath;
  p.content.issueDate = ShortDateText(o.at.local);
  p.content.amends = req.amends;
  p.content.amendsDate = p.amendsDate;
  p.content.amendmentReason = req.amendmentReason;
  return p;
}

}  // namespace

IssuedCertificate IssueCertificate(ArchiveStore& store, const CertificateOrder& o) {
  // Only a numbered certificate needs the server; a draft is still built when it cannot be
  // reached.
  if (!o.draft && !o.numbering.unreachable.empty())
    return Refused("the laboratory's server cannot be reached (" + o.numbering.unreachable +
                       "): no certificate number can be issued now",
                   "сервер лаборатории недоступен (" + o.numbering.unreachable +
                       "): номер сертификата сейчас выдать нельзя");
  StoredRun run;
  if (Status st = store.loadRun(o.run, run); !st.ok())
    return Refused(RunName(o.run) + " cannot be read: " + st.detail,
                   "поверка не читается из архива: " + st.detail);
  Prepared first = Prepare(run, o);
  if (!first.refusals.empty()) return Refused(first.refusals);
  const CertificateRequest& req = o.request;
  // The template is checked before a number is taken.
  first.content.number = kDraftNumber;
  CertificateBuild draft = BuildCertificate(first.content);
  if (!draft.ok()) return Refused(draft.problems);
  // A draft is written straight to outPath, whatever the overwrite setting, and is not appended to
  // the run, so `entry` stays 0.
  if (o.draft) {
    IssuedCertificate out;
    const std::string bytes = draft.document->toBytes();
    const SaveResult saved = WriteFileAtomically(o.outPath, bytes);
    if (!saved)
      return Refused("cannot write " + o.outPath + ": " + saved.error,
                     "файл " + o.outPath + " не записан: " + saved.error);
    out.ok = true;
    out.number = kDraftNumber;
    out.path = o.outPath;
    out.sha256 = Sha256Hex(bytes);
    out.warning = saved.warning;
    return out;
  }
  std::error_code ec;
  // With an error_code, fs::exists reports false when the check itself fails, so the issue goes on
  // in that case.
  if (!o.overwrite && fs::exists(o.outPath, ec))
    return Refused(o.outPath + " exists already (--force replaces it)",
                   "файл " + o.outPath + " уже есть");
  if (store.readOnly())
    return Refused("the archive " + store.location() +
                       " cannot be written: the certificate "
                       "would not be kept with its run",
                   "архив поверок открыт только для чтения: сертификат не был бы записан в нём");
  // A workstation whose runs go to the laboratory's server takes its
  // numbers from there, or two workstations could issue one number.
  if (!o.numbering.server)
    if (ReplicaNotes* notes = store.replicaNotes()) {
      std::vector<ReplicaRun> held;
      if (notes->heldRuns(0, 1, held).ok() && !held.empty())
        return Refused(
            "the runs of " + store.location() +
                " go to the laboratory's server, which numbers the certificates: give --server",
            "поверки этого архива передаются на сервер лаборатории, а номера сертификатов "
            "выдаёт сервер: он не настроен в программе");
    }

  CertificateNumber number;
  number.prefix = req.numberPrefix;
  // The year is the last four characters of the issue date text that Prepare formed from `o.at`.
  number.year = std::stoi(first.content.issueDate.substr(first.content.issueDate.size() - 4));
  const std::string series = number.series();
  SeriesState state;
  if (o.numbering.server) {
    // The server's call before the archive's transaction: it may take a
    // while, and the archive's writers must not wait on it.
    if (Status st = SeriesOf(store, series, {}, state); !st.ok())
      return Refused("the archive's certificates cannot be read: " + st.detail,
                     "сертификаты архива не читаются: " + st.detail);
    // The server writes the sequence into number.sequence; its number is checked against the
    // archive again inside the batch.
    if (Status st = o.numbering.server(run, series, state.highest + 1, number.sequence); !st.ok())
      return Refused("the laboratory's server gave no certificate number: " + st.detail,
                     "сервер лаборатории не выдал номер сертификата: " + st.detail);
  }

  Batch batch{store};
  if (Status st = store.beginBatch(); !st.ok())
    return Refused("the archive cannot be written now: " + st.detail,
                   "архив поверок сейчас не записывается: " + st.detail);
  // Set only once beginBatch succeeded, so a batch that never began is not ended.
  batch.open = true;
  // Inside the archive's write transaction: no other program takes a
  // number or adds to the run until it ends.
  if (Status st = SeriesOf(store, series, number.text(), state); !st.ok())
    return Refused("the archive's certificates cannot be read: " + st.detail,
                   "сертификаты архива не читаются: " + st.detail);
  if (!o.numbering.server) number.sequence = state.highest + 1;
  if (o.numbering.server && state.holds)
    return Refused(
        "the archive holds a certificate " + number.text() + " already, the number the server gave",
        "в архиве уже есть сертификат № " + number.text() + ", номер, выданный сервером");
  // Reloaded inside the batch and prepared again; a refusal now returns with nothing appended, and
  // the destructor ends the batch.
  StoredRun now;
  if (Status st = store.loadRun(o.run, now); !st.ok())
    return Refused(RunName(o.run) + " cannot be read: " + st.detail,
                   "поверка не читается из архива: " + st.detail);
  // The run as it stands now: another program may have added to it (an
  // evaluation, a protocol, a certificate) since it was read above.
  Prepared ready = Prepare(now, o);
  if (!ready.refusals.empty()) return Refused(ready.refusals);
  CertificateContent& content = ready.content;
  content.number = number.text();
  CertificateBuild built = BuildCertificate(content);
  if (!built.ok()) return Refused(built.problems);
  const std::string bytes = built.document->toBytes();
  // The document goes to a ".part" file first, so outPath receives it only once the entry is kept;
  // if keeping fails, the part file is removed.
  const std::string part = o.outPath + ".part";
  if (SaveResult w = WriteFileAtomically(part, bytes); !w)
    return Refused("cannot write " + o.outPath + ": " + w.error,
                   "файл " + o.outPath + " не записан: " + w.error);
  CertificateRecord rec;
  rec.number = number;
  rec.numberedBy = o.numbering.server ? o.numbering.name : "archive";
  rec.issueDate = content.issueDate;
  rec.evaluationEntry = ready.evaluationEntry;
  rec.templatePath = o.templatePath;
  rec.templateSha256 = built.templateSha256;
  rec.request = req;
  rec.amendsDate = ready.amendsDate;
  rec.fields = FieldPairsOf(content);
  rec.weights = WeightPairsOf(content);
  // With an error_code, fs::absolute yields an empty path when it cannot form one.
  rec.path = fs::absolute(o.outPath, ec).string();
  rec.sha256 = Sha256Hex(bytes);
  std::vector<Entry> entries{CertificateEntry(rec, o.at)};
  std::int64_t seq = now.headSeq;
  Hash hash = now.headHash;
  SealAfter(entries, seq, hash);
  Status st = store.append(o.run, now.headSeq, now.headHash, entries);
  // The batch is ended here only after a successful append; after a failed one the destructor ends
  // it.
  if (st.ok()) st = batch.end();
  if (!st.ok()) {
    fs::remove(part, ec);
    return Refused("the certificate could not be kept with " + RunName(o.run) + ": " + st.detail,
                   "сертификат не записан в архив поверок: " + st.detail);
  }
  IssuedCertificate out;
  out.ok = true;
  out.number = number.text();
  out.path = o.outPath;
  out.sha256 = rec.sha256;
  out.entry = entries.front().seq;
  // The certificate is already kept, so a failed move still returns ok, with `written` false and
  // the reason as the warning.
  const SaveResult published = PublishTemporaryFile(part, o.outPath);
  if (!published) {
    // Kept with the run, but the file is not where it was asked for.
    out.written = false;
    out.warning = "the certificate " + out.number + " is kept with its run, but " + o.outPath +
                  " could not be written: " + published.error;
  } else {
    out.warning = published.warning;
  }
  return out;
}

}  // namespace librato::archive
