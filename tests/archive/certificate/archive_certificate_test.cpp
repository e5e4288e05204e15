// A run's calibration certificate issued from the archive: every field the
// certificate must carry read back from the saved document, its numbers
// equal to what `librato-archive evaluation` prints and to the worked
// example's hand-worked values; the numbering within a series, an
// amendment, what verify finds, each refusal, and the run's protocol left
// exactly as it was.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "archive/archive_time.h"
#include "archive/certificate/certificate_issue.h"
#include "archive/certificate/stored_certificate.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/replica_notes.h"
#include "archive_cli.h"
#include "certificate_test_support.h"
#include "evaluation/cipm_reference.h"
#include "protocol/certificate_builder.h"

namespace librato::archive::testing {
namespace {

namespace fs = std::filesystem;

struct Cli {
  int code = -1;
  std::string out, err;
};

// "dd.mm.yyyy" of today, and its year, as the tool dates a certificate.
std::string Today() { return ShortDateText(RealClock().now()); }
std::string ThisYear() { return Today().substr(6); }

// A decimal text with a comma, `decimals` places, from printf (another
// routine than the program's).
std::string Comma(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// U to two significant digits and the mass to the same place, worked with
// printf's rounding: the expected texts of a certificate's row.
struct Row {
  std::string mc, u;
};
Row ExpectedRow(double mctG, double uMg) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1e", uMg);  // "1.4e-01"
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  const int uDecimals = std::max(0, 1 - exponent);
  return {Comma(mctG, uDecimals + 3), Comma(std::strtod(buf, nullptr), uDecimals)};
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, sep);) out.push_back(f);
  return out;
}

