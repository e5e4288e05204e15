// A generated protocol through a real word processor: LibreOffice converts it
// to PDF and the PDF's text holds what the protocol should show.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "evaluation/evaluation_test_support.h"
#include "protocol/lp_printing.h"
#include "protocol/process_runner.h"
#include "protocol/protocol_builder.h"
#include "protocol_sample_run.h"
#include "protocol_test_support.h"
#include "results/results_table.h"

namespace librato {
namespace {

bool Installed(const char* program) {
  return RunProcess({"sh", "-c", std::string("command -v ") + program}, 10000).succeeded();
}

// The protocol built from `in`, converted by LibreOffice to PDF and read back
// as laid-out text; empty with a failure recorded when any step fails.
std::string PdfTextOf(const ProtocolInputs& in) {
  BuildResult built = BuildProtocol(in);
  EXPECT_TRUE(built.ok()) << built.error;
  if (!built.ok()) return {};
  testing::TempDir dir;
  const std::string docx = dir.file("protocol.docx");
  EXPECT_TRUE(built.document->save(docx).ok);
  LibreOfficePrinter::Options o;
  o.convertTimeoutMs = 300000;  // a cold start of the office suite on a busy machine
  const auto pdf = LibreOfficePrinter(o).convertToPdf(docx, dir.path.string());
  EXPECT_FALSE(pdf.pdf.empty()) << pdf.error;
  if (pdf.pdf.empty()) return {};
  const ProcessResult text = RunProcess({"pdftotext", "-layout", pdf.pdf, "-"}, 60000);
  EXPECT_TRUE(text.succeeded()) << text.err;
  return text.out;
}

TEST(RoundTrip, LibreOfficeShowsCustomerResultsAndVersion) {
  if (!Installed("soffice") || !Installed("pdftotext"))
    GTEST_SKIP() << "LibreOffice (soffice) or pdftotext is not installed";
  ResultsTable results;
  results.setRowCount(4);
  const char* rows[][9] = {
      {"1", "10:00:01", "A1", "Э-1", "200,0001", "", "", "", ""},
      {"2", "10:00:31", "B1", "17", "200,0004", "", "", "", ""},
      {"3", "10:01:02", "A2", "Э-1", "200,0002", "0,00025", "0,00025", "200,98765", "0,00035"},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 9; ++c) results.setCell(c, r + 1, rows[r][c]);
  ProtocolInputs in;
  in.results = &results;
  in.templatePath = LIBRATO_TEST_BUILD_TEMPLATE;
  in.params.WeightCount = 1;
  in.params.GroupCycle = false;
  in.params.Customer = "Заказчик Круглов";
  in.params.ProtocolNumber = "451";
  in.balanceModel = "CP224S";
  in.balanceSerial = 1234;
  in.decimals = 4;
  in.today = 46367.5;
  const std::string text = PdfTextOf(in);
  ASSERT_FALSE(text.empty());
  for (const char* expect : {"Заказчик Круглов", "200,98765", "Version 1.0.43C", "Метод ABA",
                             "на весах CP224S № 1234", "451", "11.12.2026"})
    EXPECT_NE(text.find(expect), std::string::npos) << expect << "\n" << text;
}

// With the evaluation on, the reader sees its heading, each weight's row
// with its verdict, and the rule line naming the rule and the table of δm.
TEST(RoundTrip, LibreOfficeShowsTheEvaluationTableAndItsRuleLine) {
  if (!Installed("soffice") || !Installed("pdftotext"))
    GTEST_SKIP() << "LibreOffice (soffice) or pdftotext is not installed";
  ResultsTable results;
  testing::FillSampleTable(results);
  ProtocolInputs in = testing::SampleProtocolInputs(results);
  evaluation::RunOfEvaluation run;
  run.params = in.params;
  run.table = &results;
  run.decimals = 4;
  const evaluation::MpeTable mpe = testing::ShippedMpeTable();
  in.evaluation = evaluation::Evaluate(run, testing::WorkedExampleInputs(), &mpe);
  const std::string text = PdfTextOf(in);
  ASSERT_FALSE(text.empty());
  // pdftotext lays a row out on one line; a long cell may wrap, so the
  // verdict is looked for on its own.
  for (const char* expect :
       {"Оценка соответствия", "Заключение", "100,001320", "0,141", "1,600", "99,999120", "0,316",
        "k (задан)", "соответствует классу F2", "OIML R 111-1", "oiml-r111-mpe-", "CIPM-2007",
        "Поверитель"})
    EXPECT_NE(text.find(expect), std::string::npos) << expect << "\n" << text;
  // Before the signatures.
  EXPECT_LT(text.find("Оценка соответствия"), text.find("Поверитель"));
}

// A protocol of 125 rows, several pages, as LibreOffice lays it out: every
// row number on one line with its time, and on every page the protocol
// number and "Лист N из M" with the page's own N and the total M.
TEST(RoundTrip, LongProtocolKeepsRowNumbersOnOneLineAndNumbersEveryPage) {
  if (!Installed("soffice") || !Installed("pdftotext"))
    GTEST_SKIP() << "LibreOffice (soffice) or pdftotext is not installed";
  constexpr int kRows = 125;
  ResultsTable results;
  results.setRowCount(kRows + 1);
  for (int i = 1; i <= kRows; ++i) {
    char time[16];
    const int secs = 36000 + 31 * i;
    std::snprintf(time, sizeof time, "%d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
    const bool a = i % 2 == 1;
    const std::string label = (a ? "A" : "B") + std::to_string((i + 1) / 2);
    const std::string cells[] = {std::to_string(i), time, label, a ? "Э-1" : std::to_string(i / 2),
                                 "200,0001"};
    for (int c = 0; c < 5; ++c) results.setCell(c, i, cells[c]);
  }
  ProtocolInputs in;
  in.results = &results;
  in.templatePath = LIBRATO_TEST_BUILD_TEMPLATE;
  in.params.WeightCount = kRows / 2;
  in.params.GroupCycle = false;
  in.params.ProtocolNumber = "451-Б";
  in.balanceModel = "CP224S";
  in.decimals = 4;
  in.today = 46367.5;
  const std::string text = PdfTextOf(in);
  ASSERT_FALSE(text.empty());

  // Pages end with a form feed.
  std::vector<std::string> pages;
  std::stringstream all(text);
  for (std::string page; std::getline(all, page, '\f');)
    if (page.find_first_not_of(" \n") != std::string::npos) pages.push_back(page);
  ASSERT_GE(pages.size(), 3u) << "125 rows need several pages";
  const std::string total = std::to_string(pages.size());
  for (std::size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k + 1));
    EXPECT_NE(pages[k].find("Протокол № 451-Б"), std::string::npos) << pages[k];
    EXPECT_NE(pages[k].find("Лист " + std::to_string(k + 1) + " из " + total), std::string::npos)
        << pages[k];
  }
  for (int i = 1; i <= kRows; ++i) {
    const std::regex row("(^|\n) *" + std::to_string(i) + " +[0-9]+:[0-9]{2}:[0-9]{2}");
    EXPECT_TRUE(std::regex_search(text, row)) << "row " << i << " not on one line";
  }
}

}  // namespace
}  // namespace librato
