// The evaluation's forms for keeping and for the tools: the inputs as
// name/value pairs and back, the JSON input file, the result lines, and the
// two data files the laboratory edits.
#include <gtest/gtest.h>

#include <cmath>

#include "evaluation/evaluation_text.h"
#include "evaluation_test_support.h"
#include "support/comma_locale.h"
#include "support/sample_run.h"

namespace librato::evaluation {
namespace {

// Each field gets a value other than its default, picked to strain the text form: 0.1 and 1/3 have
// no exact binary value, the material name holds a comma and quotes, 1e-300 and 123456.789 sit far
// apart in size, and the sensitivity is an explicit zero.
EvaluationInputs EveryFieldSet() {
  EvaluationInputs in;
  in.weightClass = WeightClass::M2;
  in.referenceUmg = 0.1;  // no exact binary value
  in.referenceK = 2.01;
  in.referenceDof = 8;
  in.referenceInstabilityMg = 1.0 / 3;
  in.referenceAirDensity = 1.1834;
  in.referenceDensity.source = DensitySource::Material;
  in.referenceDensity.material = "Латунь, \"старая\"";
  in.referenceDensity.rho = 8400;
  in.referenceDensity.u = 85;
  in.testDensity.source = DensitySource::ClassLimits;
  in.testDensity.halfWidth = 1e-300;
  in.temperatureU = 0.05;
  in.pressureU = 0.3;
  in.humidityU = 2.5;
  in.co2 = 0.00045;
  in.co2U = 0.00005;
  in.balanceSmg = 0.0123456789012345;
  in.balanceSsource = "определение СКО от 03.02.2026, прогон 17";
  in.balanceSdof = 9;
  in.sensitivityUmg = 0;
  in.eccentricityUmg = 7e-7;
  in.magnetismUmg = 123456.789;
  in.k = 2.5;
  in.buoyancy = BuoyancyChoice::NotApplied;
  return in;
}

TEST(InputPairs, EveryFieldRoundTripsExactly) {
  // Both the default inputs, with their unset fields, and the fully set ones must survive PairsOf
  // then InputsOfPairs with nothing reported as unknown or unreadable.
  for (const EvaluationInputs& in : {EvaluationInputs{}, EveryFieldSet()}) {
    const Pairs pairs = PairsOf(in);
    // PairsOf writes one pair for every name, set or not, in the order of InputNames.
    ASSERT_EQ(pairs.size(), InputNames().size());
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i].first, InputNames()[i]);
    std::vector<std::string> unknown, unreadable;
    const EvaluationInputs back = InputsOfPairs(pairs, &unknown, &unreadable);
    EXPECT_TRUE(unknown.empty());
    EXPECT_TRUE(unreadable.empty());
    EXPECT_TRUE(back == in);
    // Besides the whole-struct comparison, the doubles least likely to survive a decimal printing
    // are compared directly, so a shortened print of 0.1 or of 1e-300 fails here.
    EXPECT_EQ(back.referenceUmg, in.referenceUmg);  // bit for bit
    EXPECT_EQ(back.balanceSmg, in.balanceSmg);
    EXPECT_EQ(back.testDensity.halfWidth, in.testDensity.halfWidth);
  }
}