// A copy of a package with `from` replaced by `to` in one part.
void CopyPackageWith(const std::string& src, const std::string& dst, const std::string& part,
                     const std::string& from, const std::string& to) {
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
  std::string xml = ZipPart(src, part);
  const std::size_t at = xml.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  xml.replace(at, from.size(), to);
  int err = 0;
  zip_t* za = zip_open(dst.c_str(), 0, &err);
  ASSERT_NE(za, nullptr);
  zip_source_t* s = zip_source_buffer(za, xml.data(), xml.size(), 0);
  ASSERT_GE(zip_file_add(za, part.c_str(), s, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(za), 0);
}

class CertificateTest : public ::testing::Test {
 protected:
  std::string archive() const { return dir_.file("archive.sqlite3"); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string fields(const std::string& extra = "") {
    const std::string path = file("fields.json");
    WriteBytes(path, FieldsJson(extra));
    return path;
  }

  Cli cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--archive", archive()});
    std::ostringstream out, err;
    Cli r;
    r.code = RunArchiveCli(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  CertificateRequest request() {
    const ParsedRequest p = ParseRequestJson(FieldsJson());
    EXPECT_TRUE(p.value) << p.error;
    return p.value.value_or(CertificateRequest{});
  }

  CertificateOrder order(RunId run, const std::string& out) {
    CertificateOrder o;
    o.run = run;
    o.request = request();
    o.templatePath = LIBRATO_TEST_CERTIFICATE_TEMPLATE;
    o.outPath = out;
    o.at = MomentAt(kRunDay + 3);
    return o;
  }

  std::vector<StoredCertificate> certificates() {
    auto store = OpenProgram(archive());
    std::vector<RunAnnex> all;
    EXPECT_TRUE(store->listAnnexes(EntryKind::Certificate, all).ok());
    std::vector<StoredCertificate> out;
    for (const RunAnnex& a : all) out.push_back(ReadCertificate(a.run, a.entry));
    return out;
  }

  TempDir dir_;
};

// The worked example's certificate holds every field a certificate must
// carry; its rows are what `librato-archive evaluation` prints, rounded as
// a certificate reports them, and what docs/EVALUATION.md works by hand.
TEST_F(CertificateTest, EveryFieldIsInTheDocumentAsTheEvaluationGivesIt) {
  const RunId id = RecordRun(archive());
  const std::string docx = file("К-1.docx");
  const Cli issued = cli({"certificate", "last", "--out", docx, "--fields", fields()});
  ASSERT_EQ(issued.code, 0) << issued.err;
  const std::string number = "К-" + ThisYear() + "-0001";
  EXPECT_NE(issued.out.find("certificate " + number + " of run " + std::to_string(id)),
            std::string::npos)
      << issued.out;

  const Cli ev = cli({"evaluation", "last", "--budget"});
  ASSERT_EQ(ev.code, 0) << ev.err;
  std::map<std::string, double> mct, uMg;
  std::map<std::string, std::string> k;
  for (const std::string& line : Split(ev.out, '\n')) {
    const std::vector<std::string> f = Split(line, '\t');
    // number, nominal, m_ct, deviation, U, mpe, verdict, k, k's rule, nu_eff
    if (f.size() == 10 && f[0] != "number") {
      mct[f[0]] = std::stod(f[2]);
      k[f[0]] = f[7];
      EXPECT_EQ(f[8], "fixed") << line;
    }
    if (f.size() >= 4 && f[0] == "budget" && f[2] == "U") uMg[f[1]] = std::stod(f[3]);
  }
  ASSERT_EQ(mct.size(), 2u) << ev.out;
  ASSERT_EQ(uMg.size(), 2u) << ev.out;

  const DocumentText d = ReadDocument(docx);
  // The rows, as the tool's values give them and as worked by hand from
  // the documented lines (100.001320 g, U 0.141 mg; 99.999120 g, 0.316 mg).
  const Row hand[] = {{"100,00132", "0,14"}, {"99,99912", "0,32"}};
  const char* serial[] = {"17", "18"};
  for (int w = 1; w <= 2; ++w) {
    const std::string n = std::to_string(w);
    const Row tool = ExpectedRow(mct[n], uMg[n]);
    EXPECT_EQ(tool.mc, hand[w - 1].mc);
    EXPECT_EQ(tool.u, hand[w - 1].u);
    // One row of the results table: place, nominal, m_c, U, k.
    ASSERT_EQ(k[n], "2.00");
    EXPECT_NE(d.body.find(n + "\n100 г\n" + tool.mc + "\n" + tool.u + "\n2,00\n"),
              std::string::npos)
        << d.body;
    // One row of the items: place, nominal, serial, material, class.
    EXPECT_NE(
        d.body.find(n + "\n100 г\n" + serial[w - 1] + "\nСталь нержавеющая, ρ = 7950 кг/м³\n—\n"),
        std::string::npos)
        << d.body;
  }
  // The air density of the run's conditions by the paper's equation,
  // written again in the test.
  const std::string rho = Comma(librato::testing::PaperAirDensity(20.0, 101325, 0.5, 0.0004), 4);
  for (const std::string& expect :
       {std::string("Сертификат калибровки № ") + number,
        std::string("Лаборатория массы ООО «Метролог»"),
        std::string("630000, Новосибирск, ул. Весовая, 1"),
        std::string("Аттестат аккредитации RA.RU.311234"),
        std::string("ООО «Весы и меры»"),
        std::string("г. Бердск, ул. Заводская, 5"),
        std::string("МК 01-2024 «Гири. Методика калибровки»"),
        std::string("03.05.2024"),
        "Дата выдачи:\n" + Today(),
        std::string("Температура воздуха, °C\n20,0"),
        std::string("Атмосферное давление\n1013,25 гПа"),
        std::string("Относительная влажность воздуха, %\n50"),
        "Плотность воздуха, кг/м³\n" + rho,
        std::string("Поправка на выталкивающую силу воздуха\nвведена"),
        std::string("гиря 100 г класса E2, № Э-1"),
        std::string("С-ВНИИМ/12-03-2024/777 от 12.03.2024"),
        std::string("ФГУП «ВНИИМ им. Д. И. Менделеева»"),
        std::string("Результаты относятся только к откалиброванным объектам."),
        std::string("Начальник лаборатории"),
        std::string("Иванова А. А."),
        std::string("Коэффициент охвата k = 2,00 задан лабораторией; для нормального "
                    "распределения он соответствует вероятности охвата около 95 %.")})
    EXPECT_NE(d.body.find(expect), std::string::npos) << expect << "\n" << d.body;
  // Not asked for: no statement of conformity, and no amendment.
  EXPECT_EQ(d.body.find("заключение о соответствии"), std::string::npos);
  EXPECT_EQ(d.body.find("Взамен"), std::string::npos);
  EXPECT_EQ(d.body.find("{{"), std::string::npos);
  // Every page: the title, the number and the page fields.
  EXPECT_NE(d.header.find("Сертификат калибровки № " + number), std::string::npos) << d.header;
  EXPECT_TRUE(d.pageFields);
  EXPECT_EQ(d.identifier, number);

  // Kept with the run: number, date, authoriser, the document's and the
  // template's SHA-256.
  const std::vector<StoredCertificate> kept = certificates();
  ASSERT_EQ(kept.size(), 1u);
  const StoredCertificate& c = kept.front();
  EXPECT_TRUE(c.problems.empty()) << c.problems.front();
  EXPECT_EQ(c.run, id);
  EXPECT_EQ(c.numberText, number);
  EXPECT_EQ(c.issueDate, Today());
  EXPECT_EQ(c.request.authoriser, "Иванова А. А.");
  EXPECT_EQ(c.sha256, Sha256Sum(docx));
  EXPECT_EQ(c.path, fs::absolute(docx).string());
  EXPECT_EQ(c.templateSha256, Sha256Sum(fs::canonical(c.templatePath).string()));
  EXPECT_EQ(c.numberedBy, "archive");

  const Cli verify = cli({"verify"});
  EXPECT_EQ(verify.code, 0) << verify.out;
  const Cli file = cli({"verify", "--certificate", docx});
  EXPECT_EQ(file.code, 0) << file.out << file.err;
  EXPECT_NE(file.out.find("is certificate " + number + " of run " + std::to_string(id)),
            std::string::npos)
      << file.out;
}

// Asked for, the statement of conformity names the class, each weight's
// verdict and the decision rule; the class the customer stated is printed.
TEST_F(CertificateTest, TheStatementOfConformityNamesTheRule) {
  RecordRun(archive());
  const std::string docx = file("c.docx");
  const Cli issued = cli({"certificate", "last", "--out", docx, "--fields",
                          fields(",\n  \"conformity\": true,\n  \"accuracy_class\": \"F2\"")});
  ASSERT_EQ(issued.code, 0) << issued.err;
  const DocumentText d = ReadDocument(docx);
  // δm of 100 g in F2 is 1.6 mg; both weights lie within it by more than U.
  for (const char* expect : {"заключение о соответствии классу точности F2 по OIML R 111-1",
                             // Each verdict with the inequality that decided it, in mg:
                             // 1.320 ≤ 1.6 − 0.1408; 0.880 ≤ 1.6 − 0.3162.
                             "гиря 1 (№ 17) — соответствует (|m_c − m₀| = 1,320 мг ≤ δm − U = "
                             "1,459 мг); гиря 2 (№ 18) — соответствует (|m_c − m₀| = 0,880 мг ≤ "
                             "δm − U = 1,284 мг)",
                             "Правило принятия решения — OIML R 111-1, пп. 5.2 и 5.3.1",
                             "U ≤ δm/3 и |m_c − m₀| ≤ δm − U", "\nF2\n"})
    EXPECT_NE(d.body.find(expect), std::string::npos) << expect << "\n" << d.body;
  EXPECT_EQ(cli({"verify"}).code, 0);
}

// Each weight's k is the one its U was found with, as the tool prints it;
// the coverage sentence says how k was found: fixed by the laboratory with
// the probability a normal distribution gives it (erf(k/√2): 95.45 % at
// 2, 99.73 % at 3, 99.00 % at 2.576, GUM Table G.1), or Student's t at each
// weight's ν_eff.
TEST_F(CertificateTest, EachWeightsKAndHowItWasFound) {
  struct Case {
    std::optional<double> k;
    const char* kText;     // as the certificate writes k; empty: from ν_eff
    const char* sentence;  // what the coverage sentence must say
  };
  const Case cases[] = {
      {2.0, "2,00",
       "Коэффициент охвата k = 2,00 задан лабораторией; для нормального распределения он "
       "соответствует вероятности охвата около 95 %."},
      {3.0, "3,00",
       "k = 3,00 задан лабораторией; для нормального распределения он соответствует "
       "вероятности охвата около 99,7 %."},
      {2.576, "2,576", "вероятности охвата около 99,0 %."},
      {std::nullopt, "",
       "Коэффициент охвата k — коэффициент Стьюдента для вероятности охвата 95,45 % при "
       "эффективном числе степеней свободы ν_eff"},
  };
  int i = 0;
  for (const Case& c : cases) {
    RunSpec plan;
    plan.start = kRunDay + i;
    plan.inputs.k = c.k;
    const RunId id = RecordRun(archive(), plan);
    const std::string docx = file("k" + std::to_string(i++) + ".docx");
    const Cli issued =
        cli({"certificate", std::to_string(id), "--out", docx, "--fields", fields()});
    ASSERT_EQ(issued.code, 0) << issued.err;
    const Cli ev = cli({"evaluation", std::to_string(id), "--budget"});
    ASSERT_EQ(ev.code, 0) << ev.err;
    const std::string body = ReadDocument(docx).body;
    EXPECT_NE(body.find(c.sentence), std::string::npos) << c.sentence << "\n" << body;
    std::map<std::string, std::string> mct, kOf, nuOf;
    std::map<std::string, double> uMg;
    for (const std::string& line : Split(ev.out, '\n')) {
      const std::vector<std::string> f = Split(line, '\t');
      if (f.size() == 10 && f[0] != "number") {
        mct[f[0]] = f[2];
        kOf[f[0]] = f[7];
        nuOf[f[0]] = f[9];
        EXPECT_EQ(f[8], c.k ? "fixed" : "nu_eff") << line;
      }
      if (f.size() >= 4 && f[0] == "budget" && f[2] == "U") uMg[f[1]] = std::stod(f[3]);
    }
    ASSERT_EQ(kOf.size(), 2u) << ev.out;
    std::string nus;
    for (const auto& [n, k] : kOf) {
      std::string kText = k;
      std::replace(kText.begin(), kText.end(), '.', ',');
      if (c.k) {
        EXPECT_EQ(kText, c.kText);
      }
      const Row row = ExpectedRow(std::stod(mct[n]), uMg.at(n));
      EXPECT_NE(body.find(n + "\n100 г\n" + row.mc + "\n" + row.u + "\n" + kText + "\n"),
                std::string::npos)
          << n << " " << kText << "\n"
          << body;
      std::string nu = nuOf[n] == "inf" ? "∞" : nuOf[n];
      std::replace(nu.begin(), nu.end(), '.', ',');
      nus += (nus.empty() ? "" : "; ") + ("гиря " + n + " — " + nu);
    }
    if (!c.k) {
      EXPECT_NE(body.find("ν_eff: " + nus + "."), std::string::npos) << nus << body;
    }
  }
  EXPECT_EQ(cli({"verify"}).code, 0);
}

// Numbers run within their series (prefix and year); an amendment takes
// the next one, names the one it replaces, its date and why; both files
// verify, the first as replaced; a second amendment of the replaced one and
// a second certificate of the run are refused.
TEST_F(CertificateTest, NumbersRunInTheirSeriesAndAnAmendmentNamesWhatItReplaces) {
  const RunId a = RecordRun(archive());
  RunSpec later;
  later.start = kRunDay + 1;
  const RunId b = RecordRun(archive(), later);
  later.start = kRunDay + 2;
  const RunId c = RecordRun(archive(), later);
  const std::string y = ThisYear();
  auto issue = [&](RunId run, const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"certificate", std::to_string(run), "--out", file(out)};
    args.insert(args.end(), more.begin(), more.end());
    return cli(args);
  };
  ASSERT_EQ(issue(a, "a.docx", {"--fields", fields()}).code, 0);
  ASSERT_EQ(issue(b, "b.docx", {"--fields", fields()}).code, 0);
  const std::string other = file("other.json");
  std::string otherJson = FieldsJson();
  otherJson.replace(otherJson.find("\"К\""), std::string("\"К\"").size(), "\"ЛМ\"");
  WriteBytes(other, otherJson);
  ASSERT_EQ(issue(c, "c.docx", {"--fields", other}).code, 0);
  // Without --fields, the amendment keeps the replaced one's laboratory part.
  const Cli amended = issue(
      a, "a2.docx", {"--amends", "К-" + y + "-0001", "--reason", "исправлен адрес заказчика"});
  ASSERT_EQ(amended.code, 0) << amended.err;

  std::vector<std::string> numbers;
  for (const StoredCertificate& s : certificates()) numbers.push_back(s.numberText);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"К-" + y + "-0001", "К-" + y + "-0002",
                                               "К-" + y + "-0003", "ЛМ-" + y + "-0001"}));
  const DocumentText d = ReadDocument(file("a2.docx"));
  EXPECT_NE(d.body.find("Сертификат калибровки № К-" + y + "-0003"), std::string::npos);
  EXPECT_NE(d.body.find("Взамен сертификата № К-" + y + "-0001 от " + Today() +
                        ". Причина замены: исправлен адрес заказчика"),
            std::string::npos)
      << d.body;
  EXPECT_NE(d.body.find("Лаборатория массы ООО «Метролог»"), std::string::npos);

  const Cli first = cli({"verify", "--certificate", file("a.docx")});
  EXPECT_EQ(first.code, 0) << first.out;
  EXPECT_NE(first.out.find("replaced by К-" + y + "-0003 (исправлен адрес заказчика)"),
            std::string::npos)
      << first.out;
  const Cli second = cli({"verify", "--certificate", file("a2.docx")});
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_NE(second.out.find("it replaces К-" + y + "-0001"), std::string::npos) << second.out;
  EXPECT_EQ(cli({"verify"}).code, 0);

  const Cli again = issue(a, "a3.docx", {"--amends", "К-" + y + "-0001", "--reason", "ещё раз"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("was replaced by К-" + y + "-0003 already"), std::string::npos)
      << again.err;
  const Cli twice = issue(a, "a4.docx", {"--fields", fields()});
  EXPECT_EQ(twice.code, 1);
  EXPECT_NE(twice.err.find("has its certificate К-" + y + "-0003 already"), std::string::npos)
      << twice.err;
  EXPECT_FALSE(fs::exists(file("a3.docx")));
  EXPECT_FALSE(fs::exists(file("a4.docx")));
  // The run's chain, in order.
  const Cli list = cli({"certificates", std::to_string(a)});
  EXPECT_EQ(list.code, 0);
  const std::vector<std::string> lines = Split(list.out, '\n');
  ASSERT_EQ(lines.size(), 2u) << list.out;
  EXPECT_EQ(Split(lines[0], '\t')[1], "К-" + y + "-0001");
  EXPECT_EQ(Split(lines[1], '\t')[1], "К-" + y + "-0003");
  EXPECT_EQ(Split(lines[1], '\t')[3], "К-" + y + "-0001");
}

