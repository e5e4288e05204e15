#pragma once
// The certificate commands of librato-archive: a run's calibration
// certificate issued (numbered by the archive, or by the laboratory's server
// with --server), the certificates listed, a certificate's file checked.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_store.h"

namespace librato::archive {

struct CertificateCliIo {
  std::ostream& out;
  std::ostream& err;
  // Opens the local archive (null: it could not be, and the reason is
  // written); `write`: to add to it, as a companion of the program.
  std::function<ArchiveStore*(bool write)> open;
  std::string server;  // --server CONNINFO; empty: none
};

// "certificate ID|last --out FILE.docx [--pdf] [--fields FILE.json]
//  [--amends NUMBER --reason TEXT] [--force]"
int CertificateCommand(const std::vector<std::string>& args, CertificateCliIo& io);
// "certificates [ID|last]": one certificate a line.
int CertificatesCommand(const std::vector<std::string>& args, CertificateCliIo& io);
// "verify --certificate FILE": the file against the archive's certificates.
int VerifyCertificateFile(const std::string& file, CertificateCliIo& io);

}  // namespace librato::archive
