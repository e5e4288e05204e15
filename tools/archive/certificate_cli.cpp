/*
 * Implements the certificate, certificates and verify-certificate commands over an archive reached
 * through CertificateCliIo's open callback. CertificateCommand checks its options, reads optional
 * request fields from a JSON file, resolves the run and builds a CertificateOrder, which may carry
 * a server numbering callback. It passes the order to IssueCertificate and can then convert the
 * issued document to PDF. CertificatesCommand prints one tab-separated line per stored
 * certificate. VerifyCertificateFile hashes a file, matches it against the archive's certificate
 * annexes and then runs the archive checks on the matched run.
 */
#include "certificate_cli.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "archive/archive_chain.h"
#include "archive/certificate/certificate_issue.h"
#include "archive/certificate/certificate_verify.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/server/server_certificates.h"
#include "link/data_folders.h"
#include "protocol/certificate_builder.h"
#include "protocol/docx_document.h"
#include "protocol/pdf_conversion.h"

namespace librato::archive {

namespace {

namespace fs = std::filesystem;

// Used for command-line mistakes only: exit code 2, with a pointer to --help.
int Usage(CertificateCliIo& io, const std::string& why) {
  io.err << "librato-archive: " << why << "\n(see librato-archive --help)\n";
  return 2;
}

// Used for runtime failures: exit code 1, with the reason alone.
int Failed(CertificateCliIo& io, const std::string& why) {
  io.err << "librato-archive: " << why << "\n";
  return 1;
}

// Gives nullopt when the file cannot be opened or the input stream reports a hard error. An empty
// file yields an empty string, not nullopt.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// "last" or a run number, against the open archive.
std::optional<RunId> RunOf(ArchiveStore& store, const std::string& which, CertificateCliIo& io) {
  // Both failure paths return nullopt after writing a reason: a failing status prints its detail,
  // and a successful call that finds no run reports an empty archive.
  if (which == "last") {
    std::optional<RunId> id;
    const Status st = store.lastRun(id);
    if (!st.ok()) io.err << "librato-archive: " << st.detail << "\n";
    if (st.ok() && !id) io.err << "librato-archive: the archive holds no run\n";
    return id;
  }
  RunId id = 0;
  auto [p, ec] = std::from_chars(which.data(), which.data() + which.size(), id);
  // The whole text must be a number of at least 1, so "12x", "" and "0" are all rejected here.
  if (ec != std::errc() || p != which.data() + which.size() || id < 1) {
    io.err << "librato-archive: '" << which << "' is neither a run number nor \"last\"\n";
    return std::nullopt;
  }
  return id;
}

}  // namespace

int CertificateCommand(const std::vector<std::string>& a, CertificateCliIo& io) {
  std::string which, out, fieldsFile, amends, reason;
  bool pdf = false, force = false, reasonGiven = false;
  // Value options consume the next argument, and a repeated option keeps its last value. The first
  // bare word is the run, and a second bare word is a usage error.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string& x = a[i];
    if (x == "--pdf") {
      pdf = true;
    } else if (x == "--force") {
      force = true;
    } else if (x == "--out" || x == "--fields" || x == "--amends" || x == "--reason") {
      if (i + 1 >= a.size()) return Usage(io, "certificate: " + x + " needs a value");
      const std::string& v = a[++i];
      if (x == "--out") out = v;
      if (x == "--fields") fieldsFile = v;
      if (x == "--amends") amends = v;
      if (x == "--reason") {
        reason = v;
        reasonGiven = true;
      }
    } else if (x.rfind("--", 0) == 0) {
      return Usage(io, "certificate: unknown option " + x);
    } else if (which.empty()) {
      which = x;
    } else {
      return Usage(io, "certificate takes one run (ID or last)");
    }
  }
  if (which.empty()) return Usage(io, "certificate needs a run (ID or last)");
  if (out.empty()) return Usage(io, "certificate needs --out FILE.docx");
  // reasonGiven records that the flag appeared, so `--reason ""` still counts as given and pairs
  // with --amends.
  if (amends.empty() && reasonGiven) return Usage(io, "certificate: --reason goes with --amends");
  if (!amends.empty() && !reasonGiven)
    return Usage(io, "certificate: --amends needs --reason TEXT (why it is replaced)");

