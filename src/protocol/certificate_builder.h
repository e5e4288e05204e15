#pragma once
// The calibration certificate of a run: a document made from the template
// Templates/Certificate.dotx (the laboratory's own copy first, as for the
// protocol) by the document engine's named fields, "{{name}}" typed anywhere
// in the template's text. The laboratory edits the template in its word
// processor; the program refuses one that lacks what a certificate must say.
// Nothing here knows the archive: the caller gives every text as written.

#include <optional>
#include <string>
#include <vector>

#include "protocol/docx_document.h"

namespace librato {

// One weight of the certificate, every value as it is written.
struct CertificateItem {
  std::string n;  // its place in the run
  std::string nominal, serial, density, accuracyClass;
  std::string mc, u, k;  // m_c in g, U in mg, k
};

struct CertificateContent {
  std::string number;
  std::string issueDate, calibrationDate;
  std::string laboratory, laboratoryAddress, accreditation;
  std::string customer, customerAddress;  // an empty address: its row goes
  std::string method;
  std::vector<CertificateItem> items;
  // How k was found and the coverage probability it gives.
  std::string coverage;
  std::string temperature, pressure, humidity, airDensity, buoyancy;
  std::string reference, referenceCertificate, referenceCertificateDate, referenceLaboratory;
  // The statement of conformity; empty: the customer asked for none, and
  // its paragraph goes.
  std::string conformity;
  // The certificate this one replaces, its date and why; an empty number:
  // it replaces none, and the paragraph naming one goes.
  std::string amends, amendsDate, amendmentReason;
  std::string authoriser, authoriserFunction;
  // The run was made on a simulated balance: the certificate says that it
  // is a training one.
  bool training = false;
  std::string templatePath;
};

inline constexpr const char* kTrainingCertificate =
    "Учебный сертификат: показания получены от имитатора весов; сертификат не является "
    "результатом калибровки.";

// A field a template may hold: its name, what the program writes there, and
// when it must be there (always, with a statement of conformity, with an
// amendment, or never).
struct CertificateField {
  enum class Need { Always, Conformity, Amendment, Optional };
  const char* name;
  const char* meaning;  // English, for the tools and the docs
  Need need;
};
const std::vector<CertificateField>& CertificateFields();
// The fields repeated per weight begin with this; they stand in a table row.
inline constexpr const char* kCertificateItemPrefix = "weight.";

// The sentence every certificate carries as the template's own text.
inline constexpr const char* kResultsOnlyItems =
    "Результаты относятся только к откалиброванным объектам";

// One reason, in the tools' English and the window's Russian.
struct CertificateProblem {
  std::string en, ru;
};

// What a template lacks for a certificate: every field it must hold and
// does not (the number in a header or footer, so on every page), a field
// it holds that is no field, the page numbers in a header or footer.
std::vector<CertificateProblem> CertificateTemplateProblems(const DocxDocument& tmpl,
                                                            bool conformity, bool amendment);

// The template: Templates/Certificate.dotx below `start` (a start folder
// that counts), else templates/Certificate.dotx in the first data folder
// that has one; the first place looked at when none exists.
std::string CertificateTemplatePath(const std::string& start);

struct CertificateBuild {
  std::optional<DocxDocument> document;
  std::string templateSha256;                // of the template's bytes as read
  std::vector<CertificateProblem> problems;  // why there is no document
  bool ok() const { return document.has_value(); }
};

// The texts a certificate prints of its run, by field name (all but its
// number and the dates of issue and amendment), and each weight's by the
// name that follows kCertificateItemPrefix.
DocxDocument::FieldValues CertificateRunFields(const CertificateContent& c);
std::vector<DocxDocument::FieldValues> CertificateItemFields(const CertificateContent& c);

// The whole certificate in memory; never throws.
CertificateBuild BuildCertificate(const CertificateContent& c);

}  // namespace librato