TEST(InputPairs, NamesAreStableAndUnsetFieldsAreEmpty) {
  // The names a stored run keeps: changing one breaks every archive (the
  // first set's names all stay; four were added with the degrees of
  // freedom, ρ_al and u(x_CO2)).
  const std::vector<std::string> names = {"class",
                                          "reference_U_mg",
                                          "reference_k",
                                          "reference_dof",
                                          "reference_instability_mg",
                                          "reference_density_source",
                                          "reference_material",
                                          "reference_density",
                                          "reference_density_u",
                                          "reference_air_density",
                                          "test_density_source",
                                          "test_material",
                                          "test_density",
                                          "test_density_u",
                                          "test_density_half_width",
                                          "temperature_u",
                                          "pressure_u",
                                          "humidity_u",
                                          "co2",
                                          "co2_u",
                                          "balance_s_mg",
                                          "balance_s_source",
                                          "balance_s_dof",
                                          "sensitivity_u_mg",
                                          "eccentricity_u_mg",
                                          "magnetism_u_mg",
                                          "k",
                                          "buoyancy_correction"};
  // The order counts as well as the names: the vectors are compared element by element, and the
  // fixed-k check below relies on "k" being second to last.
  EXPECT_EQ(InputNames(), names);
  const Pairs p = PairsOf(EvaluationInputs{});
  // A name missing from the pairs yields "?", so it fails differently from a field that is present
  // but empty.
  auto value = [&](const char* n) {
    for (const auto& [k, v] : p)
      if (k == n) return v;
    return std::string("?");
  };
  EXPECT_EQ(value("class"), "");
  EXPECT_EQ(value("reference_U_mg"), "");
  // Defaults that have a value are written out: reference k is 2 and the CO2 fraction is 0.0004,
  // the same fraction the support file's air density uses when none is given.
  EXPECT_EQ(value("reference_k"), "2");
  EXPECT_EQ(value("co2"), "0.0004");
  // k from ν_eff unless a fixed k is entered; ρ_al, u(x_CO2), the ν not given.
  EXPECT_EQ(value("k"), "nu_eff");
  EXPECT_EQ(value("reference_air_density"), "");
  EXPECT_EQ(value("co2_u"), "");
  EXPECT_EQ(value("reference_dof"), "");
  EXPECT_EQ(value("balance_s_dof"), "");
  EXPECT_EQ(value("buoyancy_correction"), "auto");
  // A fixed k is its number, and reads back.
  EvaluationInputs fixed;
  fixed.k = 3;
  // Index size() − 2 is "k", because only "buoyancy_correction" follows it in the name list.
  EXPECT_EQ(PairsOf(fixed)[InputNames().size() - 2],
            (std::pair<std::string, std::string>{"k", "3"}));
  // InputsOfPairs takes a partial list, and the reporting vectors can be left out; names not given
  // keep their defaults.
  EXPECT_EQ(InputsOfPairs({{"k", "3"}}).k, 3.0);
  EXPECT_FALSE(InputsOfPairs({{"k", "nu_eff"}}).k.has_value());
}

TEST(InputPairs, UnknownNamesAndUnreadableValuesAreReported) {
  std::vector<std::string> unknown, unreadable;
  // "2,5" uses a decimal comma, which is not read; "class_limits" is accepted for the test
  // weight's density but reported for the reference's; "yes" is not a buoyancy choice.
  const EvaluationInputs in = InputsOfPairs({{"class", "F1"},
                                             {"k", "2,5"},
                                             {"reference_U_mg", "0.2"},
                                             {"colour", "blue"},
                                             {"test_density_source", "class_limits"},
                                             {"reference_density_source", "class_limits"},
                                             {"buoyancy_correction", "yes"}},
                                            &unknown, &unreadable);
  EXPECT_EQ(in.weightClass, WeightClass::F1);
  EXPECT_EQ(in.referenceUmg, 0.2);
  EXPECT_FALSE(in.k.has_value());  // the unreadable value leaves the default
  EXPECT_EQ(in.testDensity.source, DensitySource::ClassLimits);
  // A name that is not an input goes only to unknown; a known name with a bad value goes to
  // unreadable, in the order given.
  EXPECT_EQ(unknown, std::vector<std::string>{"colour"});
  EXPECT_EQ(unreadable,
            (std::vector<std::string>{"k", "reference_density_source", "buoyancy_correction"}));
}

// The list begins with a comment line and a header, and its second row quotes both a name and a
// source that contain commas, so the CSV quoting is exercised.
MaterialList Materials() {
  auto parsed = ParseMaterials(
      "# test list\nname,density_kg_m3,u_kg_m3,source\nСталь нержавеющая,7950,70,R 111\n"
      "\"Латунь, литая\",8400,85,\"table, B.7\"\n");
  EXPECT_TRUE(parsed.value) << parsed.error;
  return parsed.value.value_or(MaterialList{});
}

