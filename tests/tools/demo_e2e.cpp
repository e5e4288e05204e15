// Whole verification runs through librato-demo: the real window, serial
// channel, acquisition thread and step machine against the simulated balance
// on a pseudo-terminal, in real time. Each test is one short run; CTest may
// run them side by side (each demo has its own settings and port links).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/mass_text.h"
#include "link/trace.h"
#include "protocol/docx_document.h"
#include "session/plan.h"

extern char** environ;

namespace librato {
namespace {

namespace fs = std::filesystem;

struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string sko;
  std::string end;
  bool simulated = false;  // "# simulated" among the closing lines
};

struct DemoRun {
  int status = -1;
  Table table;
  std::string output;  // what the demo wrote on its standard error
};

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::stringstream in(line);
  while (std::getline(in, cell, sep)) out.push_back(cell);
  if (!line.empty() && line.back() == sep) out.push_back("");
  return out;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/librato-demo-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path path(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DemoRun RunDemo(const TempDir& dir, std::vector<std::string> args) {
  const std::string results = dir.path("results.tsv").string();
  const std::string errors = dir.path("stderr.txt").string();
  args.insert(args.begin(), LIBRATO_DEMO_PROGRAM);
  // The run archive in the test's folder, never the user's.
  args.push_back("--archive");
  args.push_back(dir.path("archive.sqlite3").string());
  args.push_back("--results");
  args.push_back(results);
  // A bound on the whole run; a demo that hangs ends as stopped.
  args.push_back("--time-limit");
  args.push_back("240");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  DemoRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.output = ReadAll(errors);

  std::istringstream in(ReadAll(results));
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      run.table.header = Split(line, '\t');
      first = false;
    } else if (line.rfind("# lblSKO: ", 0) == 0) {
      run.table.sko = line.substr(10);
    } else if (line.rfind("# end: ", 0) == 0) {
      run.table.end = line.substr(7);
    } else if (line == "# simulated") {
      run.table.simulated = true;
    } else {
      run.table.rows.push_back(Split(line, '\t'));
    }
  }
  return run;
}

// librato-archive on the test's archive: its exit status and output.
struct ToolRun {
  int status = -1;
  std::string out;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

ToolRun RunArchiveTool(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {LIBRATO_ARCHIVE_PROGRAM, "--archive", dir.path("archive.sqlite3")});
  const std::string out = dir.path("tool.txt").string();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ToolRun r;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = ReadAll(out);
  return r;
}

// What a protocol says: its body and its page footer (the protection's
// salt, in the settings, is drawn anew for every document).
std::string Content(const std::string& docx) {
  DocxDocument doc = DocxDocument::Open(docx);
  return doc.partXml("word/document.xml") + doc.partXml("word/footer1.xml");
}

enum Col { kNo = 0, kTime, kLabel, kWeightNo, kReading, kDiff, kMean, kMass, kDeviation };

// The A/B letters of the plan's measured steps, in order.
std::string PlanLetters(const PlanInputs& in) {
  Trace trace;
  const std::optional<Plan> plan = BuildPlan(in, trace);
  std::string letters;
  for (ProcedureStep s : plan.value()) {
    if (s == ProcedureStep::WaitForA) letters += 'A';
    if (s == ProcedureStep::WaitForB) letters += 'B';
  }
  return letters;
}

std::string RowLetters(const Table& t) {
  std::string letters;
  for (const auto& row : t.rows) letters += row.size() > kLabel ? row[kLabel].substr(0, 1) : "?";
  return letters;
}

// Every test weight's mass cell within `tolerance` of its true mass; returns
// the number of mass cells checked.
int CheckMasses(const Table& t, const PlanInputs& in, const std::vector<double>& truth,
                double tolerance) {
  int b = 0;
  int checked = 0;
  for (const auto& row : t.rows) {
    if (row.size() <= kMass || row[kLabel].empty() || row[kLabel][0] != 'B') continue;
    ++b;
    if (row[kMass].empty()) continue;
    // With several cycles per weight the cell also carries the mean's
    // standard deviation after the mass.
    double mass = 0;
    EXPECT_TRUE(ParseDecimal(row[kMass].substr(0, row[kMass].find(' ')), mass)) << row[kMass];
    const int w = TestWeightOfB(b, in);
    EXPECT_NEAR(mass, truth.at(w - 1), tolerance) << "B row " << b << ", weight " << w;
    ++checked;
  }
  return checked;
}