  std::optional<CertificateRequest> fromFile;
  // The fields file is read and parsed before the archive is opened, so a missing or malformed
  // file fails without touching the archive.
  if (!fieldsFile.empty()) {
    const std::optional<std::string> text = ReadWhole(fieldsFile);
    if (!text) return Failed(io, "cannot read " + fieldsFile);
    ParsedRequest parsed = ParseRequestJson(*text);
    if (!parsed.value) return Failed(io, fieldsFile + ": " + parsed.error);
    fromFile = std::move(parsed.value);
  }

  // Opened for writing because issuing adds to the archive. A null store has already had its
  // reason written, so only the exit code remains.
  ArchiveStore* store = io.open(true);
  if (!store) return 1;
  const std::optional<RunId> id = RunOf(*store, which, io);
  if (!id) return 1;

  // The laboratory's part: the file's, else (an amendment) what the
  // certificate it replaces was issued with.
  CertificateRequest request;
  // The fields file wins. Otherwise, with --amends, the request is copied from the run's
  // certificate whose number equals the amended one; the loop does not stop, so the last match
  // wins. With no match the request stays default-constructed.
  if (fromFile) {
    request = *fromFile;
  } else if (!amends.empty()) {
    StoredRun run;
    if (Status st = store->loadRun(*id, run); !st.ok()) return Failed(io, st.detail);
    for (const StoredCertificate& c : CalibrationCertificatesOf(run))
      if (c.numberText == amends) request = c.request;
  }
  // Set after the copy so that the amended certificate's own amends and reason never carry over.
  request.amends = amends;
  request.amendmentReason = reason;

  CertificateOrder order;
  order.run = *id;
  order.request = request;
  order.templatePath = CertificateTemplatePath(CountedStartFolder(fs::current_path().string()));
  order.outPath = out;
  order.overwrite = force;
  order.at = RealClock().moment();
  std::unique_ptr<ServerStore> server;
  // When --server cannot be opened, the reason goes into numbering.unreachable rather than failing
  // here, and IssueCertificate decides. The numbering callback captures `server` by reference,
  // which holds because the unique_ptr lives until this function returns.
  if (!io.server.empty()) {
    ServerOpenResult opened = ServerStore::Open(io.server);
    if (!opened.store) {
      order.numbering.unreachable = opened.status.detail;
    } else {
      server = std::move(opened.store);
      order.numbering.name = "server " + server->serverId();
      order.numbering.server = [&server](const StoredRun& run, const std::string& series,
                                         std::int64_t atLeast, std::int64_t& sequence) {
        return AllocateCertificateNumber(*server, run, series, atLeast, sequence);
      };
    }
  }
  const IssuedCertificate issued = IssueCertificate(*store, order);
  if (!issued.ok) {
    for (const CertificateProblem& p : issued.refusals)
      io.err << "librato-archive: refused: " << p.en << "\n";
    return Failed(io, "no certificate was issued for run " + std::to_string(*id));
  }
  // Printed whenever issuing succeeded, even if the file was not written; that case still exits 1
  // after the warning.
  io.out << "certificate " << issued.number << " of run " << *id << " (entry " << issued.entry
         << "): " << issued.path << "\tsha256 " << issued.sha256 << "\n";
  if (!issued.warning.empty()) io.err << "librato-archive: " << issued.warning << "\n";
  if (!issued.written) return 1;
  if (pdf) {
    // 300000 ms is five minutes. A PDF failure exits 1 although the certificate itself was issued
    // and written.
    constexpr int kPdfTimeoutMs = 300000;
    const PdfConversion c =
        ConvertToPdfBeside("soffice", issued.path, kPdfTimeoutMs, {"сертификат", "сертификата"});
    if (c.pdf.empty()) return Failed(io, "the certificate was issued, its PDF not: " + c.error);
    io.out << "pdf: " << c.pdf << "\n";
  }
  return 0;
}

