#pragma once
// The certificates kept with the runs, checked: each against its run, the
// numbers over the whole archive, and a certificate's file against them.

#include <string>
#include <vector>

#include "archive/archive_store.h"
#include "archive/certificate/stored_certificate.h"

namespace librato::archive {

// Every certificate of the run: its annex reads and its number is its
// parts; the evaluation it printed is an evaluation of the run before it,
// and computed again, with the run as it stood then and what the operator
// entered, it gives every text the certificate printed; the certificate it
// replaces is one of the run's before it, replaced once. Each problem
// names its entry.
std::vector<std::string> VerifyCertificates(const StoredRun& run);

// Over the whole archive (listAnnexes): a number issued twice.
std::vector<std::string> CertificateNumberProblems(const std::vector<RunAnnex>& all);

// A certificate's file against the archive's certificates: the one whose
// document has the file's SHA-256, else the one whose number the file's
// properties name (then the file is not the document issued).
struct CertificateFileMatch {
  enum class Kind { Issued, Differs, Unknown };
  Kind kind = Kind::Unknown;
  StoredCertificate certificate;  // Issued, Differs
  std::string replacedBy;         // the number of the certificate that replaces it
  std::string replacedWhy;
};
CertificateFileMatch MatchCertificateFile(const std::vector<RunAnnex>& all,
                                          const std::string& fileSha256,
                                          const std::string& numberInFile);

}  // namespace librato::archive
