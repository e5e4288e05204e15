#pragma once
// Issuing a run's calibration certificate: every refusal first (each one
// sentence, nothing issued), then the number taken and the document written
// and kept with the run in one write transaction of the archive, so that two
// programs on one archive never issue one number. With the laboratory's
// server the server gives the sequence number (so that two workstations
// never issue one), and the archive still checks it holds no such number.
// A certificate is never issued again under its number: an amended one gets
// a number of its own and names the one it replaces and why.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_store.h"
#include "archive/certificate/stored_certificate.h"
#include "protocol/certificate_builder.h"

namespace librato::archive {

// Who gives the sequence number of a series ("<prefix>-<year>"): empty: the
// archive, as one more than the highest it holds; else the laboratory's
// server, asked with the run and the least number the archive would accept
// (one more than its own highest). `name` goes into the annex
// ("server <identity>"). A failure of the server's call says why in its
// status; the certificate is then refused.
struct CertificateNumbering {
  std::function<Status(const StoredRun& run, const std::string& series, std::int64_t atLeast,
                       std::int64_t& sequence)>
      server;
  std::string name;
  // The server could not be reached at all: why (the certificate is then
  // refused before anything else, without a number).
  std::string unreachable;
};

struct CertificateOrder {
  RunId run = 0;
  CertificateRequest request;
  std::string templatePath;
  std::string outPath;     // the DOCX
  bool overwrite = false;  // else an existing file there is a refusal
  Moment at;               // the moment of issue
  CertificateNumbering numbering;
  // A draft: built and written with the number "ПРОЕКТ", never numbered
  // or kept (the window's preview).
  bool draft = false;
};

struct IssuedCertificate {
  bool ok = false;
  std::string number;
  std::string path, sha256;
  std::int64_t entry = 0;  // the annex (0 for a draft)
  std::vector<CertificateProblem> refusals;
  // Kept with the run but not written where asked (the reason is the
  // warning), or written with a warning (its folder not confirmed on disk).
  bool written = true;
  std::string warning;
};

IssuedCertificate IssueCertificate(ArchiveStore& store, const CertificateOrder& order);

// The number a draft carries.
inline constexpr const char* kDraftNumber = "ПРОЕКТ";

// The refusals a run meets before anything is built (no end, no
// evaluation, one that does not recompute, ...): the window's button says
// them before its form opens.
std::vector<CertificateProblem> RunRefusals(const StoredRun& run);

}  // namespace librato::archive