// Each refusal is one sentence; nothing is written or kept, and no number
// is used up: the next certificate is the series' first.
TEST_F(CertificateTest, EachRefusalIsASentenceAndIssuesNothing) {
  RunSpec open;
  open.end = false;
  RunSpec stopped;
  stopped.outcome = Outcome::Stopped;
  stopped.evaluate = false;
  RunSpec unevaluated;
  unevaluated.evaluate = false;
  RunSpec noU;
  noU.inputs.referenceUmg.reset();
  RunSpec noSerials;
  noSerials.numbers = {};
  RunSpec noClass;
  noClass.inputs.weightClass = evaluation::WeightClass::None;
  const std::string lacking = file("lacking.dotx");
  CopyPackageWith(LIBRATO_TEST_CERTIFICATE_TEMPLATE, lacking, "word/document.xml", "{{weight.u}}",
                  "");
  const std::string noPages = file("nopages.dotx");
  CopyPackageWith(LIBRATO_TEST_CERTIFICATE_TEMPLATE, noPages, "word/header1.xml", "> NUMPAGES <",
                  "> DATE <");
  WriteBytes(file("there.docx"), "a file already there");

  struct Case {
    const char* name;
    RunSpec run;
    std::function<void(CertificateOrder&)> change;
    const char* en;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"open run", open, {}, "has no end"},
      {"stopped run", stopped, {}, "did not finish (stopped)"},
      {"no evaluation", unevaluated, {}, "has no evaluation"},
      {"no U", noU, {}, "weight 1 has no expanded uncertainty U"},
      {"no serial numbers", noSerials, {}, "weight 1 has no serial number"},
      {"laboratory field missing",
       {},
       [](CertificateOrder& o) { o.request.accreditation = " "; },
       "not given: the laboratory's accreditation"},
      {"reference date missing",
       {},
       [](CertificateOrder& o) { o.request.referenceCertificateDate.clear(); },
       "not given: the date of the reference's certificate"},
      {"template lacks a field",
       {},
       [&](CertificateOrder& o) { o.templatePath = lacking; },
       "the template lacks the field {{weight.u}}"},
      {"template numbers no pages",
       {},
       [&](CertificateOrder& o) { o.templatePath = noPages; },
       "the template numbers no pages"},
      {"no template",
       {},
       [&](CertificateOrder& o) { o.templatePath = file("none.dotx"); },
       "cannot be built"},
      {"prefix with a blank",
       {},
       [](CertificateOrder& o) { o.request.numberPrefix = "К 1"; },
       "the number prefix cannot be used"},
      {"conformity without a class", noClass,
       [](CertificateOrder& o) { o.request.conformity = true; }, "names no class"},
      {"server unreachable",
       {},
       [](CertificateOrder& o) { o.numbering.unreachable = "connection refused"; },
       "the laboratory's server cannot be reached (connection refused)"},
      {"amends an unknown certificate",
       {},
       [](CertificateOrder& o) {
         o.request.amends = "К-2024-0009";
         o.request.amendmentReason = "ошибка";
       },
       "has no certificate К-2024-0009"},
      {"file already there",
       {},
       [&](CertificateOrder& o) { o.outPath = file("there.docx"); },
       "exists already"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const RunId id = RecordRun(archive(), k.run);
    CertificateOrder o = order(id, file("out.docx"));
    if (k.change) k.change(o);
    auto store = OpenProgram(archive());
    const IssuedCertificate r = IssueCertificate(*store, o);
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.refusals.empty());
    bool found = false;
    for (const CertificateProblem& p : r.refusals) {
      found = found || p.en.find(k.en) != std::string::npos;
      EXPECT_FALSE(p.ru.empty());
      EXPECT_EQ(p.en.find('\n'), std::string::npos) << p.en;
    }
    EXPECT_TRUE(found) << r.refusals.front().en;
    EXPECT_FALSE(fs::exists(file("out.docx")));
    EXPECT_FALSE(fs::exists(file("out.docx.part")));
    EXPECT_TRUE(certificates().empty());
  }
  EXPECT_EQ(ReadBytes(file("there.docx")), "a file already there");
  // An archive whose runs go to the laboratory's server takes its numbers
  // from there.
  const RunId id = RecordRun(archive());
  {
    OpenOptions companion;
    companion.mode = OpenOptions::Mode::Companion;
    OpenResult opened = OpenSqliteArchive(archive(), companion);
    ASSERT_TRUE(opened.store);
    ReplicaNotes* notes = opened.store->replicaNotes();
    ASSERT_TRUE(notes->noteServer("server-A").ok());
    ASSERT_TRUE(notes->noteHeld(id, 0, Hash{}, "2024-05-03T08:00:00.000+00:00").ok());
    const IssuedCertificate r = IssueCertificate(*opened.store, order(id, file("out.docx")));
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.refusals.empty());
    EXPECT_NE(r.refusals.front().en.find("go to the laboratory's server"), std::string::npos)
        << r.refusals.front().en;
    ASSERT_TRUE(notes->forget(id).ok());
  }
  // Nothing was used up.
  auto store = OpenProgram(archive());
  const IssuedCertificate r = IssueCertificate(*store, order(id, file("out.docx")));
  ASSERT_TRUE(r.ok) << r.refusals.front().en;
  EXPECT_EQ(r.number, "К-2024-0001");
}