TEST(JsonInput, TheIssuesKeysTheirUnitsAndTheDefaults) {
  const MaterialList materials = Materials();
  // The JSON keys are the pair names with typed values: null leaves magnetism unset and false
  // turns the buoyancy correction off.
  const auto parsed = ParseEvaluationJson(R"({
      "class": "F1", "reference_U_mg": 0.05, "reference_k": 2,
      "reference_instability_mg": 0.02, "reference_density": 8000, "reference_density_u": 30,
      "test_density": 7950, "test_density_u": 70, "temperature_u": 0.1, "pressure_u": 0.5,
      "humidity_u": 2, "co2": 0.00042, "balance_s_mg": 0.03, "sensitivity_u_mg": 0.005,
      "eccentricity_u_mg": 0.003, "magnetism_u_mg": null, "k": 2, "buoyancy_correction": false
    })",
                                          &materials);
  ASSERT_TRUE(parsed.value) << parsed.error;
  const EvaluationInputs& in = *parsed.value;
  EXPECT_EQ(in.weightClass, WeightClass::F1);
  EXPECT_EQ(in.referenceUmg, 0.05);
  EXPECT_EQ(in.referenceInstabilityMg, 0.02);
  EXPECT_EQ(in.referenceDensity.rho, 8000);
  EXPECT_EQ(in.testDensity.u, 70);
  EXPECT_EQ(in.pressureU, 0.5);
  EXPECT_EQ(in.co2, 0.00042);
  EXPECT_EQ(in.balanceSmg, 0.03);
  EXPECT_FALSE(in.magnetismUmg.has_value());
  EXPECT_EQ(in.buoyancy, BuoyancyChoice::NotApplied);

  // An empty object: every default.
  const auto empty = ParseEvaluationJson("{}", &materials);
  ASSERT_TRUE(empty.value) << empty.error;
  EXPECT_TRUE(*empty.value == EvaluationInputs{});
}

TEST(JsonInput, MaterialsAndClassLimitsChooseTheDensity) {
  const MaterialList materials = Materials();
  // A material name alone sets the source to Material and takes ρ = 8400 and u = 85 from the list;
  // a half width alone switches the test density to class limits.
  auto p = ParseEvaluationJson(
      R"({"reference_material": "Латунь, литая", "test_density_half_width": 170})", &materials);
  ASSERT_TRUE(p.value) << p.error;
  EXPECT_EQ(p.value->referenceDensity.source, DensitySource::Material);
  EXPECT_EQ(p.value->referenceDensity.rho, 8400);
  EXPECT_EQ(p.value->referenceDensity.u, 85);
  EXPECT_EQ(p.value->testDensity.source, DensitySource::ClassLimits);
  EXPECT_EQ(p.value->testDensity.halfWidth, 170);
}

TEST(JsonInput, MistakesAreErrorsThatNameThem) {
  const MaterialList materials = Materials();
  struct Case {
    const char* json;
    const char* error;
  };
  // Each message only has to contain the fragment; the cases cover broken syntax with its
  // position, a top-level array, a misspelt key, a class that does not exist, k as a wrong string
  // or as an array, a material not in the list, and two density forms given together.
  const Case cases[] = {
      {"{", "not valid JSON at line 1, column 2"},
      {"[1, 2]", "one JSON object"},
      {R"({"refernce_U_mg": 0.05})", "unknown key \"refernce_U_mg\""},
      {R"({"class": "F3"})", "\"class\""},
      {R"({"k": "two"})", "\"k\" must be a number (a fixed k from 1.0 to 5.0) or \"nu_eff\""},
      {R"({"k": [2]})", "\"k\""},
      {R"({"test_material": "Золото"})", "unknown material \"Золото\""},
      {R"({"test_material": "Сталь нержавеющая", "test_density": 7900})", "both given"},
      {R"({"test_density_half_width": 100, "test_density_u": 5})", "both given"},
  };
  for (const Case& c : cases) {
    const auto p = ParseEvaluationJson(c.json, &materials);
    EXPECT_FALSE(p.value) << c.json;
    EXPECT_NE(p.error.find(c.error), std::string::npos) << c.json << ": " << p.error;
  }
}

