// The evaluation kept with a run, on the documentation's worked example
// recorded the way the program records runs: its annex holds what it was
// computed from, `verify` computes it again and fails a run whose kept
// inputs or results were edited, `librato-archive evaluation` prints the
// documented lines, and the archive's protocol carries the table the
// window's protocol carries.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <sstream>

#include "archive/archive_test_support.h"
#include "archive/archive_walker.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/run_recorder.h"
#include "archive_cli.h"
#include "evaluation/evaluation_test_support.h"
#include "protocol/closing_lines.h"
#include "results/results_calc.h"
#include "support/sample_run.h"

namespace librato::archive::testing {
namespace {

using evaluation::EvaluationInputs;
using evaluation::Pairs;

constexpr DateTime kStart = 45415.375;  // 2024-05-03 9:00

// The readings of the sample run (tests/support/sample_run.h), in the order
// of its plan: A B A B A for weight 1, then B A B A for weight 2.
const std::vector<double> kSampleReadings = {100.0000, 100.0012, 100.0001, 100.0014, 100.0002,
                                             99.9990,  100.0001, 99.9992,  100.0000};

// The documentation's lines of the worked example (docs/EVALUATION.md,
// computed there a third time with a separate script).
const std::string kHeader =
    "number\tnominal_g\tmct_g\tdeviation_mg\tU_mg\tmpe_mg\tverdict\tk\tk_rule\tnu_eff";
const std::string kLine1 = "1\t100.0\t100.001320\t1.320\t0.141\t1.600\tconforms\t2.00\tfixed\t3.9";
const std::string kLine2 = "2\t100.0\t99.999120\t-0.880\t0.316\t1.600\tconforms\t2.00\tfixed\t1.2";

std::string ShippedMpePath() {
  return std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
}

MpeSource ShippedMpe() {
  MpeSource m;
  m.path = ShippedMpePath();
  m.text = ReadBytes(m.path);
  return m;
}

std::string Find(const Pairs& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  ADD_FAILURE() << "no pair " << name;
  return {};
}

Pairs With(Pairs pairs, const std::string& name, const std::string& value) {
  bool found = false;
  for (auto& [n, v] : pairs)
    if (n == name) {
      v = value;
      found = true;
    }
  EXPECT_TRUE(found) << name;
  return pairs;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// sha256sum's answer for a file: another implementation than the archive's.
std::string Sha256Sum(const std::string& path) {
  std::FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!p) return {};
  char buf[65] = {};
  const std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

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

struct Cli {
  int code = -1;
  std::string out, err;
};

class StoredEvaluationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = OpenProgram(archive());
    ASSERT_TRUE(store);
    RunRecorder rec(store.get());
    Walker w(rec, librato::testing::SampleParams(), 4, kStart);
    w.weightNumbers = {"17", "18"};
    ASSERT_TRUE(w.begin().ok());
    w.run(kSampleReadings);
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    id_ = *rec.current();
    table_ = w.table;
    bCount_ = w.bCount;
    spans_ = w.spans;
    balance_ = w.balance;
    ended_ = w.now();
  }

  std::string archive() const { return dir_.file("archive.sqlite3"); }

  StoredRun load() {
    auto store = OpenProgram(archive());
    StoredRun run;
    EXPECT_TRUE(store->loadRun(id_, run).ok());
    return run;
  }