// verify computes every printed text again and finds a forged one, finds a
// number issued twice, and tells a certificate's file that was altered, or
// that is no certificate, from the one issued.
TEST_F(CertificateTest, VerifyFindsForgedTextsDoubledNumbersAndAlteredFiles) {
  const RunId a = RecordRun(archive());
  RunSpec later;
  later.start = kRunDay + 1;
  const RunId b = RecordRun(archive(), later);
  later.start = kRunDay + 2;
  const RunId c = RecordRun(archive(), later);
  const std::string docx = file("a.docx");
  ASSERT_EQ(cli({"certificate", std::to_string(a), "--out", docx, "--fields", fields()}).code, 0);
  ASSERT_EQ(cli({"verify"}).code, 0);
  const StoredCertificate issued = certificates().front();

  // What a forger with the archive's own code appends: hashes that fit.
  StoredRun run;
  {
    auto store = OpenProgram(archive());
    ASSERT_TRUE(store->loadRun(a, run).ok());
  }
  Entry forged = run.entries.back();
  ASSERT_EQ(forged.kind, EntryKind::Certificate);
  Entry twice = forged;  // the same number on run b
  for (auto& [name, value] : forged.inputs) {
    if (name == "weight.1.mc") value = "100,00133";
    if (name == "number") value = issued.number.series() + "-0099";
    if (name == "sequence") value = "99";
  }
  {
    auto store = OpenProgram(archive());
    ASSERT_TRUE(AppendToEndedRun(*store, b, {twice}).ok());
    ASSERT_TRUE(AppendToEndedRun(*store, c, {forged}).ok());
  }
  const Cli v = cli({"verify"});
  EXPECT_EQ(v.code, 1);
  EXPECT_NE(v.out.find("certificate " + issued.numberText + " was issued twice: run " +
                       std::to_string(a)),
            std::string::npos)
      << v.out;
  EXPECT_NE(v.out.find("weight 1: mc printed \"100,00133\", the archive gives \"100,00132\""),
            std::string::npos)
      << v.out;

  // The file altered after issue: it names the certificate but is not it.
  const std::string altered = file("altered.docx");
  CopyPackageWith(docx, altered, "word/document.xml", "ООО «Весы и меры»", "ООО «Гири»");
  const Cli f = cli({"verify", "--certificate", altered});
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.out.find("names certificate " + issued.numberText), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("is not the document issued"), std::string::npos) << f.out;
  // A document that is no certificate.
  WriteBytes(file("plain.txt"), "not a certificate");
  const Cli none = cli({"verify", "--certificate", file("plain.txt")});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.out.find("is no certificate of the archive"), std::string::npos) << none.out;
}

