/*
 * Checks a certificate template against the table of fields a certificate may hold, finds which
 * template file to use, and fills the template from the run's texts. BuildCertificate reads the
 * template, hashes its bytes and runs CertificateTemplateProblems. It then removes the paragraphs
 * of statements left empty, fills the run's fields and the per-weight rows, and checks for the
 * required sentence. Any problem stops it with no document. The field table from CertificateFields
 * drives both the check and the meaning text shown in its messages.
 */
#include "protocol/certificate_builder.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "link/data_folders.h"
#include "protocol/protocol_builder.h"

namespace librato {

namespace {

using Need = CertificateField::Need;

// Plain linear membership test over a name list.
bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Looks the name up in the field table; nullptr marks a name the program does not know, e.g.
// "weight.mass".
const CertificateField* FieldNamed(const std::string& name) {
  for (const CertificateField& f : CertificateFields())
    if (name == f.name) return &f;
  return nullptr;
}

CertificateProblem Problem(std::string en, std::string ru) {
  return {std::move(en), std::move(ru)};
}

}  // namespace

// Built once on the first call and kept for the program's life; its order is the order in which
// missing fields are reported. Optional fields are never demanded: the check only looks at Always
// fields, and at Conformity or Amendment fields when that statement is present.
const std::vector<CertificateField>& CertificateFields() {
  static const std::vector<CertificateField> fields = {
      {"number", "the certificate's number (also in a header or footer: on every page)",
       Need::Always},
      {"issue_date", "the date of issue", Need::Always},
      {"calibration_date", "the date of calibration: the run's", Need::Always},
      {"laboratory", "the laboratory's name", Need::Always},
      {"laboratory_address", "the laboratory's address", Need::Always},
      {"accreditation", "the laboratory's accreditation", Need::Always},
      {"customer", "the customer: the run's customer field", Need::Always},
      {"customer_address", "the customer's address; its paragraph or table row goes when empty",
       Need::Optional},
      {"method", "the laboratory's calibration procedure", Need::Always},
      {"weight.n", "per weight: its place in the run", Need::Optional},
      {"weight.nominal", "per weight: the nominal value", Need::Always},
      {"weight.serial", "per weight: its serial number (the numbers dialog)", Need::Always},
      {"weight.density", "per weight: the material or density used", Need::Always},
      {"weight.class", "per weight: the accuracy class the customer stated, else a dash",
       Need::Always},
      {"weight.mc", "per weight: the conventional mass m_c in g, to the place of U", Need::Always},
      {"weight.u", "per weight: the expanded uncertainty U in mg, two significant digits",
       Need::Always},
      {"weight.k", "per weight: the coverage factor k", Need::Always},
      {"coverage",
       "how k was found (fixed by the laboratory, or Student's t for nu_eff per weight) and the "
       "coverage probability it gives",
       Need::Always},
      {"temperature", "the air temperature, as the evaluation read it", Need::Always},
      {"pressure", "the air pressure with its unit", Need::Always},
      {"humidity", "the relative humidity", Need::Always},
      {"air_density", "the air density in kg/m³", Need::Always},
      {"buoyancy", "whether the air buoyancy correction was applied", Need::Always},
      {"reference", "the reference weight: nominal value and number", Need::Always},
      {"reference_certificate", "the reference's certificate number", Need::Always},
      {"reference_certificate_date", "the date of the reference's certificate", Need::Always},
      {"reference_laboratory", "the laboratory that calibrated the reference", Need::Always},
      {"conformity",
       "the statement of conformity with its decision rule; its paragraph goes when the customer "
       "asked for none",
       Need::Conformity},
      {"amends", "the number of the certificate this one replaces; its paragraph goes otherwise",
       Need::Amendment},
      {"amends_date", "the date of the certificate this one replaces", Need::Optional},
      {"amendment_reason", "why it is replaced", Need::Amendment},
      {"authoriser", "the name of who authorises the certificate", Need::Always},
      {"authoriser_function", "their function", Need::Always},
  };
  return fields;
}

std::vector<CertificateProblem> CertificateTemplateProblems(const DocxDocument& tmpl,
                                                            bool conformity, bool amendment) {
  std::vector<CertificateProblem> out;
  // Fetched once, so both passes below and the header check look at the same list.
  const std::vector<std::string> names = tmpl.fieldNames();
  // First pass: each name the template holds that the table lacks is reported, with the name in
  // both languages.
  for (const std::string& n : names)
    if (!FieldNamed(n))
      out.push_back(Problem("the template holds the field {{" + n + "}}, which is no field",
                            "в шаблоне поле {{" + n + "}}, которого программа не знает"));
  // Second pass: a field is required if it is Always, or if its condition is set; e.g. with
  // amendment false, a template without {{amends}} passes.
  for (const CertificateField& f : CertificateFields()) {
    const bool needed = f.need == Need::Always || (f.need == Need::Conformity && conformity) ||
                        (f.need == Need::Amendment && amendment);
    if (needed && !Holds(names, f.name))
      out.push_back(Problem(
          std::string("the template lacks the field {{") + f.name + "}} (" + f.meaning + ")",
          std::string("в шаблоне нет поля {{") + f.name + "}}"));
  }
  // Only checked when {{number}} is present at all, so a template lacking it gets the single
  // missing-field problem, not two.
  if (Holds(names, "number") && !Holds(tmpl.pageFieldNames(), "number"))
    out.push_back(Problem(
        "the template has the field {{number}} in no header or footer: the number must be on "
        "every page",
        "в шаблоне поле {{number}} не стоит в колонтитуле: номер должен быть на каждой странице"));
  if (!tmpl.numbersPages())
    out.push_back(Problem(
        "the template numbers no pages: a header or footer needs the fields PAGE and NUMPAGES "
        "(\"страница N из M\")",
        "в колонтитулах шаблона нет номеров страниц «страница N из M» (поля PAGE и NUMPAGES)"));
  return out;
}

// Order of search: the Templates folder under start first, then each data folder's lowercase
// templates folder, in DataFolders order.
std::string CertificateTemplatePath(const std::string& start) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  if (!start.empty()) candidates.push_back(fs::path(start) / "Templates" / "Certificate.dotx");
  for (const std::string& folder : DataFolders(start))
    candidates.push_back(fs::path(folder) / "templates" / "Certificate.dotx");
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as absent instead of
  // throwing.
  for (const fs::path& p : candidates)
    if (fs::is_regular_file(p, ec)) return p.string();
  // With nothing found, the first candidate is returned so the caller can name where the template
  // was first expected; with no candidate at all, a relative path is returned.
  return candidates.empty() ? std::string("Templates/Certificate.dotx")
                            : candidates.front().string();
}