TEST(ResultLines, HeaderWeightLinesAndBudgetLines) {
  ResultsTable t;
  testing::FillSampleTable(t);
  RunOfEvaluation run;
  run.params = testing::SampleParams();
  run.table = &t;
  run.decimals = 4;
  const MpeTable mpe = testing::ShippedMpeTable();
  EvaluationInputs in = testing::WorkedExampleInputs();
  const EvaluationResult r = Evaluate(run, in, &mpe);
  EXPECT_EQ(EvaluationHeader(),
            "number\tnominal_g\tmct_g\tdeviation_mg\tU_mg\tmpe_mg\tverdict\tk\tk_rule\tnu_eff");
  // Without the budget there is one tab-separated line per weight, with the ten columns of the
  // header.
  const std::vector<std::string> lines = EvaluationLines(r, false);
  // The worked example: m_ct 100.0013199 g, Δ 1.31995 mg, U 0.14084 mg;
  // four decimals on the balance: g with 6 decimals, mg with 3. k fixed at
  // 2; ν_eff all the same: weight 1 (0.070420/0.05)⁴ = 3.93 (u_w with ν = 1
  // the only finite term), weight 2 (0.157984/0.15)⁴ = 1.23.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1\t100.0\t100.001320\t1.320\t0.141\t1.600\tconforms\t2.00\tfixed\t3.9");
  EXPECT_EQ(lines[1], "2\t100.0\t99.999120\t-0.880\t0.316\t1.600\tconforms\t2.00\tfixed\t1.2");

  const std::vector<std::string> budget = EvaluationLines(r, true);
  // Each of the two weights gives its result line, ten component lines, the u_c and U lines and
  // one reason line: 2 × 14 = 28.
  ASSERT_EQ(budget.size(), 2u * (1 + 10 + 2 + 1));
  EXPECT_EQ(budget[0], lines[0]);
  // rfind at position 0 checks only the prefix; the column 0.5041 is the share of u_c² taken by
  // u_w, 0.05² / 0.0704² ≈ 0.504, which is why u_c itself shows 1.0000.
  EXPECT_EQ(budget[1].rfind("budget\t1\tu_w\t0.0500\t0.5041\t", 0), 0u) << budget[1];
  EXPECT_EQ(budget[11], "budget\t1\tu_c\t0.0704\t1.0000\tnu_eff = 3.9");
  // U = 2 × 0.0704 = 0.1408; the column after it is left empty on this line.
  EXPECT_EQ(budget[12], "budget\t1\tU\t0.1408\t\tk = 2.00 (fixed)");
  // 1.31995 ≤ 1.6 − 0.14084 = 1.45916.
  EXPECT_EQ(budget[13], "reason\t1\t|m_ct - m0| = 1.320 mg <= mpe - U = 1.459 mg");
  EXPECT_EQ(budget[14], lines[1]);

  // No class and no U: empty cells, verdict none, the reasons as notes.
  in.weightClass = WeightClass::None;
  in.referenceUmg.reset();
  const EvaluationResult n = Evaluate(run, in, &mpe);
  const std::vector<std::string> none = EvaluationLines(n, true);
  EXPECT_EQ(none[0], "1\t100.0\t100.001320\t1.320\t\t\tnone\t\t\t");
  EXPECT_EQ(none[1], "note\t1\tno class chosen: uncertainty only");
  ASSERT_FALSE(EvaluationNotes(n).empty());
  // The note names the input key a user should fill in, not a label from the window.
  EXPECT_NE(EvaluationNotes(n)[0].find("reference_U_mg"), std::string::npos);
}

// The window and the demo run under the user's locale, the tools under
// "C": the lines, the budget's sources and the results kept with the run
// are the same texts under a locale whose decimal separator is the comma.
TEST(ResultLines, TheSameUnderALocaleWithTheDecimalComma) {
  ResultsTable t;
  testing::FillSampleTable(t);
  // The run is built positionally: parameters, the table, four decimals on the balance, and an
  // empty last member.
  const RunOfEvaluation run{testing::SampleParams(), &t, 4, {}};
  const MpeTable mpe = testing::ShippedMpeTable();
  // The texts gathered are the budgeted lines plus each name=value result pair, so the comparison
  // covers every text that is kept or printed.
  auto texts = [&] {
    const EvaluationResult r = Evaluate(run, testing::WorkedExampleInputs(), &mpe);
    std::vector<std::string> all = EvaluationLines(r, true);
    for (const auto& [name, value] : ResultPairs(r)) all.push_back(name + "=" + value);
    return all;
  };
  const std::vector<std::string> inC = texts();
  ASSERT_EQ(inC[0], "1\t100.0\t100.001320\t1.320\t0.141\t1.600\tconforms\t2.00\tfixed\t3.9");
  testing::CommaLocale comma;
  // The comparison needs the comma locale to be live; if the locale cannot be set up, the test
  // stops rather than passing quietly.
  ASSERT_TRUE(comma.active()) << "localedef could not build ru_RU.UTF-8";
  EXPECT_EQ(texts(), inC);
}

