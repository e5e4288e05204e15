#pragma once
// A calibration certificate kept with its run: an annex of kind Certificate
// whose path and sha256 name the document written (its DOCX) and whose pairs
// hold its number and everything it printed:
//   format                      "1"
//   number                      "<prefix>-<year>-<sequence, four digits or more>"
//   prefix, year, sequence      the parts of the number
//   numbered_by                 "archive" (the archive's own sequence) or
//                               "server <its identity>" (the laboratory's server)
//   issue_date                  as printed (dd.mm.yyyy)
//   evaluation_entry            the entry of the evaluation it printed
//   template.path, template.sha256
//                               the template it was built from, and its bytes' hash
//   amends, amends_date, amendment_reason
//                               the certificate it replaces, its date and why
//                               (empty: it replaces none)
//   request.<name>              what the operator entered (CertificateRequest)
//   field.<name>                every text it printed, by field name
//   weight.<n>.<name>           each weight's texts (nominal, serial, ..., mc, u, k)
// A certificate is never issued twice under one number: an amended one has
// a number of its own and names the one it replaces.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_types.h"
#include "link/clock.h"

namespace librato::archive {

using CertificatePairs = std::vector<std::pair<std::string, std::string>>;

// What the operator enters for a certificate beside the run: the
// laboratory's part (kept in the settings), the reference's certificate
// (kept by the reference's number), the customer's address, the class the
// customer stated, whether the customer asked for a statement of
// conformity, and for an amended certificate the one it replaces and why.
struct CertificateRequest {
  std::string laboratory, laboratoryAddress, accreditation, method;
  std::string authoriser, authoriserFunction;
  std::string numberPrefix;
  std::string referenceCertificate, referenceCertificateDate, referenceLaboratory;
  std::string customerAddress;
  std::string accuracyClass;  // empty: the customer stated none
  bool conformity = false;
  std::string amends, amendmentReason;
  bool operator==(const CertificateRequest&) const = default;
};
// The pairs under their names (the keys of `librato-demo --calibration`'s
// file and of `librato-archive certificate --fields`): laboratory, address,
// accreditation, method, authoriser, authoriser_function, number_prefix,
// reference_certificate, reference_certificate_date, reference_laboratory,
// customer_address, accuracy_class, conformity ("1"/"0"), amends, reason.
CertificatePairs PairsOf(const CertificateRequest& r);
// Unknown names go to `unknown`.
CertificateRequest RequestOfPairs(const CertificatePairs& pairs,
                                  std::vector<std::string>* unknown = nullptr);
// The request from a JSON object with those keys (texts; "conformity" true
// or false); an unknown key or a value of another kind is an error.
struct ParsedRequest {
  std::optional<CertificateRequest> value;
  std::string error;  // English
};
ParsedRequest ParseRequestJson(const std::string& text);

// A number by the laboratory's scheme.
struct CertificateNumber {
  std::string prefix;
  int year = 0;
  std::int64_t sequence = 0;
  std::string text() const;  // "К-2025-0007"
  // What the sequence counts within: the prefix and the year.
  std::string series() const;
};
// Why a prefix cannot be used (Russian; empty when it can): it is empty,
// longer than 20 characters, or holds blanks or control characters.
std::string PrefixProblem(const std::string& prefix);

// A certificate as the annex keeps it, read back.
struct StoredCertificate {
  RunId run = 0;
  std::int64_t entry = 0;
  std::string issuedIso;
  std::string path, sha256;
  CertificateNumber number;
  std::string numberText;  // as stored
  std::string numberedBy;
  std::string issueDate;
  std::int64_t evaluationEntry = 0;
  std::string templatePath, templateSha256;
  std::string amends, amendsDate, amendmentReason;
  CertificateRequest request;
  CertificatePairs fields;                // name -> text printed
  std::vector<CertificatePairs> weights;  // per weight: name -> text
  std::vector<std::string> problems;      // what does not read
};
StoredCertificate ReadCertificate(RunId run, const Entry& annex);

// The run's certificates in order (the latest last).
std::vector<StoredCertificate> CalibrationCertificatesOf(const StoredRun& run);

// Everything a certificate annex keeps, made into its entry.
struct CertificateRecord {
  CertificateNumber number;
  std::string numberedBy;
  std::string issueDate;
  std::int64_t evaluationEntry = 0;
  std::string templatePath, templateSha256;
  CertificateRequest request;
  std::string amendsDate;
  CertificatePairs fields;
  std::vector<CertificatePairs> weights;
  std::string path, sha256;  // the document written
};
Entry CertificateEntry(const CertificateRecord& record, const Moment& at);

}  // namespace librato::archive