// The number, the issue date and the amendment fields are added by BuildCertificate, not here.
DocxDocument::FieldValues CertificateRunFields(const CertificateContent& c) {
  return {{"calibration_date", c.calibrationDate},
          {"laboratory", c.laboratory},
          {"laboratory_address", c.laboratoryAddress},
          {"accreditation", c.accreditation},
          {"customer", c.customer},
          {"customer_address", c.customerAddress},
          {"method", c.method},
          {"coverage", c.coverage},
          {"temperature", c.temperature},
          {"pressure", c.pressure},
          {"humidity", c.humidity},
          {"air_density", c.airDensity},
          {"buoyancy", c.buoyancy},
          {"reference", c.reference},
          {"reference_certificate", c.referenceCertificate},
          {"reference_certificate_date", c.referenceCertificateDate},
          {"reference_laboratory", c.referenceLaboratory},
          {"conformity", c.conformity},
          {"authoriser", c.authoriser},
          {"authoriser_function", c.authoriserFunction}};
}

// One value set per item, in items order. The names carry no prefix because fillFields is given
// kCertificateItemPrefix separately.
std::vector<DocxDocument::FieldValues> CertificateItemFields(const CertificateContent& c) {
  std::vector<DocxDocument::FieldValues> out;
  for (const CertificateItem& i : c.items)
    out.push_back({{"n", i.n},
                   {"nominal", i.nominal},
                   {"serial", i.serial},
                   {"density", i.density},
                   {"class", i.accuracyClass},
                   {"mc", i.mc},
                   {"u", i.u},
                   {"k", i.k}});
  return out;
}

CertificateBuild BuildCertificate(const CertificateContent& c) {
  CertificateBuild out;
  try {
    std::string bytes = DocxDocument::ReadFile(c.templatePath);
    // Hashed before the bytes are moved into the document, which leaves this string with
    // unspecified contents. The hash stays in the result even when problems follow.
    out.templateSha256 = Sha256Hex(bytes);
    DocxDocument doc = DocxDocument::FromBytes(std::move(bytes), c.templatePath);
    const bool conformity = !c.conformity.empty();
    const bool amendment = !c.amends.empty();
    // Whether a conformity statement and an amendment number are present decides which conditional
    // fields the template must hold.
    out.problems = CertificateTemplateProblems(doc, conformity, amendment);
    if (!out.problems.empty()) return out;

    // What is not said goes with its paragraph (or table row).
    if (c.customerAddress.empty()) doc.removeField("customer_address");
    if (!conformity) doc.removeField("conformity");
    if (!amendment)
      for (const char* f : {"amends", "amends_date", "amendment_reason"}) doc.removeField(f);
    DocxDocument::FieldValues values = CertificateRunFields(c);
    // The run's fields plus the certificate's own; the amendment fields are given values even when
    // they were removed above.
    values.insert(values.end(), {{"number", c.number},
                                 {"issue_date", c.issueDate},
                                 {"amends", c.amends},
                                 {"amends_date", c.amendsDate},
                                 {"amendment_reason", c.amendmentReason}});
    const std::vector<DocxDocument::FieldValues> items = CertificateItemFields(c);
    // A per-weight field outside a table row has no row to repeat.
    for (const std::string& left : doc.fillFields(values, kCertificateItemPrefix, items))
      out.problems.push_back(
          Problem("the template's field {{" + left + "}} stands outside a table row",
                  "поле шаблона {{" + left + "}} стоит вне строки таблицы"));
    // The search runs over the body text after filling, so it looks at what the document says now.
    if (doc.bodyText().find(kResultsOnlyItems) == std::string::npos)
      out.problems.push_back(
          Problem(std::string("the template lacks the sentence \"") + kResultsOnlyItems + "\"",
                  std::string("в шаблоне нет фразы «") + kResultsOnlyItems + "»"));
    if (!out.problems.empty()) return out;
    // The training notice and the document properties are added only once every check has passed.
    if (c.training) doc.insertBeforeTable(1, ParagraphXml("Notice", kTrainingCertificate));
    doc.setCoreProperties("Сертификат калибровки № " + c.number, c.number);
    out.document.emplace(std::move(doc));
  } catch (const std::bad_alloc&) {
    out.problems.push_back(Problem("out of memory", "недостаточно памяти"));
  } catch (const std::exception& e) {
    out.problems.push_back(Problem(std::string("the certificate cannot be built: ") + e.what(),
                                   std::string("сертификат не составлен: ") + e.what()));
  }
  return out;
}

}  // namespace librato