void ExpectFinishedAsPlanned(const DemoRun& run, const PlanInputs& in) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.table.end, "finished") << run.output;
  ASSERT_EQ(run.table.header.size(), 9u);
  EXPECT_EQ(run.table.header[kMass], "Масса, г");
  EXPECT_EQ(RowLetters(run.table), PlanLetters(in));
  for (std::size_t r = 0; r < run.table.rows.size(); ++r)
    EXPECT_EQ(run.table.rows[r][kNo], std::to_string(r + 1));
}

PlanInputs Plan(int weights, bool abba, bool group, int count, bool depend, bool sko = false) {
  PlanInputs in;
  in.WeightCount = weights;
  in.MethodABA = !abba;
  in.GroupCycle = group;
  in.LoadInCycle = group ? count : 1;
  in.CyclesToWeight = group ? 1 : count;
  in.Depend = depend;
  in.DetermineSKO = sko;
  return in;
}

constexpr double kTolerance = 0.0004;  // a few display steps of a 4-decimal balance

TEST(DemoEndToEnd, IndividualAbaDependentWithNumbersVoicedAndProtocol) {
  TempDir dir;
  const std::string docx = dir.path("protocol.docx").string();
  const DemoRun run =
      RunDemo(dir, {"--port", "11", "--weights", "2", "--individual", "1", "--tests",
                    "100.0012,99.9991", "--numbers", "N-17,Z5", "--voice", "--customer",
                    "Лаборатория массы", "--protocol-number", "42", "--protocol-out", docx});
  const PlanInputs in = Plan(2, false, false, 1, true);
  ExpectFinishedAsPlanned(run, in);
  EXPECT_EQ(CheckMasses(run.table, in, {100.0012, 99.9991}, kTolerance), 2);
  // The numbers typed into the numbers dialog stand beside their B rows.
  std::vector<std::string> numbers;
  for (const auto& row : run.table.rows)
    if (row[kLabel][0] == 'B') numbers.push_back(row[kWeightNo]);
  EXPECT_EQ(numbers, (std::vector<std::string>{"N-17", "Z5"}));

  ASSERT_TRUE(fs::is_regular_file(docx));
  DocxDocument doc = DocxDocument::Open(docx);
  const std::string body = doc.partXml("word/document.xml");
  EXPECT_NE(body.find("Лаборатория массы"), std::string::npos);
  for (const auto& row : run.table.rows) {
    if (row[kMass].empty()) continue;
    EXPECT_NE(body.find(row[kMass]), std::string::npos) << row[kMass];
  }

  // The same run from the archive: its table is the demo's results to the
  // byte, its protocol the document the window saved, and it checks out.
  const ToolRun table = RunArchiveTool(dir, {"table", "last"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out, ReadAll(dir.path("results.tsv")));
  const std::string fromArchive = dir.path("from-archive.docx").string();
  ASSERT_EQ(RunArchiveTool(dir, {"protocol", "last", fromArchive}).status, 0);
  EXPECT_EQ(Content(fromArchive), Content(docx));
  const ToolRun verify = RunArchiveTool(dir, {"verify"});
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(verify.out, "archive ok: 1 runs verified\n");
}

TEST(DemoEndToEnd, GroupAbbaIndependentOnProtocol2) {
  TempDir dir;
  const DemoRun run =
      RunDemo(dir, {"--port", "12", "--protocol", "2", "--weights", "2", "--method", "ABBA",
                    "--group", "2", "--independent", "--tests", "100.0021,99.9987"});
  const PlanInputs in = Plan(2, true, true, 2, false);
  ExpectFinishedAsPlanned(run, in);
  EXPECT_GT(CheckMasses(run.table, in, {100.0021, 99.9987}, kTolerance), 0);
}

// Corrupted and junk lines on protocol 2 and lost bytes on protocol 1 cost
// time, never a row or a wrong mass.
TEST(DemoEndToEnd, LineFaultsKeepTheRowsAndMasses) {
  TempDir dir;
  const DemoRun run = RunDemo(
      dir, {"--port", "13", "--protocol", "2", "--corrupt-rate", "0.05", "--garbage-rate", "0.05",
            "--weights", "2", "--group", "2", "--tests", "100.0008,99.9995", "--seed", "7"});
  const PlanInputs in = Plan(2, false, true, 2, true);
  ExpectFinishedAsPlanned(run, in);
  EXPECT_GT(CheckMasses(run.table, in, {100.0008, 99.9995}, kTolerance), 0);
}

TEST(DemoEndToEnd, DroppedBytesOnProtocol1KeepTheRowsAndMasses) {
  TempDir dir;
  const DemoRun run =
      RunDemo(dir, {"--port", "14", "--drop-rate", "0.02", "--weights", "1", "--individual", "2",
                    "--method", "ABBA", "--tests", "99.9982", "--seed", "3"});
  const PlanInputs in = Plan(1, true, false, 2, true);
  ExpectFinishedAsPlanned(run, in);
  EXPECT_EQ(CheckMasses(run.table, in, {99.9982}, kTolerance), 1);
}

TEST(DemoEndToEnd, StandardDeviationModeWeighsTheReferenceAgainstItself) {
  TempDir dir;
  const DemoRun run = RunDemo(dir, {"--port", "15", "--sko", "--weights", "2", "--noise", "1"});
  const PlanInputs in = Plan(2, false, false, 1, true, true);
  ExpectFinishedAsPlanned(run, in);
  EXPECT_FALSE(run.table.sko.empty());
  // The reference against itself: every difference within the noise.
  for (const auto& row : run.table.rows) {
    if (row[kLabel][0] != 'B' || row[kDiff].empty()) continue;
    double d = 1;
    ASSERT_TRUE(ParseDecimal(row[kDiff], d)) << row[kDiff];
    EXPECT_LT(std::fabs(d), kTolerance);
  }
}

TEST(DemoEndToEnd, DisconnectEndsWithTheLostLinkAndKeepsTheRows) {
  TempDir dir;
  const DemoRun run = RunDemo(dir, {"--port", "16", "--weights", "3", "--disconnect-after", "20"});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.table.end, "link-lost") << run.output;
  EXPECT_NE(run.output.find("Нет связи с весами"), std::string::npos);
  const std::string planned = PlanLetters(Plan(3, false, false, 1, true));
  const std::string got = RowLetters(run.table);
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), planned.size());
  EXPECT_EQ(planned.substr(0, got.size()), got);
}

