// librato-archive as the laboratory's operator runs it: several programs on
// one archive issuing at once never issue one number, and the certificate's
// PDF, made by LibreOffice, shows every field with the values
// `librato-archive evaluation` prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "certificate_test_support.h"
#include "support/program_run.h"
#include "support/test_operator.h"

namespace librato::archive::testing {
namespace {

namespace fs = std::filesystem;
using librato::testing::RunProgram;
using librato::testing::RunResult;
using librato::testing::TestOperator;

class CertificatePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestOperator& op = TestOperator::Get();
    if (!op.ready()) GTEST_SKIP() << op.problem();
    const std::string why = op.cannotRun(LIBRATO_ARCHIVE_PROGRAM);
    ASSERT_TRUE(why.empty()) << why;
    WriteBytes(dir_.file("fields.json"), FieldsJson());
  }
  // The folder and what is in it handed to the operator.
  void give() const { TestOperator::Get().give(dir_.path.string()); }
  RunResult tool(std::vector<std::string> args) const {
    args.insert(args.begin(), {LIBRATO_ARCHIVE_PROGRAM, "--archive", archive()});
    // The operator's own data folders: no laboratory copy of the template.
    return RunProgram(TestOperator::Get().command(args, {"HOME=" + dir_.path.string(),
                                                         "XDG_DATA_HOME=" + dir_.file("data")}),
                      {}, dir_.path.string(), 600);
  }
  std::string archive() const { return dir_.file("archive.sqlite3"); }

  TempDir dir_;
};

// Eight programs at once, each issuing one run's certificate: eight
// numbers, the series from 1 without a gap, and the archive verifies.
TEST_F(CertificatePrograms, ProgramsAtOnceOnOneArchiveNeverIssueOneNumber) {
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i) {
    RunSpec plan;
    plan.start = kRunDay + i;
    RecordRun(archive(), plan);
  }
  give();
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> programs;
  for (int i = 0; i < kRuns; ++i)
    programs.emplace_back([this, i, &results] {
      results[static_cast<std::size_t>(i)] = tool({"certificate", std::to_string(i + 1), "--out",
                                                   dir_.file("c" + std::to_string(i + 1) + ".docx"),
                                                   "--fields", dir_.file("fields.json")});
    });
  for (std::thread& p : programs) p.join();
  std::set<std::string> numbers;
  const std::string year = ShortDateText(RealClock().now()).substr(6);
  for (int i = 0; i < kRuns; ++i) {
    const RunResult& r = results[static_cast<std::size_t>(i)];
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("certificate (\\S+) of run ([0-9]+)")))
        << r.out;
    EXPECT_EQ(m[2].str(), std::to_string(i + 1));
    numbers.insert(m[1].str());
    // Each document carries the number its program said.
    EXPECT_EQ(ReadDocument(dir_.file("c" + std::to_string(i + 1) + ".docx")).identifier,
              m[1].str());
  }
  std::set<std::string> expected;
  for (int i = 1; i <= kRuns; ++i) {
    char seq[8];
    std::snprintf(seq, sizeof seq, "%04d", i);
    expected.insert("К-" + year + "-" + seq);
  }
  EXPECT_EQ(numbers, expected);
  const RunResult verify = tool({"verify"});
  EXPECT_EQ(verify.status, 0) << verify.out;
  // The files are the operator's.
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("c1.docx").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, TestOperator::Get().switches() ? TestOperator::Get().uid() : ::geteuid());
}

// The PDF LibreOffice makes of the certificate holds every field, the rows
// as `librato-archive evaluation` gives them, and its page's place.
TEST_F(CertificatePrograms, ThePdfShowsEveryFieldWithTheEvaluationsValues) {
  if (RunProgram({"sh", "-c", "command -v soffice && command -v pdftotext"}).status != 0)
    GTEST_SKIP() << "LibreOffice (soffice) or pdftotext is not installed";
  RecordRun(archive());
  give();
  const RunResult issued = tool({"certificate", "last", "--out", dir_.file("c.docx"), "--pdf",
                                 "--fields", dir_.file("fields.json")});
  ASSERT_EQ(issued.status, 0) << issued.err;
  ASSERT_NE(issued.out.find("pdf: " + dir_.file("c.pdf")), std::string::npos) << issued.out;
  const RunResult text = RunProgram({"pdftotext", "-layout", dir_.file("c.pdf"), "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  const RunResult ev = tool({"evaluation", "last"});
  ASSERT_EQ(ev.status, 0) << ev.err;
  // The tool's lines: 100.001320 g with U 0.141 mg, 99.999120 g with 0.316
  // mg; two significant digits of U, the mass to its place, worked by hand.
  EXPECT_NE(ev.out.find("1\t100.0\t100.001320\t1.320\t0.141\t"), std::string::npos) << ev.out;
  EXPECT_NE(ev.out.find("2\t100.0\t99.999120\t-0.880\t0.316\t"), std::string::npos) << ev.out;
  const std::string year = ShortDateText(RealClock().now()).substr(6);
  const std::string today = ShortDateText(RealClock().now());
  // pdftotext lays a table row out on one line: its cells apart by blanks.
  auto row = [](std::vector<std::string> cells) {
    std::string re;
    for (const std::string& c : cells) re += (re.empty() ? "" : "\\s+") + c;
    return std::regex(re);
  };
  EXPECT_TRUE(std::regex_search(text.out, row({"1", "100 г", "100,00132", "0,14", "2,00"})))
      << text.out;
  EXPECT_TRUE(std::regex_search(text.out, row({"2", "100 г", "99,99912", "0,32", "2,00"})));
  EXPECT_TRUE(std::regex_search(text.out, row({"1", "100 г", "17", "Сталь нержавеющая"})));
  EXPECT_TRUE(std::regex_search(text.out, row({"2", "100 г", "18", "Сталь нержавеющая"})));
  // The text with its lines joined, as a reader reads across a break.
  std::string flat = std::regex_replace(text.out, std::regex("-\n\\s*"), "-");
  flat = std::regex_replace(flat, std::regex("\\s+"), " ");
  for (const std::string& expect :
       {"Сертификат калибровки № К-" + year + "-0001", std::string("страница 1 из 1"),
        std::string("Лаборатория массы ООО «Метролог»"), std::string("RA.RU.311234"),
        std::string("ООО «Весы и меры»"), std::string("г. Бердск, ул. Заводская, 5"),
        std::string("МК 01-2024"), std::string("03.05.2024"), today, std::string("1013,25 гПа"),
        std::string("введена"), std::string("гиря 100 г класса E2, № Э-1"),
        std::string("С-ВНИИМ/12-03-2024/777"), std::string("Менделеева"),
        std::string("Результаты относятся только к откалиброванным объектам."),
        std::string("Иванова А. А."), std::string("Начальник лаборатории")})
    EXPECT_NE(flat.find(expect), std::string::npos) << expect << "\n" << text.out;
}

}  // namespace
}  // namespace librato::archive::testing