// Opens read-only. With a run it lists that run's calibration certificates; without one it reads
// every Certificate annex in the archive. Columns: run, number, issued, amends, SHA-256, path.
int CertificatesCommand(const std::vector<std::string>& a, CertificateCliIo& io) {
  if (a.size() > 1) return Usage(io, "certificates takes at most one run (ID or last)");
  ArchiveStore* store = io.open(false);
  if (!store) return 1;
  std::vector<StoredCertificate> list;
  if (a.size() == 1) {
    const std::optional<RunId> id = RunOf(*store, a[0], io);
    if (!id) return 1;
    StoredRun run;
    if (Status st = store->loadRun(*id, run); !st.ok()) return Failed(io, st.detail);
    list = CalibrationCertificatesOf(run);
  } else {
    std::vector<RunAnnex> all;
    if (Status st = store->listAnnexes(EntryKind::Certificate, all); !st.ok())
      return Failed(io, st.detail);
    for (const RunAnnex& x : all) list.push_back(ReadCertificate(x.run, x.entry));
  }
  for (const StoredCertificate& c : list)
    io.out << c.run << '\t' << c.numberText << '\t' << c.issuedIso << '\t' << c.amends << '\t'
           << c.sha256 << '\t' << c.path << '\n';
  return 0;
}

int VerifyCertificateFile(const std::string& file, CertificateCliIo& io) {
  std::string sha, error;
  // The hash comes first, so an unreadable file fails before the archive is opened.
  if (!Sha256OfFile(file, sha, error)) return Failed(io, "cannot read " + file + ": " + error);
  // The number its properties name, when it is a document at all.
  std::string number;
  // A file that does not open as a document leaves `number` empty, and matching then gets an empty
  // number.
  try {
    number = DocxDocument::Open(file).coreIdentifier();
  } catch (const std::exception&) {
  }
  ArchiveStore* store = io.open(false);
  if (!store) return 1;
  std::vector<RunAnnex> all;
  if (Status st = store->listAnnexes(EntryKind::Certificate, all); !st.ok())
    return Failed(io, st.detail);
  const CertificateFileMatch m = MatchCertificateFile(all, sha, number);
  using Kind = CertificateFileMatch::Kind;
  if (m.kind == Kind::Unknown) {
    io.out << "certificate " << file << " is no certificate of the archive"
           << (number.empty() ? std::string() : " (it names " + number + ")") << "\n";
    return 1;
  }
  const StoredCertificate& c = m.certificate;
  const std::string where = "certificate " + c.numberText + " of run " + std::to_string(c.run) +
                            " (entry " + std::to_string(c.entry) + ", issued " + c.issuedIso + ")";
  // A certificate was matched, but the file's hash is not the stored one; both hashes are printed
  // and the exit code is 1.
  if (m.kind == Kind::Differs) {
    io.out << "certificate " << file << " names " << where
           << ", but is not the document issued: its SHA-256 is " << sha << ", the issued one's "
           << c.sha256 << "\n";
    return 1;
  }
  StoredRun run;
  if (Status st = store->loadRun(c.run, run); !st.ok())
    return Failed(io, "run " + std::to_string(c.run) + " cannot be read: " + st.detail);
  // Four checks are pooled: the run itself, its evaluations, its certificates, and the numbering
  // across every certificate annex. Any problem makes the exit code 1 even though the file
  // matched.
  std::vector<std::string> problems = VerifyRun(run).problems;
  for (std::string& p : VerifyEvaluations(run)) problems.push_back(std::move(p));
  for (std::string& p : VerifyCertificates(run)) problems.push_back(std::move(p));
  for (std::string& p : CertificateNumberProblems(all)) problems.push_back(std::move(p));
  if (!problems.empty()) {
    io.out << "certificate " << file << " is " << where << ", but the archive fails the check:\n";
    for (const std::string& p : problems) io.out << "  " << p << "\n";
    return 1;
  }
  io.out << "certificate " << file << " is " << where;
  if (!c.amends.empty()) io.out << "; it replaces " << c.amends;
  if (!m.replacedBy.empty())
    io.out << "; it was replaced by " << m.replacedBy << " (" << m.replacedWhy << ")";
  io.out << "\n";
  return 0;
}

}  // namespace librato::archive