// The evaluation through the demo: switched on with an input file, the
// window evaluates the run at its end and keeps it in the archive; the lines
// the demo prints are the ones librato-archive prints of the stored run, the
// check passes, and the protocol saved carries the table, as does the
// archive's protocol of the run.
TEST(DemoEndToEnd, EvaluationLinesAreTheArchivesAndTheProtocolCarriesTheTable) {
  TempDir dir;
  const std::string inputs = dir.path("evaluation.json").string();
  std::ofstream(inputs) << R"({"class": "F2", "reference_U_mg": 0.05, "reference_k": 2,
    "reference_instability_mg": 0.02, "reference_density": 8000, "reference_density_u": 30,
    "test_material": "Сталь нержавеющая", "temperature_u": 0.1, "pressure_u": 0.5,
    "humidity_u": 2, "co2": 0.0004, "balance_s_mg": 0.03, "sensitivity_u_mg": 0.005,
    "eccentricity_u_mg": 0.003, "magnetism_u_mg": null, "k": 2, "buoyancy_correction": "auto"})";
  const std::string lines = dir.path("evaluation.tsv").string();
  const std::string docx = dir.path("protocol.docx").string();
  const DemoRun run = RunDemo(
      dir, {"--port",           "17",       "--weights",       "1",    "--individual", "1",
            "--tests",          "100.0012", "--temperature",   "20,0", "--humidity",   "50",
            "--pressure",       "1013,25",  "--pressure-unit", "hpa",  "--evaluation", inputs,
            "--evaluation-out", lines,      "--protocol-out",  docx});
  // One cycle: the weighing's part from the balance's s given in the file.
  ExpectFinishedAsPlanned(run, Plan(1, false, false, 1, true));

  const std::string printed = ReadAll(lines);
  std::vector<std::string> rows;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 2u) << printed;
  EXPECT_EQ(rows[0],
            "number\tnominal_g\tmct_g\tdeviation_mg\tU_mg\tmpe_mg\tverdict\tk\tk_rule\tnu_eff");
  const std::vector<std::string> cells = Split(rows[1], '\t');
  ASSERT_EQ(cells.size(), 10u) << rows[1];
  EXPECT_EQ(cells[0], "1");
  EXPECT_EQ(cells[1], "100.0");
  EXPECT_EQ(cells[5], "1.600");  // δm of 100 g in F2
  EXPECT_FALSE(cells[4].empty()) << "U, every input given";
  // The file's "k": 2 is a fixed k; s given without its ν: every term
  // infinite, so ν_eff too.
  EXPECT_EQ(cells[7], "2.00");
  EXPECT_EQ(cells[8], "fixed");
  EXPECT_EQ(cells[9], "inf");

  const ToolRun fromArchive = RunArchiveTool(dir, {"evaluation", "last"});
  EXPECT_EQ(fromArchive.status, 0);
  EXPECT_EQ(fromArchive.out, printed);
  const ToolRun verify = RunArchiveTool(dir, {"verify"});
  EXPECT_EQ(verify.status, 0) << verify.out;

  ASSERT_TRUE(fs::is_regular_file(docx));
  EXPECT_NE(Content(docx).find("Оценка соответствия"), std::string::npos);
  const std::string archived = dir.path("from-archive.docx").string();
  ASSERT_EQ(RunArchiveTool(dir, {"protocol", "last", archived}).status, 0);
  EXPECT_EQ(Content(archived), Content(docx));
  // And the paper protocol checks out against the archive.
  const ToolRun paper = RunArchiveTool(dir, {"verify", "--protocol", docx});
  EXPECT_EQ(paper.status, 0) << paper.out;
}

