// The protocol built from the project's template, read back by unzipping it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "link/clock.h"
#include "link/data_folders.h"
#include "protocol/protocol_builder.h"
#include "protocol_test_support.h"
#include "results/results_table.h"

namespace librato {
namespace {

using testing::SavedDocument;
using testing::TempDir;
using testing::TextOf;

// 2026-12-11 as a day number.
constexpr DateTime kToday = 46367.6;

// Tables of the template as the program addresses them; after a build outside
// the standard-deviation mode table 7 is gone and table 8 is the 7th.
constexpr int kResults = 5;

// Fills rows 1 to 3 of the results grid; row 0 is left for the heading. Only row 3 carries the
// computed columns 5 to 8, so the tests can see whether those columns are copied or blanked.
void FillResults(ResultsTable& t) {
  const char* rows[][9] = {
      {"1", "10:00:01", "A1", "Э-1", "200,0001", "", "", "", ""},
      {"2", "10:00:31", "B1", "17", "200,0004", "", "", "", ""},
      {"3", "10:01:02", "A2", "Э-1", "200,0002", "0,00025", "0,00025", "200,00035", "0,00035"},
  };
  // Four rows are one heading row plus three readings. The protocol's results table is expected to
  // match this with a heading row and three data rows.
  t.setRowCount(4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 9; ++c) t.setCell(c, r + 1, rows[r][c]);
}

// SetUp fills a baseline of one weight measured by the ABA method, outside the standard-deviation
// mode. Each test edits in_ and then calls build(), which builds, saves and reopens the protocol
// as a SavedDocument.
class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillResults(results_);
    in_.results = &results_;
    // The template path comes from the build setup, so these tests use the project's real
    // template.
    in_.templatePath = LIBRATO_TEST_BUILD_TEMPLATE;
    in_.balanceModel = "CP224S";
    in_.balanceSerial = 21905123;
    in_.decimals = 4;
    // bCount counts B readings. The standard-deviation tests raise it to 2; with 1 the mode keeps
    // the mass columns (see StandardDeviationModeWithTooFewReadingsKeepsTheColumns).
    in_.bCount = 1;
    in_.today = kToday;
    SessionParameters& s = in_.params;
    s.WeightCount = 1;
    s.GroupCycle = false;
    s.MethodABA = true;
    s.CyclesToWeight = 1;
    s.LoadInCycle = 1;
    s.NominalText = "200";
    s.RealText = "200,00012";
    s.AccuracyClass = "E2";
    s.CertifNum = "С-123/45";
    s.ReferenceNumber = "Э-1";
    s.Customer = "ООО «Весы и гири»";
    s.Company = "Лаборатория массы";
    s.Tester = "Иванов И. И.";
    s.Temperature = "20";
    s.Humidity = "50";
    s.Pressure = "1013,25";
    s.PressureUnitIndex = PressureUnit::HPa;
    s.PressureUnitText = "мбар (гПа)";
    s.ProtocolNumber = "17";
  }
  // Builds from in_, saves into the temp folder and reopens the file, so every check reads the
  // document as a reader would see it after unzipping.
  SavedDocument build() {
    BuildResult r = BuildProtocol(in_);
    EXPECT_TRUE(r.ok()) << r.error;
    // Throwing stops the test here, so no cell checks run against a document that was never built.
    if (!r.ok()) throw std::runtime_error(r.error);
    const std::string path = dir_.file("protocol.docx");
    EXPECT_TRUE(r.document->save(path).ok);
    return SavedDocument(path);
  }
  ResultsTable results_;
  ProtocolInputs in_;
  TempDir dir_;
};

