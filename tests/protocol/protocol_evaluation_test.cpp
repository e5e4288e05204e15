// The evaluation's table in the protocol: absent, the document is what the
// program saved before the evaluation existed; present, one heading, one
// table of the weights and one rule line before the signatures, nothing of
// the other tables changed.

#include <gtest/gtest.h>

#include <regex>

#include "evaluation/evaluation_test_support.h"
#include "protocol/evaluation_table.h"
#include "protocol/protocol_builder.h"
#include "protocol_sample_run.h"
#include "protocol_test_support.h"
#include "results/results_table.h"

namespace librato {
namespace {

using testing::ReadZip;
using testing::SavedDocument;
using testing::TempDir;
using testing::TextOf;
using testing::ZipNames;

// The protection's salt is new at every build, and its hash with it.
std::string WithoutSalt(const std::string& settings) {
  static const std::regex salted(R"re(w:(hash|salt)="[^"]*")re");
  return std::regex_replace(settings, salted, "w:$1=\"-\"");
}

std::string Save(const ProtocolInputs& in, const TempDir& dir, const std::string& name) {
  BuildResult built = BuildProtocol(in);
  EXPECT_TRUE(built.ok()) << built.error;
  const std::string path = dir.file(name);
  if (built.ok()) {
    EXPECT_TRUE(built.document->save(path).ok);
  }
  return path;
}

evaluation::EvaluationResult SampleEvaluation(const ResultsTable& table,
                                              evaluation::WeightClass c) {
  evaluation::RunOfEvaluation run;
  run.params = testing::SampleParams();
  run.table = &table;
  run.decimals = 4;
  evaluation::EvaluationInputs in = testing::WorkedExampleInputs();
  in.weightClass = c;
  const evaluation::MpeTable mpe = testing::ShippedMpeTable();
  return evaluation::Evaluate(run, in, &mpe);
}

TEST(EvaluationInProtocol, OffTheDocumentIsTodaysPartForPart) {
  ResultsTable table;
  testing::FillSampleTable(table);
  TempDir dir;
  const std::string path = Save(testing::SampleProtocolInputs(table), dir, "off.docx");
  const std::string fixture =
      std::string(LIBRATO_TEST_PROTOCOL_FIXTURES) + "/sample-run-protocol.docx";
  EXPECT_EQ(ZipNames(path), ZipNames(fixture));
  const auto got = ReadZip(path), want = ReadZip(fixture);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, bytes] : want) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.count(name));
    if (name == "word/settings.xml") {
      EXPECT_NE(got.at(name), bytes) << "a new salt every time";
      EXPECT_EQ(WithoutSalt(got.at(name)), WithoutSalt(bytes));
    } else {
      EXPECT_EQ(got.at(name), bytes);
    }
  }
}

TEST(EvaluationInProtocol, OnOneTableAndTheRuleLineBeforeTheSignatures) {
  ResultsTable table;
  testing::FillSampleTable(table);
  TempDir dir;
  ProtocolInputs in = testing::SampleProtocolInputs(table);
  const SavedDocument off(Save(in, dir, "off.docx"));
  in.evaluation = SampleEvaluation(table, evaluation::WeightClass::F1);
  const SavedDocument on(Save(in, dir, "on.docx"));

  // Today: seven tables (the deviation table is taken out), the signatures last.
  ASSERT_EQ(off.tables(), 7);
  ASSERT_EQ(on.tables(), 8);
  // Tables 1 to 6 and the signatures unchanged, cell for cell.
  auto tableText = [](const SavedDocument& d, int t) {
    std::string s;
    for (auto tr : d.table(t).select_nodes("w:tr"))
      for (auto tc : tr.node().select_nodes("w:tc")) s += TextOf(tc.node()) + "|";
    return s;
  };
  for (int t = 1; t <= 6; ++t) EXPECT_EQ(tableText(on, t), tableText(off, t)) << t;
  EXPECT_EQ(tableText(on, 8), tableText(off, 7));

  // The heading right before the new table, the rule line right after it.
  const pugi::xml_node tbl = on.table(7);
  EXPECT_EQ(TextOf(tbl.previous_sibling("w:p")), "Оценка соответствия");
  const std::string rule = TextOf(tbl.next_sibling("w:p"));
  EXPECT_NE(rule.find("OIML R 111-1"), std::string::npos) << rule;
  EXPECT_NE(rule.find("U ≤ δm/3 и |m_ct − m₀| ≤ δm − U; при |m_ct − m₀| − U > δm гиря не "
                      "соответствует классу при любой U."),
            std::string::npos)
      << rule;
  EXPECT_NE(rule.find("U = k·u_c, k = 2,00 задан лабораторией."), std::string::npos) << rule;
  EXPECT_NE(rule.find("oiml-r111-mpe-mg.csv»"), std::string::npos) << rule;
  EXPECT_NE(rule.find("строка 21 (100 g)"), std::string::npos) << rule;
  EXPECT_NE(rule.find("CIPM-2007: ρ_a = 1,19931 кг/м³"), std::string::npos) << rule;
  EXPECT_NE(rule.find("поправка на выталкивающую силу воздуха введена"), std::string::npos);

  // Headings and one row per weight: the worked example under class F1
  // (m_ct 100,0013199 g, Δ 1,31995 mg, U 0,14084 mg, δm 0,5 mg; weight 2
  // with U 0,31597 mg > δm/3 but 0,880 − 0,316 > 0,5: outside whatever U).
  ASSERT_EQ(on.rows(7), 3);
  const char* headings[] = {"№",     "Номинал, г", "m_ct, г", "m_ct − m₀, г",
                            "U, мг", "k (задан)",  "δm, мг",  "Заключение"};
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(on.cell(7, 1, c), headings[c - 1]);
  const char* row1[] = {"1 (17)",
                        "100",
                        "100,001320",
                        "0,001320",
                        "0,141",
                        "2,00",
                        "0,500",
                        "не соответствует классу F1: |m_ct − m₀| − U = 1,179 мг > δm = 0,500 мг: "
                        "вне класса при любой U"};
  const char* row2[] = {"2 (18)",
                        "100",
                        "99,999120",
                        "-0,000880",
                        "0,316",
                        "2,00",
                        "0,500",
                        "не соответствует классу F1: |m_ct − m₀| − U = 0,564 мг > δm = 0,500 мг: "
                        "вне класса при любой U"};
  for (int c = 1; c <= 8; ++c) {
    EXPECT_EQ(on.cell(7, 2, c), row1[c - 1]) << c;
    EXPECT_EQ(on.cell(7, 3, c), row2[c - 1]) << c;
  }
  EXPECT_TRUE(testing::IsXml10Utf8(on.parts.at("word/document.xml")));
}