// A register file the demo cannot take stops it before any run, naming the
// key: an unknown key, a value of the wrong kind, no JSON at all, a
// reference number in the other group's form or in neither form without a
// group.
TEST(DemoEndToEnd, ARegisterFileThatDoesNotReadIsRefusedBeforeTheRun) {
  TempDir dir;
  const std::string reg = dir.path("register.json").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sign_cipher": "ГМ", "serial": "1"})", "unknown key \"serial\""},
      {R"({"interval_months": "12"})", "\"interval_months\" has a value of the wrong kind"},
      {R"({"primary": 1})", "\"primary\" has a value of the wrong kind"},
      {"sign_cipher: ГМ", "not JSON"},
      {R"({"reference_register_number": "3.1.ZZM.0021.2012", "reference_group": "mieta"})",
       "\"reference_register_number\" \"3.1.ZZM.0021.2012\" has the form of a uve number, not "
       "of mieta"},
      {R"({"reference_register_number": "16026.97.2Р.00190012", "reference_group": "uve"})",
       "has the form of a mieta number, not of uve"},
      {R"({"reference_group": "npe"})", "\"reference_group\" is \"npe\"; it takes"},
      {R"({"reference_register_number": "Э-17"})",
       "\"reference_register_number\" \"Э-17\" has the form of neither group"},
  };
  for (const auto& [text, said] : cases) {
    std::ofstream(reg, std::ios::trunc) << text;
    const DemoRun run = RunDemo(dir, {"--port", "19", "--register", reg});
    EXPECT_EQ(run.status, 2) << text;
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir.path("archive.sqlite3"))) << "no run: " << text;
  }
}