// Cells are addressed as (table, row, column) counted from 1. Table 2 row 2 holds the reference
// weight's five fields in the order they are listed.
TEST_F(BuildTest, ParametersLandInTheirCells) {
  SavedDocument d = build();
  EXPECT_EQ(d.paragraph(2), "Протокол № 17");
  EXPECT_EQ(d.cell(1, 1, 2), "ООО «Весы и гири»");
  EXPECT_EQ(d.cell(1, 2, 2), "Лаборатория массы");
  const char* reference[] = {"200", "200,00012", "E2", "С-123/45", "Э-1"};
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(d.cell(2, 2, c), reference[c - 1]) << c;
  EXPECT_EQ(d.cell(3, 1, 2), "20");
  EXPECT_EQ(d.cell(3, 1, 5), "50");
  EXPECT_EQ(d.cell(3, 2, 2), "1013,25");
  EXPECT_EQ(d.cell(3, 2, 3), "мбар (гПа)");
  // Signatures: the 7th table once the standard-deviation line is gone.
  ASSERT_EQ(d.tables(), 7);
  // Signatures sit in the 7th table because this build runs outside the standard-deviation mode.
  EXPECT_EQ(d.cell(7, 1, 3), "Иванов И. И.");
  EXPECT_EQ(d.cell(7, 2, 1), "Version 1.0.43C");
  EXPECT_EQ(d.cell(7, 3, 2), "11.12.2026");
}

// The footer's first paragraph carries the protocol number, while the PAGE and NUMPAGES field
// instructions in it must survive the build unchanged.
TEST_F(BuildTest, FooterCarriesTheProtocolNumberAndKeepsThePageFields) {
  SavedDocument d = build();
  const std::string footer = d.parts.at("word/footer1.xml");
  testing::Xml x(footer);
  EXPECT_EQ(TextOf(x.one("(//w:p)[1]")), "Протокол № 17");
  std::vector<std::string> fields;
  for (auto i : x.all("//w:instrText")) fields.push_back(i.node().text().get());
  EXPECT_EQ(fields, (std::vector<std::string>{" PAGE ", " NUMPAGES "}));
}

// Outside the standard-deviation mode its table goes, and so do the empty
// paragraphs that spaced it: one stays, so that the tables around do not
// merge.
TEST_F(BuildTest, RemovedDeviationTableTakesItsSpacingAlong) {
  // Body children between two tables of the template or the protocol.
  auto between = [](const SavedDocument& d, int first) {
    // Collects each body node after table `first` up to the next table, as its element name plus
    // ":text" when it has text.
    std::vector<std::string> out;
    for (pugi::xml_node n = d.table(first).next_sibling(); n && std::string(n.name()) != "w:tbl";
         n = n.next_sibling())
      out.push_back(std::string(n.name()) + (TextOf(n).empty() ? "" : ":" + TextOf(n)));
    return out;
  };
  SavedDocument plain = build();
  ASSERT_EQ(plain.tables(), 7);
  // Exactly one empty paragraph is expected where the deviation table and its spacing were
  // removed.
  EXPECT_EQ(between(plain, 6), std::vector<std::string>{"w:p"});

  // These four settings are the ones every test here uses to enter the standard-deviation mode
  // with a value.
  in_.params.DetermineSKO = true;
  in_.params.WeightCount = 10;
  in_.bCount = 2;
  in_.balanceSko = 0.0001;
  SavedDocument sko = build();
  ASSERT_EQ(sko.tables(), 8);
  EXPECT_EQ(between(sko, 6), std::vector<std::string>{"w:p"});
  EXPECT_EQ(between(sko, 7), std::vector<std::string>{"w:p"});
}

// Protocol row i+1, column c+1 must equal grid row i, column c: the grid counts columns from 0,
// the document from 1, and the heading row comes first.
TEST_F(BuildTest, ResultsRowsFollowTheHeadingRowWithTheMethod) {
  SavedDocument d = build();
  ASSERT_EQ(d.rows(kResults), 4);
  EXPECT_EQ(d.cell(kResults, 1, 3), "Метод ABA");
  EXPECT_EQ(d.cell(kResults, 1, 5), "Показания, г");
  for (int i = 1; i <= 3; ++i)
    for (int c = 0; c < 9; ++c)
      EXPECT_EQ(d.cell(kResults, i + 1, c + 1), results_.cell(c, i)) << i << "," << c;
}