// The certificate leaves the run's protocol as it was: the protocol built
// from the archive before and after it is the same document, with or
// without a saved protocol before it.
TEST_F(CertificateTest, TheRunsProtocolStaysTheSame) {
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "with a saved protocol" : "without a saved protocol");
    RunSpec plan;
    plan.start = kRunDay + (saved ? 1 : 0);
    const RunId id = RecordRun(archive(), plan);
    if (saved) {
      auto store = OpenProgram(archive());
      Entry e;
      e.kind = EntryKind::ProtocolSaved;
      e.at = kRunDay + 1.1;
      e.atIso = IsoOf(MomentAt(e.at));
      e.path = file("protocol.docx");
      e.sha256 = std::string(64, 'a');
      ASSERT_TRUE(AppendToEndedRun(*store, id, {e}).ok());
    }
    auto protocolParts = [&] {
      auto store = OpenProgram(archive());
      StoredRun run;
      EXPECT_TRUE(store->loadRun(id, run).ok());
      const StoredTable t = TableOf(run);
      BuildResult built = BuildProtocol(ProtocolInputsOf(run, t, LIBRATO_TEST_PROTOCOL_TEMPLATE));
      EXPECT_TRUE(built.ok()) << built.error;
      if (!built.ok()) return std::string();
      return built.document->partXml("word/document.xml") +
             built.document->partXml("word/footer1.xml");
    };
    const std::string before = protocolParts();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(cli({"certificate", std::to_string(id), "--out",
                   file(std::string("p") + (saved ? "1" : "0") + ".docx"), "--fields", fields()})
                  .code,
              0);
    EXPECT_EQ(protocolParts(), before);
  }
}

}  // namespace
}  // namespace librato::archive::testing