TEST(DataFiles, TheShippedTablesReadAndSayWhereTheyComeFrom) {
  const MpeTable mpe = testing::ShippedMpeTable();
  // Rows are counted by nominal value, from 1 mg to 50 kg.
  ASSERT_EQ(mpe.rows.size(), 24u);  // 1 mg to 50 kg
  // Cells typed from OIML R 111-1 Table 1.
  struct Cell {
    double g;
    WeightClass c;
    std::optional<double> mg;
  };
  // Masses are in grams; the M3 cell for 0.1 g has no value, so MpeOf returns an empty optional
  // rather than zero.
  for (const Cell& c : {Cell{0.001, WeightClass::E1, 0.003}, Cell{0.1, WeightClass::M2, 1.6},
                        Cell{0.1, WeightClass::M3, std::nullopt}, Cell{1, WeightClass::M3, 10},
                        Cell{100, WeightClass::F1, 0.5}, Cell{500, WeightClass::E2, 0.8},
                        Cell{50000, WeightClass::M3, 25000}}) {
    const MpeRow* row = mpe.rowFor(c.g);
    ASSERT_NE(row, nullptr) << c.g;
    EXPECT_EQ(MpeOf(*row, c.c), c.mg) << c.g << " g " << ClassName(c.c);
  }
  // rowFor finds only a nominal listed in the table; 3 g falls between rows and gives null, not
  // the nearest row.
  EXPECT_EQ(mpe.rowFor(3.0), nullptr);
  // The row keeps the file's own spelling of the nominal, so 0.1 g reads back as "100 mg".
  EXPECT_EQ(mpe.rowFor(0.1)->nominalText, "100 mg");

  const std::string path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + kMaterialsFileName;
  const auto text = ReadTextFile(path);
  ASSERT_TRUE(text) << path;
  // The shipped materials file must carry the wording that records where its values come from.
  EXPECT_NE(text->find("laboratory confirms"), std::string::npos);  // its provenance
  const auto materials = ParseMaterials(*text);
  ASSERT_TRUE(materials.value) << materials.error;
  const Material* steel = materials.value->find("Сталь нержавеющая");
  ASSERT_NE(steel, nullptr);
  EXPECT_EQ(steel->rho, 7950);
  EXPECT_EQ(steel->u, 70);
}

TEST(DataFiles, MistakesInAnEditedFileNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case mpe[] = {
      {"", "no header"},
      {"# only a comment\nweight,E1\n", "line 2"},
      {"nominal,E1,X9\n", "unknown class \"X9\""},
      {"nominal,E1\n1 mg,0.003\n2 mg,0,004\n", "line 3"},
      {"nominal,E1\n1 mg,0.003\n1 pound,0.004\n", "unknown unit"},
      {"nominal,E1\n1 g,0.01\n1000 mg,0.01\n", "appears twice"},
      {"nominal,E1\n1 g,-0.01\n", "positive"},
  };
  for (const Case& c : mpe) {
    const auto p = ParseMpeTable(c.text);
    EXPECT_FALSE(p.value) << c.text;
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
  }
  // Rows must have every column, a name may appear once, a quote must close, and the values must
  // be numbers; blank lines also count toward the reported line, and a zero density is named as
  // zero, not as negative.
  const Case mat[] = {
      {"name,density_kg_m3,u_kg_m3\nСталь,7950\n", "line 2"},
      {"name,density_kg_m3,u_kg_m3\nСталь,7950,70\nСталь,7900,70\n", "twice"},
      {"name,density_kg_m3,u_kg_m3\n\"Сталь,7950,70\n", "line 2"},
      {"name,density_kg_m3,u_kg_m3\nСталь,7950,x\n", "numbers"},
      // A negative value is named as negative.
      {"name,density_kg_m3,u_kg_m3\nСталь,7950,-1\n",
       "line 2: the uncertainty \"-1\" of \"Сталь\" is negative"},
      {"name,density_kg_m3,u_kg_m3\n\nСталь,-7950,70\n",
       "line 3: the density \"-7950\" of \"Сталь\" is negative"},
      {"name,density_kg_m3,u_kg_m3\nСталь,0,70\n", "the density \"0\" of \"Сталь\" is zero"},
  };
  for (const Case& c : mat) {
    const auto p = ParseMaterials(c.text);
    EXPECT_FALSE(p.value) << c.text;
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
  }
  // A spreadsheet's byte-order mark and line ends do not matter.
  const auto bom = ParseMpeTable("\xEF\xBB\xBFnominal,F1\r\n100 g,0.5\r\n");
  ASSERT_TRUE(bom.value) << bom.error;
  EXPECT_EQ(MpeOf(*bom.value->rowFor(100), WeightClass::F1), 0.5);
}

}  // namespace
}  // namespace librato::evaluation
