// A run's calibration certificate through the program as the operator
// makes it (librato-demo --calibration drives the archive window's
// "Сертификат…"): the laboratory's copy of the template in its data folder
// is the one used and recorded, the file's keys as the laboratory writes
// them, the document's rows equal to what librato-archive evaluation prints
// of the run, its PDF beside it, and the archive's check of the file.

#include <gtest/gtest.h>

#include <zip.h>
#include <algorithm>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "archive/certificate/stored_certificate.h"
#include "archive/sqlite_store.h"
#include "support/program_run.h"

namespace librato::testing {
namespace {

namespace fs = std::filesystem;

std::string ZipPart(const std::string& path, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return {};
  std::string data;
  zip_stat_t st;
  if (zip_stat(za, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    data.resize(static_cast<std::size_t>(st.size));
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
  }
  zip_close(za);
  return data;
}

// The texts of a part, one w:t after another, each paragraph a line.
std::string Texts(const std::string& xml) {
  std::string out;
  static const std::regex piece("<w:t(?: [^>]*)?>([^<]*)</w:t>|</w:p>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), piece), end; it != end; ++it)
    out += (*it)[1].matched ? (*it)[1].str() : "\n";
  return out;
}

std::string Comma(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

TEST(DemoCertificate, TheOperatorIssuesTheRunsCertificateFromTheLaboratorysTemplate) {
  ScratchDir dir("librato-certificate");
  std::ofstream(dir / "evaluation.json") << R"({"class": "F2", "reference_U_mg": 0.05,
    "reference_k": 2, "reference_instability_mg": 0.02, "reference_density": 8000,
    "reference_density_u": 30, "test_material": "Сталь нержавеющая", "temperature_u": 0.1,
    "pressure_u": 0.5, "humidity_u": 2, "balance_s_mg": 0.03, "sensitivity_u_mg": 0.005,
    "eccentricity_u_mg": 0.003})";
  // The keys of the issue's list, without a prefix (the demo's is "К").
  std::ofstream(dir / "calibration.json") << R"({"laboratory": "Лаборатория массы",
    "address": "Новосибирск, ул. Весовая, 1", "accreditation": "RA.RU.311234",
    "method": "МК 01-2024", "authoriser": "Иванова А. А.",
    "authoriser_function": "Начальник лаборатории", "reference_certificate": "С-777",
    "reference_certificate_date": "12.03.2024", "reference_laboratory": "ВНИИМ",
    "customer_address": "г. Бердск", "conformity": true})";
  // The laboratory's own copy: the shipped one with one more entry, which
  // every certificate made from it keeps.
  const fs::path own = fs::path(dir / "data") / "librato" / "templates" / "Certificate.dotx";
  fs::create_directories(own.parent_path());
  fs::copy_file(LIBRATO_TEST_BUILD_CERTIFICATE, own);
  {
    int err = 0;
    zip_t* za = zip_open(own.c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    const std::string mark = "laboratory-mark";
    zip_source_t* s = zip_source_buffer(za, mark.data(), mark.size(), 0);
    ASSERT_GE(zip_file_add(za, mark.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(za), 0);
  }
  const std::string archive = dir / "archive.sqlite3";
  const std::string docx = dir / "certificate.docx";
  const RunResult demo = RunProgram(
      {LIBRATO_DEMO_PROGRAM,
       "--port",
       "23",
       "--weights",
       "1",
       "--individual",
       "1",
       "--tests",
       "100.0012",
       "--customer",
       "ООО «Весы и меры»",
       "--reference-number",
       "Э-1",
       "--numbers",
       "17",
       "--temperature",
       "20,0",
       "--humidity",
       "50",
       "--pressure",
       "1013,25",
       "--pressure-unit",
       "hpa",
       "--evaluation",
       dir / "evaluation.json",
       "--evaluation-out",
       dir / "ev.tsv",
       "--archive",
       archive,
       "--calibration",
       dir / "calibration.json",
       "--calibration-out",
       docx},
      {"XDG_DATA_HOME=" + (dir / "data"), "QT_QPA_PLATFORM=offscreen"}, dir.path().string(), 600);
  ASSERT_EQ(demo.status, 0) << demo.err;
  ASSERT_TRUE(fs::exists(docx)) << demo.err;
  EXPECT_TRUE(fs::exists(dir / "certificate.pdf")) << demo.err;
  EXPECT_EQ(ZipPart(docx, "laboratory-mark"), "laboratory-mark");

  // The rows as the tool prints the run's evaluation, rounded as worked
  // out in the test: U to two significant digits, m_c to its place.
  const RunResult ev =
      RunProgram({LIBRATO_ARCHIVE_PROGRAM, "--archive", archive, "evaluation", "last", "--budget"});
  ASSERT_EQ(ev.status, 0) << ev.err;
  std::smatch m;
  // number, nominal, m_ct, deviation, U, mpe, verdict, k, k's rule, nu_eff
  ASSERT_TRUE(std::regex_search(
      ev.out, m,
      std::regex("\n1\t100\\.0\t([0-9.]+)\t[^\t]*\t[^\t]*\t[^\t]*\t[a-z]+\t([0-9.]+)\t")));
  const double mct = std::stod(m[1]);
  std::string k = m[2];
  std::replace(k.begin(), k.end(), '.', ',');
  ASSERT_TRUE(std::regex_search(ev.out, m, std::regex("budget\t1\tU\t([0-9.]+)\t")));
  char sci[32];
  std::snprintf(sci, sizeof sci, "%.1e", std::stod(m[1]));
  const int uDecimals = std::max(0, 1 - std::atoi(std::strchr(sci, 'e') + 1));
  const std::string body = Texts(ZipPart(docx, "word/document.xml"));
  EXPECT_NE(body.find("1\n100 г\n" + Comma(mct, uDecimals + 3) + "\n" +
                      Comma(std::strtod(sci, nullptr), uDecimals) + "\n" + k + "\n"),
            std::string::npos)
      << ev.out << body;
  for (const char* expect :
       {"Лаборатория массы", "RA.RU.311234", "ООО «Весы и меры»", "г. Бердск", "1\n100 г\n17\n",
        "Учебный сертификат", "заключение о соответствии классу точности F2",
        "Результаты относятся только к откалиброванным объектам"})
    EXPECT_NE(body.find(expect), std::string::npos) << expect << "\n" << body;
  EXPECT_TRUE(std::regex_search(Texts(ZipPart(docx, "word/header1.xml")),
                                std::regex("Сертификат калибровки № К-[0-9]{4}-0001")));

  // Kept with the run, with the laboratory's template; the file checks.
  const RunResult list =
      RunProgram({LIBRATO_ARCHIVE_PROGRAM, "--archive", archive, "certificates", "last"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(fs::absolute(docx).string()), std::string::npos) << list.out;
  {
    archive::OpenOptions o;
    o.mode = archive::OpenOptions::Mode::Existing;
    archive::OpenResult opened = archive::OpenSqliteArchive(archive, o);
    ASSERT_TRUE(opened.store) << opened.status.detail;
    std::optional<archive::RunId> last;
    ASSERT_TRUE(opened.store->lastRun(last).ok() && last);
    archive::StoredRun run;
    ASSERT_TRUE(opened.store->loadRun(*last, run).ok());
    const std::vector<archive::StoredCertificate> c = archive::CalibrationCertificatesOf(run);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(fs::canonical(c[0].templatePath), fs::canonical(own));
  }
  const RunResult verify =
      RunProgram({LIBRATO_ARCHIVE_PROGRAM, "--archive", archive, "verify", "--certificate", docx});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  const RunResult all = RunProgram({LIBRATO_ARCHIVE_PROGRAM, "--archive", archive, "verify"});
  EXPECT_EQ(all.status, 0) << all.out;
}

}  // namespace
}  // namespace librato::testing