// The register export of a demo run: evaluated and given its register data
// through the demo, exported by librato-archive; the file passes xmllint
// against the shipped schema, the conforming weight is applicable and the
// failing one inapplicable, each with the serial number typed as its number.
TEST(DemoEndToEnd, ARunWithRegisterDataExportsToAValidFile) {
  TempDir dir;
  const std::string inputs = dir.path("evaluation.json").string();
  std::ofstream(inputs) << R"({"class": "F2", "reference_U_mg": 0.05, "reference_k": 2,
    "reference_instability_mg": 0.02, "reference_density": 8000, "reference_density_u": 30,
    "test_material": "Сталь нержавеющая", "temperature_u": 0.1, "pressure_u": 0.5,
    "humidity_u": 2, "co2": 0.0004, "balance_s_mg": 0.03, "sensitivity_u_mg": 0.005,
    "eccentricity_u_mg": 0.003, "magnetism_u_mg": null, "k": 2, "buoyancy_correction": "auto"})";
  const std::string reg = dir.path("register.json").string();
  std::ofstream(reg) << R"({"sign_cipher": "ГМ", "doc_title": "МИ 1747-87",
    "metrologist": "Сидорова А. А.", "reference_register_number": "16026.97.2Р.00190012",
    "reference_group": "mieta", "brief_procedure": "только гири 100 г",
    "type_number": "77474-20", "modification": "Нет", "owner": "АО «Завод»", "year": 2020,
    "interval_months": 24, "primary": false, "mark_passport": true, "mark_weight": false})";
  // Weight 1 within F2's 1.6 mg, weight 2 4 mg off (OIML R 111-1 5.2).
  const DemoRun run = RunDemo(dir, {"--port",           "18",
                                    "--weights",        "2",
                                    "--individual",     "1",
                                    "--tests",          "100.0002,100.0040",
                                    "--temperature",    "20,0",
                                    "--humidity",       "50",
                                    "--pressure",       "1013,25",
                                    "--pressure-unit",  "hpa",
                                    "--numbers",        "Г-7,Г-8",
                                    "--evaluation",     inputs,
                                    "--evaluation-out", dir.path("evaluation.tsv").string(),
                                    "--register",       reg});
  ExpectFinishedAsPlanned(run, Plan(2, false, false, 1, true));

  const std::string out = dir.path("verifications.xml").string();
  const ToolRun exported = RunArchiveTool(dir, {"register", "last", "--out", out});
  ASSERT_EQ(exported.status, 0) << exported.out;
  const std::string xsd =
      std::string(LIBRATO_DATA_DIR) + "/register/register-import-2020-06-19.xsd";
  const std::string lint = "xmllint --noout --nonet --schema '" + xsd + "' '" + out + "'";
  EXPECT_EQ(std::system(lint.c_str()), 0) << lint;
  const std::string xml = ReadAll(out);
  const std::size_t first = xml.find("<gost:manufactureNum>Г-7</gost:manufactureNum>");
  const std::size_t second = xml.find("<gost:manufactureNum>Г-8</gost:manufactureNum>");
  ASSERT_NE(first, std::string::npos) << xml;
  ASSERT_NE(second, std::string::npos) << xml;
  const std::size_t applicable = xml.find("<gost:applicable>");
  const std::size_t inapplicable = xml.find("<gost:inapplicable>");
  EXPECT_TRUE(applicable > first && applicable < second) << xml;
  EXPECT_GT(inapplicable, second) << xml;
  // The fit weight's record is valid until a date; the unfit one's is not.
  EXPECT_EQ(Count(xml, "<gost:validDate>"), 1u) << xml;
  EXPECT_LT(xml.find("<gost:validDate>"), second) << xml;
  EXPECT_NE(xml.find("<gost:miOwner>АО «Завод»</gost:miOwner>"), std::string::npos);
  EXPECT_NE(xml.find("<gost:metrologist>Сидорова А. А.</gost:metrologist>"), std::string::npos);
  EXPECT_NE(xml.find("<gost:manufactureYear>2020</gost:manufactureYear>"), std::string::npos);
  EXPECT_NE(xml.find("<gost:mieta><gost:number>16026.97.2Р.00190012</gost:number></gost:mieta>"),
            std::string::npos);
  EXPECT_NE(xml.find("<gost:characteristics>только гири 100 г</gost:characteristics>"),
            std::string::npos);
  // Exported: a second export takes it only when asked to.
  const std::string out2 = dir.path("again.xml").string();
  const ToolRun twice = RunArchiveTool(dir, {"register", "last", "--out", out2});
  EXPECT_EQ(twice.status, 1) << twice.out;
  EXPECT_FALSE(fs::exists(out2));
  const ToolRun again = RunArchiveTool(dir, {"register", "last", "--out", out2, "--again"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(ReadAll(out2), xml);
  const ToolRun verify = RunArchiveTool(dir, {"verify"});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

}  // namespace
}  // namespace librato