TEST(EvaluationInProtocol, ConformingAndUndecidedTextsAndAReasonInPlaceOfAVerdict) {
  ResultsTable table;
  testing::FillSampleTable(table);
  const auto f2 = SampleEvaluation(table, evaluation::WeightClass::F2);
  EXPECT_EQ(VerdictText(f2, f2.weights[0]), "соответствует классу F2");
  const auto none = SampleEvaluation(table, evaluation::WeightClass::None);
  const EvaluationTexts t = EvaluationTextsOf(none);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][6], "");  // no δm
  EXPECT_EQ(t.rows[0][7], "класс не выбран: только U");
  EXPECT_NE(t.ruleLine.find("Класс не выбран"), std::string::npos);
}

// What the rule line and the k column say: k from ν_eff with each weight's
// k and ν_eff, a correction not applied counted in the verdict, air outside
// the equation's range.
TEST(EvaluationInProtocol, TheKOfEachWeightTheUncorrectedCAndTheWarnings) {
  ResultsTable table;
  testing::FillSampleTable(table);
  evaluation::RunOfEvaluation run;
  run.params = testing::SampleParams();
  run.params.Temperature = "28,5";
  run.table = &table;
  run.decimals = 4;
  evaluation::EvaluationInputs in = testing::WorkedExampleInputs();
  in.k.reset();
  in.buoyancy = evaluation::BuoyancyChoice::NotApplied;
  const evaluation::MpeTable mpe = testing::ShippedMpeTable();
  const EvaluationTexts t = EvaluationTextsOf(evaluation::Evaluate(run, in, &mpe));
  EXPECT_EQ(t.headings[5], "k (по ν_eff)");
  // GUM Table G.2: ν_eff 3,96 (the warmer air changes u_c a little) → k(3)
  // = 3,31, shown cut as 3,9, never 4,0 beside k(3); 1,2 → k(1) = 13,97.
  EXPECT_EQ(t.rows[0][5], "3,31; ν_eff = 3,9");
  EXPECT_EQ(t.rows[1][5], "13,97; ν_eff = 1,2");
  EXPECT_NE(t.ruleLine.find("k — коэффициент Стьюдента для 95,45 % при ν_eff по формуле "
                            "Уэлча–Саттерсуэйта"),
            std::string::npos)
      << t.ruleLine;
  EXPECT_NE(t.ruleLine.find("поправка на выталкивающую силу воздуха не введена: |C| учтена в "
                            "заключении (|m_ct − m₀| + |C| ≤ δm − U"),
            std::string::npos)
      << t.ruleLine;
  EXPECT_NE(t.ruleLine.find("Внимание: условия вне области формулы CIPM-2007 (15–27 °C, "
                            "600–1100 гПа)"),
            std::string::npos)
      << t.ruleLine;
}

TEST(EvaluationInProtocol, InsertingBodyContentAtTheEndOrBrokenXml) {
  DocxDocument doc = DocxDocument::Open(LIBRATO_TEST_BUILD_TEMPLATE);
  const int tables = doc.tableCount();
  doc.insertBeforeTable(tables + 1, "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/>");
  EXPECT_EQ(doc.tableCount(), tables + 1);
  EXPECT_EQ(doc.rowCount(tables + 1), 1);
  doc.setCellText(tables + 1, 1, 1, "в конце & <после>");
  EXPECT_EQ(doc.cellText(tables + 1, 1, 1), "в конце & <после>");
  // The section properties stay the body's last child.
  const std::string xml = doc.partXml("word/document.xml");
  EXPECT_LT(xml.rfind("<w:tbl>"), xml.rfind("<w:sectPr"));
  EXPECT_THROW(doc.insertBeforeTable(1, "<w:p>"), DocxError);
  EXPECT_THROW(doc.insertBeforeTable(tables + 3, "<w:p/>"), DocxError);
  EXPECT_EQ(doc.tableCount(), tables + 1);
}

}  // namespace
}  // namespace librato