  // The run evaluated as the archive window stores it.
  EvaluationRecord evaluate(const EvaluationInputs& in, const MpeSource& mpe = ShippedMpe()) {
    const StoredRun run = load();
    const StoredTable t = TableOf(run);
    EvaluationRecord r = MakeEvaluationRecord(StoredRunOfEvaluation(run, t), in, mpe);
    append(r.pairs);
    return r;
  }
  void append(const Pairs& pairs) {
    auto store = OpenProgram(archive());
    EvaluationRecord r;
    r.pairs = pairs;
    ASSERT_TRUE(AppendToEndedRun(*store, id_, {EvaluationEntry(r, MomentAt(ended_ + 0.01))}).ok());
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

  TempDir dir_;
  RunId id_ = 0;
  ResultsTable table_;
  int bCount_ = 0;
  Spans spans_;
  BalanceInfo balance_;
  DateTime ended_ = 0;
};

// The run recorded from the sample's readings holds the sample's hand-worked
// cells; its evaluation keeps every input and the δm row it used, and gives
// back the documentation's numbers.
TEST_F(StoredEvaluationTest, TheWorkedExampleIsKeptWithItsInputsAndRowAndPrintedAsDocumented) {
  ResultsTable hand;
  librato::testing::FillSampleTable(hand);
  for (int r = 1; r <= 9; ++r)
    for (int c = ResultsTable::kDifference; c <= ResultsTable::kDeviation; ++c)
      ASSERT_EQ(table_.cell(c, r), hand.cell(c, r)) << r << "," << c;

  const EvaluationRecord rec = evaluate(librato::testing::WorkedExampleInputs());
  const StoredRun run = load();
  ASSERT_EQ(run.entries.back().kind, EntryKind::Evaluation);
  EXPECT_EQ(LatestEvaluation(run), &run.entries.back());
  const Pairs& kept = run.entries.back().inputs;
  EXPECT_EQ(kept, rec.pairs);

  // Every input under its name, the ambient texts, the display step.
  for (const auto& [name, value] : evaluation::PairsOf(librato::testing::WorkedExampleInputs()))
    EXPECT_EQ(Find(kept, "input." + name), value) << name;
  EXPECT_EQ(Find(kept, "input.test_material"), "Сталь нержавеющая");
  EXPECT_EQ(Find(kept, "run.Temperature"), "20,0");
  EXPECT_EQ(Find(kept, "run.Pressure"), "1013,25");
  EXPECT_EQ(Find(kept, "run.PressureUnitText"), "мбар (гПа)");
  EXPECT_EQ(Find(kept, "run.decimals"), "4");
  // The δm table's row of 100 g as the file has it, its line and its hash.
  const std::string text = ReadBytes(ShippedMpePath());
  std::istringstream lines(text);
  int line = 0, row = 0;
  for (std::string l; std::getline(lines, l);) {
    ++line;
    if (l.rfind("100 g,", 0) == 0) row = line;
  }
  ASSERT_GT(row, 0);
  EXPECT_EQ(Find(kept, "mpe.row"), "100 g,0.05,0.16,0.5,1.6,5.0,16,50");
  EXPECT_EQ(Find(kept, "mpe.line"), std::to_string(row));
  EXPECT_EQ(Find(kept, "mpe.header"), "nominal,E1,E2,F1,F2,M1,M2,M3");
  EXPECT_EQ(Find(kept, "mpe.file"), ShippedMpePath());
  EXPECT_EQ(Find(kept, "mpe.sha256"), Sha256Sum(ShippedMpePath()));
  EXPECT_EQ(Find(kept, "mpe.error"), "");

  // The results: the documentation's values.
  auto number = [&](const std::string& name) {
    double v = 0;
    EXPECT_TRUE(evaluation::ReadExact(Find(kept, "result." + name), v)) << name;
    return v;
  };
  EXPECT_NEAR(number("air_density"), 1.199314, 1e-6);
  EXPECT_NEAR(number("weight.1.mct_g"), 100.0013199, 1e-7);
  EXPECT_NEAR(number("weight.1.deviation_mg"), 1.31995, 1e-5);
  EXPECT_NEAR(number("weight.1.U_mg"), 0.14084, 1e-5);
  EXPECT_NEAR(number("weight.2.uc_mg"), 0.15798, 1e-5);
  EXPECT_NEAR(number("weight.2.U_mg"), 0.31597, 1e-5);
  EXPECT_NEAR(number("weight.2.mpe_mg"), 1.6, 1e-12);
  EXPECT_EQ(Find(kept, "result.weight.1.verdict"), "conforms");
  EXPECT_EQ(Find(kept, "result.weight.2.verdict"), "conforms");
  EXPECT_EQ(Find(kept, "result.weight.2.note"), "");

  // It verifies, and the tool prints the documented lines.
  EXPECT_TRUE(VerifyRun(run).ok());
  EXPECT_EQ(VerifyEvaluations(run), std::vector<std::string>{});
  Cli r = cli({"evaluation", "last"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kHeader + "\n" + kLine1 + "\n" + kLine2 + "\n");
  r = cli({"evaluation", std::to_string(id_), "--budget"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Weight 2's weighing: √(0.045/2) = 0.1500 mg (the documentation's table).
  EXPECT_NE(r.out.find("\nbudget\t2\tu_w\t0.1500\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nbudget\t1\tU\t0.1408\t"), std::string::npos) << r.out;
  r = cli({"verify"});
  EXPECT_EQ(r.code, 0) << r.out;
}

// What a laboratory could do to a kept evaluation: change an input, the δm
// row, the ambient texts, the display step or a result, and seal the chain
// again over the change. Computing it again shows each one.
TEST_F(StoredEvaluationTest, AnEditedInputOrResultFailsTheRecomputation) {
  const EvaluationRecord genuine = evaluate(librato::testing::WorkedExampleInputs());
  struct Case {
    const char* name;
    const char* value;
    const char* shows;  // in the problems
  };
  const Case cases[] = {
      {"input.reference_U_mg", "0.01", "result weight.1.U_mg stored"},
      {"input.class", "F1", "result weight.1.verdict stored 'conforms', recomputed 'fails'"},
      {"input.k", "3", "result k stored '2', recomputed '3'"},
      {"input.test_density", "7000", "result weight.1.correction_mg stored"},
      {"input.temperature_u", "0.5", "result air_density_u stored"},
      {"run.Temperature", "25,0", "result air_density stored"},
      {"run.PressureUnitText", "мм рт.ст.", "result air_density stored"},
      {"run.decimals", "3", "the run's readings have 4"},
      {"mpe.row", "100 g,0.05,0.16,0.5,2.0,5.0,16,50", "result weight.1.mpe_mg stored '1.6'"},
      {"mpe.line", "7", "result weight.1.mpe_line stored"},
      {"mpe.error", "gone", "result weight.1.mpe_mg stored '1.6', recomputed ''"},
      {"input.co2", "much", "input co2 does not read"},
      {"result.weight.1.verdict", "fails", "result weight.1.verdict stored 'fails'"},
      {"result.weight.2.U_mg", "0.2", "result weight.2.U_mg stored '0.2'"},
      {"result.weight.2.note", "прочее", "result weight.2.note stored 'прочее', recomputed ''"},
      // What these rules added is kept and checked as well.
      {"input.reference_air_density", "1.0", "result weight.1.U_mg stored"},
      {"input.co2_u", "0.001", "result air_density_u stored"},
      {"input.reference_dof", "1", "result weight.1.nu_eff stored"},
      {"input.k", "nu_eff", "result weight.1.k stored '2', recomputed '3.31'"},
      {"result.weight.1.reason", "прочее", "result weight.1.reason stored 'прочее'"},
      {"result.weight.2.k_rule", "nu_eff",
       "result weight.2.k_rule stored 'nu_eff', recomputed 'fixed'"},
      {"format", "3", "an evaluation of another form (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredRun run = load();
    Entry forged = run.entries.back();
    forged.inputs = With(genuine.pairs, c.name, c.value);
    forged.seq = run.entries.back().seq + 1;
    run.entries.push_back(forged);
    const std::vector<std::string> problems = VerifyEvaluations(run);
    const std::string all = Joined(problems);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(all.find("evaluation (entry " + std::to_string(forged.seq - 1) + ")"),
              std::string::npos)
        << "the genuine one stays good:\n"
        << all;
    EXPECT_NE(all.find("evaluation (entry " + std::to_string(forged.seq) + "): "),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(c.shows), std::string::npos) << all;
  }
}

// The same through the archive file and the tool: a kept input edited in
// the database (the chain breaks, and the evaluation no longer adds up),
// and a forged evaluation added with its chain sealed properly.
TEST_F(StoredEvaluationTest, VerifyFailsARunWhoseEvaluationInputWasEdited) {
  const EvaluationRecord genuine = evaluate(librato::testing::WorkedExampleInputs());
  ASSERT_EQ(cli({"verify"}).code, 0);
  {
    RawDb db(archive());
    ASSERT_EQ(db.exec("UPDATE event_inputs SET value = '0.01' WHERE run_id = " +
                      std::to_string(id_) + " AND name = 'input.reference_U_mg'"),
              "");
  }
  Cli r = cli({"verify"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("run " + std::to_string(id_) + " fails:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("does not match its hash"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result weight.1.U_mg stored"), std::string::npos) << r.out;
  r = cli({"evaluation", "last"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("is not what its inputs give"), std::string::npos) << r.err;
  {
    RawDb db(archive());
    ASSERT_EQ(db.exec("UPDATE event_inputs SET value = '0.05' WHERE run_id = " +
                      std::to_string(id_) + " AND name = 'input.reference_U_mg'"),
              "");
  }
  ASSERT_EQ(cli({"verify"}).code, 0);

  // Class F1 kept with the F2 results: the chain is whole, the numbers not.
  append(With(genuine.pairs, "input.class", "F1"));
  r = cli({"verify"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("does not match its hash"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result weight.2.verdict stored 'conforms', recomputed 'fails'"),
            std::string::npos)
      << r.out;
}

// A run without a table row for its nominal value, without any table, or
// with no class: no δm and no verdict, each with its reason kept, and the
// tool's line with mpe_mg empty.
TEST_F(StoredEvaluationTest, NoRowNoTableOrNoClassKeepTheReasonAndVerify) {
  const std::string shipped = ReadBytes(ShippedMpePath());
  const std::size_t from = shipped.find("100 g,");
  ASSERT_NE(from, std::string::npos);
  const std::string without100g =
      shipped.substr(0, from) + shipped.substr(shipped.find('\n', from) + 1);
  struct Case {
    const char* what;
    MpeSource mpe;
    bool noClass;
    const char* note;   // weight 1's note
    const char* error;  // kept as mpe.error
  };
  const Case cases[] = {
      {"no row",
       {ShippedMpePath(), without100g, ""},
       false,
       "в таблице нет номинального значения 100 г",
       ""},
      {"no table",
       {"", std::nullopt, "oiml-r111-mpe-mg.csv not found: looked for /lab/oiml-r111-mpe-mg.csv"},
       false,
       "таблица пределов допускаемой погрешности не прочитана",
       "oiml-r111-mpe-mg.csv not found: looked for /lab/oiml-r111-mpe-mg.csv"},
      {"a table that does not read",
       {ShippedMpePath(), std::string("nominal,Q9\n"), ""},
       false,
       "таблица пределов допускаемой погрешности не прочитана",
       "line 1: unknown class \"Q9\" in the header"},
      {"no class", ShippedMpe(), true, "класс не выбран: только U", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EvaluationInputs in = librato::testing::WorkedExampleInputs();
    if (c.noClass) in.weightClass = evaluation::WeightClass::None;
    const EvaluationRecord rec = evaluate(in, c.mpe);
    EXPECT_EQ(Find(rec.pairs, "result.weight.1.verdict"), "none");
    EXPECT_EQ(Find(rec.pairs, "result.weight.1.mpe_mg"), "");
    EXPECT_EQ(Find(rec.pairs, "result.weight.1.note"), c.note);
    const std::string error = Find(rec.pairs, "mpe.error");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(VerifyEvaluations(load()), std::vector<std::string>{});
    const Cli r = cli({"evaluation", "last"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + "\n1\t100.0\t100.001320\t1.320\t0.141\t\tnone\t2.00\tfixed\t3.9\n" +
                         "2\t100.0\t99.999120\t-0.880\t0.316\t\tnone\t2.00\tfixed\t1.2\n");
  }
}

TEST_F(StoredEvaluationTest, ARunWithoutAnEvaluationSaysSo) {
  const Cli r = cli({"evaluation", "last"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "librato-archive: run " + std::to_string(id_) + " has no evaluation\n");
  EXPECT_EQ(cli({"evaluation"}).code, 2);
  EXPECT_EQ(cli({"evaluation", "1", "2"}).code, 2);
}

// The archive's protocol carries the evaluation table exactly as the
// window's protocol of the same run and evaluation does.
TEST_F(StoredEvaluationTest, TheArchivesProtocolCarriesTheTableTheWindowsProtocolCarries) {
  const std::string before = dir_.file("before.docx");
  ASSERT_EQ(cli({"protocol", "last", before}).code, 0);
  EXPECT_EQ(ZipPart(before, "word/document.xml").find("Оценка соответствия"), std::string::npos);

  evaluate(librato::testing::WorkedExampleInputs());
  const std::string fromArchive = dir_.file("archive.docx");
  const Cli r = cli({"protocol", "last", fromArchive});
  ASSERT_EQ(r.code, 0) << r.err;

  // The window's Save of the same run: its own evaluation over the whole
  // δm table, as the window computes it.
  ProtocolInputs live;
  live.params = librato::testing::SampleParams();
  live.results = &table_;
  live.bCount = bCount_;
  live.balanceModel = balance_.model;
  live.balanceSerial = balance_.serial;
  live.balanceSko = RunBalanceSko(table_, CalcOptionsOf(live.params), bCount_);
  live.decimals = 4;
  live.reportPlaceMax = spans_.placeMax;
  live.reportPlaceMin = spans_.placeMin;
  live.reportRemoveMax = spans_.removeMax;
  live.reportRemoveMin = spans_.removeMin;
  live.today = ended_;
  live.templatePath = ProtocolTemplatePath(fs::current_path().string());
  // It ends with the archive line of the run's last entry, its evaluation
  // (the window keeps the evaluation it prints before it names that entry).
  const StoredRun run = load();
  ASSERT_EQ(run.entries.back().kind, EntryKind::Evaluation);
  live.closingLines = {ArchiveLine({run.id, run.headSeq, HexOf(run.headHash).substr(0, 16)})};
  const evaluation::MpeTable mpe = librato::testing::ShippedMpeTable();
  live.evaluation = evaluation::Evaluate({live.params, &table_, 4, {}},
                                         librato::testing::WorkedExampleInputs(), &mpe);
  BuildResult built = BuildProtocol(live);
  ASSERT_TRUE(built.ok()) << built.error;
  const std::string fromWindow = dir_.file("window.docx");
  ASSERT_TRUE(built.document->save(fromWindow));
  const std::string body = ZipPart(fromArchive, "word/document.xml");
  EXPECT_EQ(body, ZipPart(fromWindow, "word/document.xml"));
  EXPECT_NE(body.find("Оценка соответствия"), std::string::npos);
  EXPECT_NE(body.find("100,001320"), std::string::npos);
  EXPECT_NE(body.find("соответствует классу F2"), std::string::npos);
}

// Evaluations the program kept before these rules (format 1), as it wrote
// them: the worked example, aluminium weights at 900 hPa with the
// correction not applied (weight 2 then "conformed", |C| = 3.32 mg left out),
// and class E2 where both weights are certainly outside but U > δm/3 (then
// "undetermined"). Each still computes again to what it holds, and verify
// and the tool take it as it was; the same inputs kept now follow the
// current rules.
TEST_F(StoredEvaluationTest, Format1EvaluationsKeptBeforeTheseRulesVerifyAsTheyWere) {
  struct Case {
    const char* file;
    const char* pressure;
    const char* was1;
    const char* was2;
    const char* now1;
    const char* now2;
    void (*inputs)(EvaluationInputs&);
  };
  const Case cases[] = {
      {"format1-worked-example.txt", "1013,25", "conforms", "conforms", "conforms", "conforms",
       [](EvaluationInputs&) {}},
      {"format1-aluminium-uncorrected.txt", "900", "fails", "conforms", "fails", "fails",
       [](EvaluationInputs& in) {
         in.testDensity = evaluation::DensityInput{};
         in.testDensity.rho = 2700;
         in.testDensity.u = 65;
         in.buoyancy = evaluation::BuoyancyChoice::NotApplied;
       }},
      {"format1-certainly-outside-e2.txt", "1013,25", "undetermined", "undetermined", "fails",
       "fails", [](EvaluationInputs& in) { in.weightClass = evaluation::WeightClass::E2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Pairs kept;
    std::istringstream lines(
        ReadBytes(std::string(LIBRATO_TEST_EVALUATION_FIXTURES) + "/" + c.file));
    for (std::string l; std::getline(lines, l);) {
      const std::size_t tab = l.find('\t');
      ASSERT_NE(tab, std::string::npos) << l;
      kept.emplace_back(l.substr(0, tab), l.substr(tab + 1));
    }
    ASSERT_EQ(Find(kept, "format"), "1");
    append(kept);
    const StoredRun run = load();
    const Entry& annex = run.entries.back();
    const RecomputedEvaluation again = RecomputeEvaluation(run, annex);
    EXPECT_TRUE(again.ok()) << Joined(again.problems);
    EXPECT_EQ(again.result.rules, evaluation::Rules::V1);
    EXPECT_EQ(Find(kept, "result.weight.1.verdict"), c.was1);
    EXPECT_EQ(Find(kept, "result.weight.2.verdict"), c.was2);
    EXPECT_EQ(VerifyEvaluations(run), std::vector<std::string>{});
    EXPECT_EQ(cli({"verify"}).code, 0);
    const Cli r = cli({"evaluation", "last"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("\t") + c.was2 + "\t2.00\tfixed\t"), std::string::npos)
        << r.out;

    // The same inputs evaluated now.
    EvaluationInputs in = librato::testing::WorkedExampleInputs();
    c.inputs(in);
    const StoredTable t = TableOf(run);
    evaluation::RunOfEvaluation now = StoredRunOfEvaluation(run, t);
    now.params.Pressure = c.pressure;
    const EvaluationRecord rec = MakeEvaluationRecord(now, in, ShippedMpe());
    EXPECT_EQ(Find(rec.pairs, "format"), "2");
    EXPECT_EQ(Find(rec.pairs, "result.weight.1.verdict"), c.now1);
    EXPECT_EQ(Find(rec.pairs, "result.weight.2.verdict"), c.now2);
  }
}

// The conditions a stored run is evaluated with: those it recorded, then
// those of a saved protocol or a kept evaluation when they changed them,
// each named.
TEST_F(StoredEvaluationTest, TheConditionsOfAStoredRunAndWhereTheyComeFrom) {
  StoredRun run = load();
  StoredTable t = TableOf(run);
  evaluation::RunOfEvaluation r = StoredRunOfEvaluation(run, t);
  EXPECT_EQ(r.params.Pressure, "1013,25");
  EXPECT_EQ(r.conditionsFrom, kConditionsAtStart);
  // An evaluation kept with the same texts names nothing new.
  evaluate(librato::testing::WorkedExampleInputs());
  run = load();
  r = StoredRunOfEvaluation(run, t);
  EXPECT_EQ(r.conditionsFrom, kConditionsAtStart);
  // One kept with corrected texts: those, named by its entry.
  evaluation::RunOfEvaluation corrected = r;
  corrected.params.Pressure = "1000,5";
  const EvaluationRecord rec =
      MakeEvaluationRecord(corrected, librato::testing::WorkedExampleInputs(), ShippedMpe());
  append(rec.pairs);
  run = load();
  r = StoredRunOfEvaluation(run, t);
  EXPECT_EQ(r.params.Pressure, "1000,5");
  EXPECT_EQ(r.conditionsFrom.rfind("условия оценки, записанной ", 0), 0u) << r.conditionsFrom;
  EXPECT_NE(r.conditionsFrom.find("(запись № " + std::to_string(run.entries.back().seq) + ")"),
            std::string::npos)
      << r.conditionsFrom;
}

// Which evaluation a stored run's protocol prints: the latest, unless a
// protocol saved after it names the one it printed, or none.
TEST(ProtocolEvaluation, TheLatestUnlessASavedProtocolNamesAnother) {
  auto eval = [](std::int64_t seq) {
    Entry e;
    e.kind = EntryKind::Evaluation;
    e.seq = seq;
    return e;
  };
  auto saved = [](std::int64_t seq, std::optional<std::string> names) {
    Entry e;
    e.kind = EntryKind::ProtocolSaved;
    e.seq = seq;
    e.inputs = {{"Customer", "x"}};
    if (names) e.inputs.emplace_back(kProtocolEvaluationName, *names);
    return e;
  };
  auto printed = [](std::int64_t seq) {
    Entry e;
    e.kind = EntryKind::Printed;
    e.seq = seq;
    return e;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::int64_t expected;  // 0: none
  };
  const Case cases[] = {
      {"none at all", {printed(1)}, 0},
      {"the only one", {eval(1), printed(2)}, 1},
      {"the latest of two", {eval(1), eval(2)}, 2},
      {"the one a later save printed", {eval(1), eval(2), saved(3, "1")}, 1},
      {"a later save printed none", {eval(1), saved(2, "")}, 0},
      {"a save from before the names were kept", {eval(1), saved(2, std::nullopt)}, 1},
      {"an evaluation after the save", {eval(1), saved(2, ""), eval(3)}, 3},
      {"a save naming no evaluation entry", {eval(1), printed(2), saved(3, "2")}, 0},
      {"a save naming a number that is none", {eval(1), saved(2, "x1")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoredRun run;
    run.entries = c.entries;
    const Entry* e = ProtocolEvaluationOf(run);
    EXPECT_EQ(e ? e->seq : 0, c.expected);
  }
}

}  // namespace
}  // namespace librato::archive::testing