TEST_F(BuildTest, MethodCellAndSchemeTexts) {
  struct Case {
    bool group, aba;
    int load, cycles, weights;
    const char *method, *scheme, *cycles_text;
  };
  // Grouping or the ABA method gives "Метод ABA"; only the plain ABBA case says "Метод ABBA". With
  // grouping the scheme becomes "A<load>BA" and the cycles text is "1" whatever CyclesToWeight
  // says, e.g. load 3 and cycles 4 give "A3BA" and "1".
  const Case cases[] = {
      {false, true, 1, 2, 3, "Метод ABA", "ABA", "2"},
      {false, false, 1, 3, 2, "Метод ABBA", "ABBA", "3"},
      {true, false, 3, 4, 5, "Метод ABA", "A3BA", "1"},
      {true, true, 10, 1, 10, "Метод ABA", "A10BA", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    in_.params.GroupCycle = c.group;
    in_.params.MethodABA = c.aba;
    in_.params.LoadInCycle = c.load;
    in_.params.CyclesToWeight = c.cycles;
    in_.params.WeightCount = c.weights;
    SavedDocument d = build();
    EXPECT_EQ(d.cell(kResults, 1, 3), c.method);
    EXPECT_EQ(d.cell(4, 1, 3), std::to_string(c.weights));
    EXPECT_EQ(d.cell(4, 2, 3), c.scheme);
    EXPECT_EQ(d.cell(4, 3, 3), c.cycles_text);
  }
}

TEST_F(BuildTest, HeadingNamesOneWeightOrSeveralAndTheBalance) {
  for (int weights : {1, 2}) {
    in_.params.WeightCount = weights;
    SavedDocument d = build();
    // Paragraph 3 takes the plural form once more than one weight is measured; paragraph 4 names
    // the balance model and serial.
    EXPECT_EQ(d.paragraph(3), std::string("определения массы при поверке/калибровке ") +
                                  (weights > 1 ? "гирь " : "гири "));
    EXPECT_EQ(d.paragraph(4), "на весах CP224S № 21905123");
  }
}

// The balance reports its model in its 8-bit code page; the operator's
// fields may hold anything. The protocol stays a document every reader opens.
TEST_F(BuildTest, BalanceModelInItsCodePageAndAnyFieldBytesGiveAValidDocument) {
  // The model is given in the balance's own 8-bit code page and must appear converted in paragraph
  // 4, with the control byte dropped.
  in_.balanceModel = "\xC2\xCB\xD0-200\x01";  // ВЛР-200 and a stray control byte
  in_.params.Customer = "ООО \xFF\x01<Весы>";
  in_.params.Tester = std::string("Иванов") + std::string("\0\x0B", 2);
  in_.params.ProtocolNumber = "17\xC0";
  SavedDocument d = build();
  // The document part must still be well-formed XML 1.0 in UTF-8 after these inputs.
  EXPECT_TRUE(testing::IsXml10Utf8(d.parts.at("word/document.xml")));
  EXPECT_EQ(d.paragraph(4), "на весах ВЛР-200 № 21905123");
  // The expected texts show that a byte that is not valid UTF-8 becomes one U+FFFD replacement
  // character. The control bytes, including the NUL and vertical tab after the tester's name, are
  // dropped.
  EXPECT_EQ(d.cell(1, 1, 2), "ООО \xEF\xBF\xBD<Весы>");
  EXPECT_EQ(d.cell(7, 1, 3), "Иванов");
  EXPECT_EQ(d.paragraph(2), "Протокол № 17\xEF\xBF\xBD");

  in_.params.DetermineSKO = true;
  in_.params.WeightCount = 10;
  in_.bCount = 2;
  in_.balanceSko = 0.0001;
  EXPECT_EQ(build().paragraph(3), "определение СКО весов ВЛР-200 № 21905123");
}

// A balance of a text family names itself: the heading says what it said,
// its serial number with letters as text, and the step of its readings.
TEST_F(BuildTest, ATextFamilysBalanceIsNamedAsItSaid) {
  struct Case {
    const char* family;
    const char* model;
    const char* serial;
    const char* capacity;
    int decimals;
    const char* named;
  };
  // The expected names show the model and serial as sent, with a point in the capacity turned into
  // a comma. The unit is given in Russian, and d follows from decimals: 5 gives "0,00001 г", 0
  // gives "1 г". An empty model and serial leave only the family name.
  const Case cases[] = {
      {"mt-sics", "WXS205SDU WXA-Bridge", "B207696838", "220.00900 g", 5,
       "WXS205SDU WXA-Bridge № B207696838 (MT-SICS, Max 220,00900 г, d = 0,00001 г)"},
      {"mt-sics", "T72XW Standard", "1126493049", "50.00 kg", 0,
       "T72XW Standard № 1126493049 (MT-SICS, Max 50,00 кг, d = 1 г)"},
      {"sbi", "MSE1203S-100-DR", "0031801165", "", 3,
       "MSE1203S-100-DR № 0031801165 (SBI, d = 0,001 г)"},
      // A balance that knows no identity commands: its family names it.
      {"sbi", "", "", "", 2, "SBI (d = 0,01 г)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    in_.balanceFamily = c.family;
    in_.balanceModel = c.model;
    in_.balanceSerialText = c.serial;
    in_.balanceCapacity = c.capacity;
    in_.decimals = c.decimals;
    in_.params.DetermineSKO = false;
    SavedDocument d = build();
    EXPECT_EQ(d.paragraph(4), std::string("на весах ") + c.named);
    // The same name must also appear in the standard-deviation heading.
    in_.params.DetermineSKO = true;
    in_.params.WeightCount = 10;
    in_.bCount = 2;
    in_.balanceSko = 0.0001;
    EXPECT_EQ(build().paragraph(3), std::string("определение СКО весов ") + c.named);
    // This restores the fixture's weight count; the next case resets DetermineSKO itself.
    in_.params.WeightCount = 1;
  }
}

TEST_F(BuildTest, AirDensityWithEitherPressureUnit) {
  struct Case {
    const char *t, *h, *p;
    PressureUnit unit;
    const char* unit_text;
    const char* density;
  };
  // Expected values computed apart from the program, from the single
  // precision readings of the fields.
  const Case cases[] = {
      {"20", "50", "1013,25", PressureUnit::HPa, "мбар (гПа)", "1,199260"},
      {"20", "50", "760", PressureUnit::MmHg, "мм рт.ст.", "1,199260"},
      {"21,3", "45.5", "755,2", PressureUnit::MmHg, "мм рт.ст.", "1,186470"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    in_.params.Temperature = c.t;
    in_.params.Humidity = c.h;
    in_.params.Pressure = c.p;
    in_.params.PressureUnitIndex = c.unit;
    in_.params.PressureUnitText = c.unit_text;
    SavedDocument d = build();
    EXPECT_EQ(d.cell(3, 2, 3), c.unit_text);
    EXPECT_EQ(d.cell(3, 2, 5), c.density);
  }
  // DensityText rounds to six decimals with a comma: 1.19925954 gives "1,199260" and 0.0123456789
  // gives "0,012346".
  EXPECT_EQ(DensityText(1.19925954), "1,199260");
  EXPECT_EQ(DensityText(0.0123456789), "0,012346");
}

// The unit the protocol prints is the unit the density is computed in: the
// text decides, whatever item of the list was selected before it was typed.
TEST_F(BuildTest, AirDensityFollowsThePrintedUnitTextOnly) {
  struct Case {
    const char* p;
    PressureUnit index;  // what the list's index said
    const char* unit_text;
    const char* density;  // empty: not computed
  };
  // Only the exact texts "мбар (гПа)" and "мм рт.ст." select a unit; the list index is ignored.
  // Any other spelling, an extra space, or an empty text leaves the density cell empty, while the
  // pressure and its unit text are still printed.
  const Case cases[] = {
      {"1013,25", PressureUnit::MmHg, "мбар (гПа)", "1,199260"},
      {"760", PressureUnit::HPa, "мм рт.ст.", "1,199260"},
      {"1013,25", PressureUnit::MmHg, "гПа", ""},
      {"760", PressureUnit::MmHg, "мм рт. ст.", ""},
      {"760", PressureUnit::MmHg, " мм рт.ст.", ""},
      {"1013,25", PressureUnit::HPa, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit_text);
    in_.params.Pressure = c.p;
    in_.params.PressureUnitIndex = c.index;
    in_.params.PressureUnitText = c.unit_text;
    SavedDocument d = build();
    EXPECT_EQ(d.cell(3, 2, 2), c.p);
    EXPECT_EQ(d.cell(3, 2, 3), c.unit_text);
    EXPECT_EQ(d.cell(3, 2, 5), c.density);
  }
}

TEST_F(BuildTest, EmptyAmbientFieldsLeaveTheTemplateCells) {
  struct Case {
    const char *t, *h, *p;
    bool pressure_written, density_written;
  };
  // Per these cases, the density is written only when all three fields hold a nonzero value. A
  // zero temperature ("0") or humidity ("0,0") leaves it empty like a missing field does, and the
  // unit text is printed only together with a pressure.
  const Case cases[] = {
      {"", "50", "1013", true, false},   {"20", "", "1013", true, false},
      {"0", "50", "1013", true, false},  {"20", "0,0", "1013", true, false},
      {"20", "50", "", false, false},    {"", "", "", false, false},
      {"  ", "50", "1013", true, false}, {"20", "50", "1013", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.t) + "|" + c.h + "|" + c.p);
    in_.params.Temperature = c.t;
    in_.params.Humidity = c.h;
    in_.params.Pressure = c.p;
    SavedDocument d = build();
    // A temperature made only of spaces is expected to leave its cell empty; any other text is
    // printed as typed.
    EXPECT_EQ(d.cell(3, 1, 2),
              std::string(c.t).find_first_not_of(' ') == std::string::npos ? "" : c.t);
    EXPECT_EQ(d.cell(3, 1, 5), c.h);
    EXPECT_EQ(d.cell(3, 2, 2), c.pressure_written ? c.p : "");
    EXPECT_EQ(d.cell(3, 2, 3), c.pressure_written ? "мбар (гПа)" : "");
    EXPECT_EQ(d.cell(3, 2, 5).empty(), !c.density_written);
  }
}

// Text that is not a number fails the whole build, and the error names the humidity field.
TEST_F(BuildTest, FieldThatIsNoNumberFailsTheBuild) {
  in_.params.Humidity = "влажно";
  const BuildResult r = BuildProtocol(in_);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("Влажность"), std::string::npos) << r.error;
}

TEST_F(BuildTest, StepTimeSpreadsRoundedToTenths) {
  struct Case {
    double place_max, place_min, remove_max, remove_min;  // seconds
    const char *place, *remove;
  };
  // Each spread is max minus min, rounded to tenths with a comma. 12.34−10.0=2.34 gives "2,3",
  // 5.06−5.0=0.06 gives "0,1", 7.04−7.0=0.04 gives "0" and 61.5−1.0=60.5 gives "60,5"; a zero
  // result prints as a bare "0".
  const Case cases[] = {
      {12.34, 10.0, 5.06, 5.0, "2,3", "0,1"},
      {20.25, 10.0, 7.04, 7.0, "10,3", "0"},
      {3.0, 3.0, 61.5, 1.0, "0", "60,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    in_.reportPlaceMax = Seconds(c.place_max);
    in_.reportPlaceMin = Seconds(c.place_min);
    in_.reportRemoveMax = Seconds(c.remove_max);
    in_.reportRemoveMin = Seconds(c.remove_min);
    SavedDocument d = build();
    EXPECT_EQ(d.cell(6, 1, 2), c.place);
    EXPECT_EQ(d.cell(6, 2, 2), c.remove);
  }
  // No step timed: the start values give a spread of 0.
  in_ = ProtocolInputs{in_.params,
                       &results_,
                       1,
                       "CP224S",
                       1,
                       {},
                       4,
                       0,
                       10000000,
                       0,
                       10000000,
                       kToday,
                       LIBRATO_TEST_BUILD_TEMPLATE,
                       {},
                       {},
                       {},
                       {},
                       {}};
  // The inputs were rebuilt positionally with the start values of the step timings, so no spread
  // comes from timed steps.
  SavedDocument d = build();
  EXPECT_EQ(d.cell(6, 1, 2), "0");
  EXPECT_EQ(d.cell(6, 2, 2), "0");
  // SpanSeconds turns a Seconds span into float seconds, e.g. 3723.5 s stays 3723.5.
  EXPECT_FLOAT_EQ(SpanSeconds(Seconds(3723.5)), 3723.5f);
}

// In this mode paragraph 4 is no longer a balance line, and an eighth table holds the deviation,
// 0.000123 printed as "0,00012". Grid columns 1 to 6 are copied while 7 to 9 are blanked, and the
// signatures move to table 8.
TEST_F(BuildTest, StandardDeviationModeBlanksTheMassColumnsAndFillsTable7) {
  in_.params.DetermineSKO = true;
  in_.params.WeightCount = 10;
  in_.bCount = 2;
  in_.balanceSko = 0.000123;
  SavedDocument d = build();
  EXPECT_EQ(d.paragraph(3), "определение СКО весов CP224S № 21905123");
  EXPECT_EQ(d.paragraph(4), "Заказчик:") << "no balance line in this mode";
  ASSERT_EQ(d.tables(), 8);
  EXPECT_EQ(d.cell(7, 1, 1), "СКО =");
  EXPECT_EQ(d.cell(7, 1, 2), "0,00012");
  EXPECT_EQ(d.cell(7, 1, 3), "г");
  for (int i = 1; i <= 3; ++i) {
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(d.cell(kResults, i + 1, c), results_.cell(c - 1, i));
    for (int c = 7; c <= 9; ++c) EXPECT_EQ(d.cell(kResults, i + 1, c), "") << i << "," << c;
  }
  EXPECT_EQ(d.cell(kResults, 1, 8), "Масса, г\n(не определяется)");
  EXPECT_EQ(d.cell(kResults, 1, 6), "Xi (Xj), г");
  EXPECT_EQ(d.cell(8, 1, 3), "Иванов И. И.");
  EXPECT_EQ(d.cell(8, 2, 1), "Version 1.0.43C");
}

// A run stopped after two B readings but before the A that closes them has no
// value: the protocol shows no "СКО =" line rather than one with an empty
// value; the mass columns stay blank as in the mode.
TEST_F(BuildTest, StandardDeviationModeWithoutAValueShowsNoDeviationLine) {
  // Without a balanceSko value the whole "СКО =" table is dropped (7 tables remain), but the mass
  // columns are still blanked and retitled.
  in_.params.DetermineSKO = true;
  in_.params.WeightCount = 10;
  in_.bCount = 2;
  in_.balanceSko.reset();
  SavedDocument d = build();
  EXPECT_EQ(d.parts.at("word/document.xml").find("СКО ="), std::string::npos);
  ASSERT_EQ(d.tables(), 7);
  EXPECT_EQ(d.cell(7, 1, 3), "Иванов И. И.");
  EXPECT_EQ(d.cell(kResults, 4, 8), "");
  EXPECT_EQ(d.cell(kResults, 1, 8), "Масса, г\n(не определяется)");
}

// With a bCount of 1 the mode keeps the mass column and its heading, and the build ends with 7
// tables.
TEST_F(BuildTest, StandardDeviationModeWithTooFewReadingsKeepsTheColumns) {
  in_.params.DetermineSKO = true;
  in_.bCount = 1;
  in_.balanceSko = 0.5;
  SavedDocument d = build();
  EXPECT_EQ(d.tables(), 7);
  EXPECT_EQ(d.cell(kResults, 4, 8), "200,00035");
  EXPECT_EQ(d.cell(kResults, 1, 8), "Масса, г");
}

// An empty grid still gives the heading row and one blank data row.
TEST_F(BuildTest, EmptyResultsTableStillGivesOneEmptyRow) {
  ResultsTable empty;
  in_.results = &empty;
  SavedDocument d = build();
  ASSERT_EQ(d.rows(kResults), 2);
  for (int c = 1; c <= 9; ++c) EXPECT_EQ(d.cell(kResults, 2, c), "");
}

// The document must be protected for form editing, with the protection element placed directly
// before w:defaultTabStop. Its content type must be a main document, not a template.
TEST_F(BuildTest, DocumentIsProtectedAndNoLongerATemplate) {
  SavedDocument d = build();
  testing::Xml settings(d.parts.at("word/settings.xml"));
  pugi::xml_node dp = settings.one("//w:documentProtection");
  ASSERT_TRUE(dp);
  EXPECT_STREQ(dp.attribute("w:edit").value(), "forms");
  EXPECT_STREQ(dp.next_sibling().name(), "w:defaultTabStop");
  EXPECT_NE(d.parts.at("[Content_Types].xml").find("document.main+xml"), std::string::npos);
  EXPECT_EQ(d.parts.at("[Content_Types].xml").find("template.main+xml"), std::string::npos);
}

// A missing file and a truncated archive must both fail with the path named in the error, and the
// results grid keeps every value it had.
TEST_F(BuildTest, MissingOrDamagedTemplateReportsItsCauseAndLeavesTheResults) {
  const std::string damaged = dir_.file("ABA.dotx");
  ASSERT_TRUE(WriteFileAtomically(damaged, "PK\x03\x04 truncated").ok);
  for (const std::string& path : {dir_.file("missing.dotx"), damaged}) {
    SCOPED_TRACE(path);
    in_.templatePath = path;
    const BuildResult r = BuildProtocol(in_);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
  }
  EXPECT_EQ(results_.rowCount(), 4);
  EXPECT_EQ(results_.cell(4, 3), "200,0002");
}

// Before the start folder has Templates/ABA.dotx the lookup returns some other path; once the file
// exists, the lookup takes it.
TEST(TemplateLookup, StartFolderFirstThenTheProgramsCopy) {
  TempDir dir;
  EXPECT_NE(ProtocolTemplatePath(dir.path.string()), (dir.path / "Templates/ABA.dotx").string());
  std::filesystem::create_directories(dir.path / "Templates");
  ASSERT_TRUE(WriteFileAtomically(dir.file("Templates/ABA.dotx"), "x").ok);
  EXPECT_EQ(ProtocolTemplatePath(dir.path.string()), (dir.path / "Templates/ABA.dotx").string());
}

// The start folder's template is found whatever the case of its names, as
// the system the names come from finds it and as the data files are found;
// an exact name goes first.
TEST(TemplateLookup, TheStartFoldersTemplateIsFoundWithoutRegardToCase) {
  namespace fs = std::filesystem;
  struct Case {
    std::vector<const char*> files;  // made below the start folder
    const char* found;               // "": not the start folder's
  };
  // Folder and file names match regardless of case, but an exact match wins over a differently
  // cased one. Other extensions, and a folder named ABA.dotx, are never taken.
  const Case cases[] = {
      {{"templates/ABA.dotx"}, "templates/ABA.dotx"},
      {{"TEMPLATES/aba.DOTX"}, "TEMPLATES/aba.DOTX"},
      {{"Templates/aba.dotx", "Templates/ABA.dotx"}, "Templates/ABA.dotx"},
      {{"templates/ABA.dotx", "Templates/ABA.dotx"}, "Templates/ABA.dotx"},
      {{"Templates/ABA.dotx.bak", "Templates/ABA.dot"}, ""},
      {{"Templates/ABA.dotx/inner"}, ""},  // a folder of that name is no template
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    TempDir dir;
    for (const char* f : c.files) {
      fs::create_directories((dir.path / f).parent_path());
      ASSERT_TRUE(WriteFileAtomically(dir.file(f), "x").ok);
    }
    const std::string got = ProtocolTemplatePath(dir.path.string());
    if (*c.found) {
      EXPECT_EQ(got, (dir.path / c.found).string());
    } else {
      // When nothing in the start folder qualifies, the result must not be a regular file under
      // that folder; rfind(…, 0) == 0 tests for the prefix.
      EXPECT_FALSE(got.rfind(dir.path.string(), 0) == 0 && fs::is_regular_file(got)) << got;
    }
  }
}

// Started in the home folder (as from the desktop's menu), a template lying
// there is not taken unless the laboratory named that folder; the
// laboratory's own copy below $XDG_DATA_HOME goes before the program's.
TEST(TemplateLookup, TheHomeFolderCountsOnlyWhenNamed) {
  namespace fs = std::filesystem;
  // Sets an environment variable for the test's lifetime and on destruction restores the old
  // value, or removes the variable if it was unset, so later tests see the original environment.
  struct Env {
    const char* name;
    std::string old;
    bool was;
    Env(const char* n, const std::string& value) : name(n) {
      const char* v = ::getenv(n);
      was = v != nullptr;
      if (v) old = v;
      ::setenv(n, value.c_str(), 1);
    }
    ~Env() {
      if (was) {
        ::setenv(name, old.c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  };
  TempDir dir;
  const fs::path home = dir.path / "home";
  const fs::path own = dir.path / "data" / "librato" / "templates" / "ABA.dotx";
  fs::create_directories(home / "Templates");
  ASSERT_TRUE(WriteFileAtomically((home / "Templates/ABA.dotx").string(), "x").ok);
  // HOME and XDG_DATA_HOME both point into the temp folder, so the lookup cannot reach real user
  // files.
  const Env h("HOME", home.string()), d("XDG_DATA_HOME", (dir.path / "data").string());

  // CountedStartFolder decides whether the home folder counts as a start folder; only with the
  // second argument true is the home folder's template taken.
  const auto fromHome = [&] { return ProtocolTemplatePath(CountedStartFolder(home.string())); };
  const auto named = [&] { return ProtocolTemplatePath(CountedStartFolder(home.string(), true)); };
  // Without naming, the lookup falls back to a packaged ABA.dotx that exists outside the home
  // folder.
  const std::string packaged = fromHome();
  EXPECT_NE(packaged, (home / "Templates/ABA.dotx").string());
  EXPECT_TRUE(fs::is_regular_file(packaged)) << packaged;
  EXPECT_EQ(fs::path(packaged).filename(), "ABA.dotx");
  EXPECT_EQ(named(), (home / "Templates/ABA.dotx").string());

  // A copy under $XDG_DATA_HOME/librato/templates now goes before the packaged one, yet a named
  // home folder still wins.
  fs::create_directories(own.parent_path());
  ASSERT_TRUE(WriteFileAtomically(own.string(), "y").ok);
  EXPECT_EQ(fromHome(), own.string());
  EXPECT_EQ(named(), (home / "Templates/ABA.dotx").string());
}

}  // namespace
}  // namespace librato
