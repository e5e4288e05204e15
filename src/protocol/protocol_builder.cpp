#include "protocol_builder.h"

#include <openssl/evp.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "link/data_folders.h"
#include "link/mass_text.h"
#include "protocol/document_protection.h"
#include "protocol/document_text.h"
#include "protocol/evaluation_table.h"
#include "results/results_table.h"

namespace librato {

namespace {

// Table numbers of the template.
constexpr int kCustomerTable = 1;
constexpr int kReferenceTable = 2;
constexpr int kAmbientTable = 3;
constexpr int kSchemeTable = 4;
constexpr int kResultsTable = 5;
constexpr int kSpreadTable = 6;
constexpr int kSkoTable = 7;
constexpr int kSignatureTable = 8;

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The text of an ambient field as a single-precision number.
float FieldValue(const std::string& text, const char* field) {
  double v = 0;
  if (!ParseDecimal(text, v))
    throw ConversionError("в поле «" + std::string(field) + "» не число: «" + text + "»");
  return static_cast<float>(v);
}

// The results grid copied row by row: results row i lands in document row
// i + 1, column c in document column c + 1.
void CopyResultsTable(DocxDocument& doc, int t, const ResultsTable& results, int last) {
  for (int i = 1; i <= last; ++i) {
    if (i > 1) doc.appendRow(t);
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      doc.setCellText(t, i + 1, c + 1, results.cell(c, i));
  }
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// `folder`/`sub`/`file` with the names matched without regard to case where
// there is no exact match (of several, the first in name order): the names
// come from a system whose paths ignore case, and a laboratory copying the
// data folders' layout writes "templates". None when there is no such file.
std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& folder,
                                                      const std::string& sub,
                                                      const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto entry = [&ec](const fs::path& at, const std::string& name) -> std::optional<fs::path> {
    if (fs::exists(at / name, ec)) return at / name;
    std::optional<fs::path> found;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path candidate = it->path();
      if (SameIgnoringCase(candidate.filename().string(), name) && (!found || candidate < *found))
        found = candidate;
    }
    return found;
  };
  const std::optional<fs::path> dir = entry(folder, sub);
  if (!dir) return std::nullopt;
  const std::optional<fs::path> path = entry(*dir, file);
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

}  // namespace

std::string ProtocolTemplatePath(const std::string& start) {
  namespace fs = std::filesystem;
  if (!start.empty())
    if (const std::optional<fs::path> p = FindIgnoringCase(start, "Templates", "ABA.dotx"))
      return p->string();
  const std::vector<std::string> folders = DataFolders(start);
  for (const std::string& folder : folders)
    if (const std::optional<fs::path> p = FindIgnoringCase(folder, "templates", "ABA.dotx"))
      return p->string();
  if (!start.empty()) return (fs::path(start) / "Templates" / "ABA.dotx").string();
  return folders.empty() ? std::string("Templates/ABA.dotx")
                         : (fs::path(folders.front()) / "templates" / "ABA.dotx").string();
}

std::string BalanceLine(const std::string& model, std::int64_t serial) {
  return "на весах " + model + " № " + std::to_string(serial) + "\n";
}

std::string ProtocolHeading(const SessionParameters& params, const std::string& model,
                            std::int64_t serial) {
  return ProtocolHeadingNamed(params, model + " № " + std::to_string(serial));
}

std::string ProtocolHeadingNamed(const SessionParameters& params, const std::string& name) {
  if (params.DetermineSKO) return "определение СКО весов " + name + "\n";
  return std::string("определения массы при поверке/калибровке ") +
         (params.WeightCount > 1 ? "гирь " : "гири ") + "\nна весах " + name + "\n";
}

namespace {

// "220.00900 g" as the protocol writes masses: a decimal comma, the unit in
// Russian.
std::string CapacityText(const std::string& said) {
  std::string out;
  std::size_t i = 0;
  for (; i < said.size() && said[i] != ' '; ++i) out += said[i] == '.' ? ',' : said[i];
  while (i < said.size() && said[i] == ' ') ++i;
  const std::string unit = said.substr(i);
  if (unit == "g") return out + " г";
  if (unit == "kg") return out + " кг";
  if (unit == "mg") return out + " мг";
  return unit.empty() ? out : out + " " + unit;
}

}  // namespace

std::string BalanceName(const std::string& model, const std::string& serial,
                        const std::string& family, const std::string& capacity, int decimals) {
  const std::string familyName = family == "mt-sics" ? "MT-SICS" : family == "sbi" ? "SBI" : family;
  // A balance that did not tell its type is named by its family.
  std::string name = model.empty() ? familyName : model;
  if (!serial.empty()) name += " № " + serial;
  std::vector<std::string> said;
  if (!model.empty()) said.push_back(familyName);
  if (!capacity.empty()) said.push_back("Max " + CapacityText(capacity));
  if (decimals >= 0)
    said.push_back(
        "d = " + (decimals == 0 ? std::string("1") : "0," + std::string(decimals - 1, '0') + "1") +
        " г");
  if (said.empty()) return name;
  std::string text;
  for (const std::string& part : said) text += (text.empty() ? "" : ", ") + part;
  return name + " (" + text + ")";
}

float SpanSeconds(DateTime span) {
  const TimeOfDay d = TimeOfDayOf(span);
  return static_cast<float>(d.hours * 3600 + d.minutes * 60 + d.seconds + d.milliseconds * 0.001);
}

std::string SpreadText(DateTime max, DateTime min) {
  const double v = static_cast<double>(SpanSeconds(max)) - static_cast<double>(SpanSeconds(min));
  const double r = std::trunc(10 * v + 0.5) / 10;
  return MassText(-1, nullptr).FormatMass(false, r);
}

std::optional<PressureUnit> PressureUnitOfText(const std::string& text) {
  if (text == "мм рт.ст.") return PressureUnit::MmHg;
  if (text == "мбар (гПа)") return PressureUnit::HPa;
  return std::nullopt;
}

double AirDensity(double t, double h, double p, PressureUnit unit) {
  const double P = unit == PressureUnit::MmHg ? p * 0.0013332213635703772 * 1000 : p;
  return (0.34848 * P - 0.009024 * h * std::exp(0.0612 * t)) / (273.15 + t);
}

std::string DensityText(double rho) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5e", rho);
  return FormatFixed(6, std::strtod(buf, nullptr));
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

BuildResult BuildProtocol(const ProtocolInputs& in) {
  BuildResult out;
  try {
    // The password hash takes as long as the rest of the build; it runs
    // beside it.
    std::future<ProtectionValues> protection =
        std::async(std::launch::async, [] { return MakeProtection(kProtocolPassword); });
    if (!in.results) throw DocxError("нет таблицы результатов");
    const SessionParameters& s = in.params;
    const ResultsTable& results = *in.results;
    std::string bytes = DocxDocument::ReadFile(in.templatePath);
    out.templateSha256 = Sha256Hex(bytes);
    DocxDocument doc = DocxDocument::FromBytes(std::move(bytes), in.templatePath);
    const int last = results.rowCount() - 1;

    doc.setCellText(kResultsTable, 1, 3, s.MethodABA || s.GroupCycle ? "Метод ABA" : "Метод ABBA");
    CopyResultsTable(doc, kResultsTable, results, last);

    doc.setCellText(kCustomerTable, 1, 2, s.Customer);
    doc.setCellText(kCustomerTable, 2, 2, s.Company);

    doc.setCellText(kReferenceTable, 2, 1, s.NominalText);
    doc.setCellText(kReferenceTable, 2, 2, s.RealText);
    doc.setCellText(kReferenceTable, 2, 3, s.AccuracyClass);
    doc.setCellText(kReferenceTable, 2, 4, s.CertifNum);
    doc.setCellText(kReferenceTable, 2, 5, s.ReferenceNumber);

    // Paragraph 3 first: its heading may grow into two paragraphs.
    doc.setParagraphText(
        3, in.balanceFamily.empty()
               ? ProtocolHeading(s, Windows1251ToUtf8(in.balanceModel), in.balanceSerial)
               : ProtocolHeadingNamed(
                     s, BalanceName(Windows1251ToUtf8(in.balanceModel),
                                    Windows1251ToUtf8(in.balanceSerialText), in.balanceFamily,
                                    in.balanceCapacity, in.decimals)));
    doc.setParagraphText(2, "Протокол № " + s.ProtocolNumber + "\n");
    // Every page names the protocol; its page fields stay as they are.
    doc.setFooterParagraphText(1, "Протокол № " + s.ProtocolNumber);

    // A field holding only blanks counts as empty.
    float t = 0, h = 0, p = 0;
    if (!Trimmed(s.Temperature).empty()) {
      doc.setCellText(kAmbientTable, 1, 2, s.Temperature);
      t = FieldValue(s.Temperature, "Температура");
    }
    if (!Trimmed(s.Humidity).empty()) {
      doc.setCellText(kAmbientTable, 1, 5, s.Humidity);
      h = FieldValue(s.Humidity, "Влажность");
    }
    if (!Trimmed(s.Pressure).empty()) {
      doc.setCellText(kAmbientTable, 2, 2, s.Pressure);
      doc.setCellText(kAmbientTable, 2, 3, s.PressureUnitText);
      p = FieldValue(s.Pressure, "Давление");
      // The printed text names the unit; a unit the program does not know
      // gets no density rather than one in the wrong unit.
      const std::optional<PressureUnit> unit = PressureUnitOfText(s.PressureUnitText);
      if (t != 0 && h != 0 && unit)
        doc.setCellText(kAmbientTable, 2, 5, DensityText(AirDensity(t, h, p, *unit)));
    }

    doc.setCellText(kSchemeTable, 1, 3, std::to_string(s.WeightCount));
    doc.setCellText(
        kSchemeTable, 2, 3,
        s.GroupCycle ? "A" + std::to_string(s.LoadInCycle) + "BA" : (s.MethodABA ? "ABA" : "ABBA"));
    doc.setCellText(kSchemeTable, 3, 3, s.GroupCycle ? "1" : std::to_string(s.CyclesToWeight));

    const bool sko = s.DetermineSKO && in.bCount > 1;
    // No value (no B row held one yet): no "СКО =" line at all.
    const bool sko_line = sko && in.balanceSko.has_value();
    if (sko_line) {
      const MassText mass(in.decimals, nullptr);
      doc.setCellText(kSkoTable, 1, 2, mass.FormatMass(true, *in.balanceSko));
      doc.setCellText(kSkoTable, 1, 1, "СКО =");
      doc.setCellText(kSkoTable, 1, 3, "г");
    }
    if (sko) {
      for (int i = 1; i <= last; ++i)
        for (int c = 7; c <= 9; ++c) doc.setCellText(kResultsTable, i + 1, c, "");
    }

    doc.setCellText(kSpreadTable, 1, 2, SpreadText(in.reportPlaceMax, in.reportPlaceMin));
    doc.setCellText(kSpreadTable, 2, 2, SpreadText(in.reportRemoveMax, in.reportRemoveMin));

    doc.setCellText(kSignatureTable, 3, 2, ShortDateText(in.today));
    doc.setCellText(kSignatureTable, 1, 3, s.Tester);
    doc.setCellText(kSignatureTable, 2, 1, kProgramVersion);

    // The template's finishing touch: in the standard-deviation mode the
    // results columns that stay blank say so under their headings; otherwise the
    // empty standard-deviation line is taken out. Table 8 was filled above,
    // so its number no longer matters.
    if (sko)
      for (int c = 7; c <= 9; ++c)
        doc.setCellText(
            kResultsTable, 1, c,
            ResultsTable::Headers()[static_cast<std::size_t>(c - 1)] + "\n(не определяется)");
    if (!sko_line) doc.removeTable(kSkoTable);
    if (in.evaluation) AddEvaluationTable(doc, *in.evaluation);
    // After everything, so the tables stay exactly as they are.
    for (const std::string& line : in.closingLines)
      doc.insertBeforeTable(doc.tableCount() + 1, ParagraphXml("Normal", line));

    doc.protect(protection.get());
    out.document.emplace(std::move(doc));
  } catch (const std::bad_alloc&) {
    out.error = "недостаточно памяти";
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace librato
