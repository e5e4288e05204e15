// The register export of stored runs, through librato-archive's commands on
// runs recorded as the program records them and evaluated as the windows
// evaluate them: the file passes xmllint against our schema, a conforming
// weight is applicable, a failing one inapplicable with its reasons and no
// validity date, an undetermined one and a run without register data are
// left out and named (exit 1, the file written); every export is recorded on
// the runs it holds, and a weight exported goes again only with --again; an
// existing file is replaced only with --force; a schema given with --schema
// is the one used; a set goes whole, its other runs taken from the archive;
// the record says what the run's saved protocol says; the register's answer
// pairs by position and keeps its certificate numbers, and a count that
// differs or a number that contradicts the export stores nothing.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "archive/archive_inputs.h"
#include "archive/archive_test_support.h"
#include "archive/archive_walker.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/register/register_runs.h"
#include "archive/register/stored_register.h"
#include "archive/run_recorder.h"
#include "archive_cli.h"
#include "evaluation/evaluation_test_support.h"
#include "support/sample_run.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;  // 2024-05-03 9:00

// The sample run's readings (tests/support/sample_run.h): with the worked
// example's inputs weight 1 deviates by +1.320 mg with U = 0.141 mg, weight 2
// by -0.880 mg with U = 0.316 mg (docs/EVALUATION.md). In F2 (δm = 1.6 mg at
// 100 g) both conform; in F1 (δm = 0.5 mg) weight 1 fails (1.320 > 0.5 -
// 0.141) and weight 2 is undetermined (3 · 0.316 > 0.5), OIML R 111-1 5.2.
const std::vector<double> kSampleReadings = {100.0000, 100.0012, 100.0001, 100.0014, 100.0002,
                                             99.9990,  100.0001, 99.9992,  100.0000};

registry::RegisterInputs Inputs() {
  registry::RegisterInputs in;
  in.laboratory.signCipher = "ГМ";
  in.laboratory.docTitle = "ГОСТ OIML R 111-1-2009 Приложение B";
  in.laboratory.instruments = {{"12345-06", "4711", ""}};
  in.run.standardNumbers = {"3.1.ZZM.0021.2012"};
  in.run.typeNumber = "77474-20";
  in.run.manufactureYear = "2019";
  in.run.intervalMonths = 12;
  in.run.markPassport = true;
  return in;
}

struct Cli {
  int code = -1;
  std::string out, err;
};

// xmllint's verdict on a file against a schema: another validator than the
// program's own.
std::string Xmllint(const std::string& xsd, const std::string& file) {
  const std::string cmd = "xmllint --noout --nonet --schema '" + xsd + "' '" + file + "' 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = ::pclose(p);
  return status == 0 ? std::string() : text.empty() ? "failed" : text;
}

std::string Sha256Sum(const std::string& path) {
  std::FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!p) return {};
  char buf[65] = {};
  const std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

// Each <result> of the file as the texts of its elements by local name
// (repeated names joined by "|"), read with libxml2's tree.
using ResultTexts = std::map<std::string, std::string>;
void Collect(xmlNode* n, ResultTexts& out) {
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(c->name);
    bool leaf = true;
    for (xmlNode* k = c->children; k; k = k->next)
      if (k->type == XML_ELEMENT_NODE) leaf = false;
    if (leaf) {
      xmlChar* t = xmlNodeGetContent(c);
      std::string& v = out[name];
      v += (v.empty() ? "" : "|") + std::string(t ? reinterpret_cast<const char*>(t) : "");
      xmlFree(t);
    } else {
      out[name] += "";  // present
      Collect(c, out);
    }
  }
}
std::vector<ResultTexts> Results(const std::string& path) {
  std::vector<ResultTexts> out;
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  if (!doc) return out;
  for (xmlNode* r = xmlDocGetRootElement(doc)->children; r; r = r->next)
    if (r->type == XML_ELEMENT_NODE) {
      out.emplace_back();
      Collect(r, out.back());
    }
  xmlFreeDoc(doc);
  return out;
}

std::string Answer(const std::vector<std::string>& certs) {
  std::string a =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<gost:protocol "
      "xmlns:gost=\"urn://fgis-arshin.gost.ru/module-verifications/protocol/2020-06-19\">\n"
      "<gost:startProcessing>2024-05-06T08:01:51+03:00</gost:startProcessing>\n"
      "<gost:finishProcessing>2024-05-06T08:02:06+03:00</gost:finishProcessing>\n"
      "<gost:appProcessed>\n";
  for (std::size_t i = 0; i < certs.size(); ++i)
    a += "<gost:record gost:corrID=\"" + std::to_string(100 + i) +
         "\"><gost:success><gost:globalID>" + std::to_string(900 + i) +
         "</gost:globalID><gost:certNum>" + certs[i] +
         "</gost:certNum></gost:success></gost:record>\n";
  return a + "</gost:appProcessed>\n</gost:protocol>\n";
}

class RegisterExportTest : public ::testing::Test {
 protected:
  // Four runs of the sample's readings: 1 evaluated in F2 (both weights
  // conform), 2 in F1 (one fails, one undetermined), 3 not evaluated, 4
  // evaluated in F2 without register data.
  void SetUp() override {
    ids_.push_back(record({"Г-101", "Г-102"}, evaluation::WeightClass::F2, true));
    ids_.push_back(record({"Г-201", "Г-202"}, evaluation::WeightClass::F1, true));
    ids_.push_back(record({"Г-301", "Г-302"}, std::nullopt, true));
    ids_.push_back(record({"Г-401", "Г-402"}, evaluation::WeightClass::F2, false));
  }

  RunId record(std::vector<std::string> numbers, std::optional<evaluation::WeightClass> cls,
               bool registerData) {
    return record(numbers, cls,
                  registerData ? std::optional<registry::RegisterInputs>(Inputs()) : std::nullopt,
                  kStart + 0.1 * ids_.size());
  }
  RunId record(std::vector<std::string> numbers, std::optional<evaluation::WeightClass> cls,
               std::optional<registry::RegisterInputs> registerData, DateTime start) {
    auto store = OpenProgram(archive());
    EXPECT_TRUE(store);
    RunRecorder rec(store.get());
    Walker w(rec, librato::testing::SampleParams(), 4, start);
    w.weightNumbers = numbers;
    EXPECT_TRUE(w.begin().ok());
    w.run(kSampleReadings);
    EXPECT_TRUE(w.end(Outcome::Finished).ok());
    const RunId id = *rec.current();
    const Moment later = MomentAt(w.now() + 0.01);
    std::vector<Entry> annexes;
    if (cls) {
      StoredRun run;
      EXPECT_TRUE(store->loadRun(id, run).ok());
      const StoredTable t = TableOf(run);
      evaluation::EvaluationInputs in = librato::testing::WorkedExampleInputs();
      in.weightClass = *cls;
      // F1 with k = 2.5: weight 1 fails (1.320 − 0.176 > 0.5), weight 2's U
      // = 0.395 mg is above δm/3 and 0.880 − 0.395 < 0.5 keeps it
      // undetermined (with k = 2 it would be outside whatever U).
      if (*cls == evaluation::WeightClass::F1) in.k = 2.5;
      MpeSource mpe;
      mpe.path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
      mpe.text = ReadBytes(mpe.path);
      annexes.push_back(
          EvaluationEntry(MakeEvaluationRecord(StoredRunOfEvaluation(run, t), in, mpe), later));
    }
    if (registerData) annexes.push_back(RegisterDataEntry(*registerData, later));
    if (!annexes.empty()) {
      EXPECT_TRUE(AppendToEndedRun(*store, id, annexes).ok());
    }
    return id;
  }

  std::string archive() const { return dir_.file("archive.sqlite3"); }
  std::string xsd() const { return LIBRATO_TEST_REGISTER_XSD; }

  StoredRun load(RunId id) {
    auto store = OpenProgram(archive());
    StoredRun run;
    EXPECT_TRUE(store->loadRun(id, run).ok());
    return run;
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

  Cli exportAll(const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"register"};
    for (RunId id : ids_) args.push_back(std::to_string(id));
    args.insert(args.end(), {"--out", out});
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(args);
  }

  TempDir dir_;
  std::vector<RunId> ids_;
};

TEST_F(RegisterExportTest, VerdictsBecomeRecordsAndWhatIsLeftOutIsNamed) {
  const std::string out = dir_.file("verifications.xml");
  const Cli r = exportAll(out);
  // Written, but not everything asked for: a script must not take it for the whole.
  ASSERT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(Xmllint(xsd(), out), "");

  const std::vector<ResultTexts> results = Results(out);
  ASSERT_EQ(results.size(), 3u);
  // Run 1: both weights conform; run 2: weight 1 fails. (The weight's
  // serial number, then the balance's among the instruments used.)
  EXPECT_EQ(results[0].at("manufactureNum"), "Г-101|4711");
  EXPECT_EQ(results[1].at("manufactureNum"), "Г-102|4711");
  EXPECT_EQ(results[2].at("manufactureNum"), "Г-201|4711");
  for (int i : {0, 1}) {
    EXPECT_TRUE(results[i].count("applicable")) << i;
    EXPECT_EQ(results[i].count("inapplicable"), 0u) << i;
    EXPECT_EQ(results[i].at("signPass"), "true");
  }
  EXPECT_EQ(results[2].count("applicable"), 0u);
  const std::string reasons = results[2].at("reasons");
  EXPECT_NE(reasons.find("F1"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("+1,32"), std::string::npos) << reasons;  // the deviation, mg
  // What the run holds and the register data say, on every record.
  for (const ResultTexts& t : results) {
    EXPECT_EQ(t.at("mitypeNumber"), "77474-20");
    EXPECT_EQ(t.at("modification"), "Нет");
    EXPECT_EQ(t.at("signCipher"), "ГМ");
    EXPECT_EQ(t.at("miOwner"), "ООО «Весы и меры»");  // the run's customer
    EXPECT_EQ(t.at("metrologist"), "Петров П. П.");   // the run's tester
    EXPECT_TRUE(std::regex_match(t.at("vrfDate"), std::regex("2024-05-03[+-][0-9]{2}:[0-9]{2}")))
        << t.at("vrfDate");
    if (t.count("applicable")) {
      EXPECT_TRUE(
          std::regex_match(t.at("validDate"), std::regex("2025-05-02[+-][0-9]{2}:[0-9]{2}")))
          << t.at("validDate");
    } else {
      EXPECT_EQ(t.count("validDate"), 0u);  // an unfit weight's verification is valid until no date
    }
    EXPECT_EQ(t.at("type"), "2");
    EXPECT_EQ(t.at("temperature"), "20,0 °C");
    EXPECT_EQ(t.at("hymidity"), "50 %");
    EXPECT_EQ(t.at("pressure"), "1013,25 гПа");
    EXPECT_EQ(t.at("number"), "3.1.ZZM.0021.2012");
    EXPECT_TRUE(t.count("uve"));  // a unit standard's number, by its form
    EXPECT_EQ(t.count("mieta"), 0u);
    EXPECT_EQ(t.at("typeNum"), "12345-06");
  }
  // Left out and named: run 2's weight 2 (undetermined), run 3's two
  // weights (no evaluation), run 4 (no register data).
  EXPECT_NE(r.err.find("(undetermined)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Г-202"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Г-301"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Г-302"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run " + std::to_string(ids_[3]) + ": no register data"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Г-101"), std::string::npos) << r.err;

  // Standard output names the file; the runs it holds record it.
  const std::string sha = Sha256Sum(out);
  EXPECT_EQ(r.out, out + "\t3\t" + sha + "\n");
  const std::string order = std::to_string(ids_[0]) + ":1;" + std::to_string(ids_[0]) + ":2;" +
                            std::to_string(ids_[1]) + ":1";
  for (RunId id : {ids_[0], ids_[1]}) {
    const StoredRun run = load(id);
    const auto exports = ExportsOf(run);
    ASSERT_EQ(exports.size(), 1u) << id;
    const ExportRecordOfRun x = ReadExported(id, *exports[0]);
    EXPECT_EQ(x.file, out);
    EXPECT_EQ(x.sha256, sha);
    EXPECT_EQ(registry::RecordOrderText(x.records), order);
  }
  for (RunId id : {ids_[2], ids_[3]}) EXPECT_TRUE(ExportsOf(load(id)).empty()) << id;

  // The list marks the exported runs, and the archive still checks out.
  auto store = OpenProgram(archive());
  std::vector<RunSummary> listed;
  ASSERT_TRUE(store->listAll({}, listed).ok());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_TRUE(listed[0].exported);
  EXPECT_TRUE(listed[1].exported);
  EXPECT_FALSE(listed[2].exported);
  EXPECT_FALSE(listed[3].exported);
  // Run 1's two weights went, run 2's one of two.
  EXPECT_EQ(listed[0].exportedWeights, 2);
  EXPECT_EQ(listed[1].exportedWeights, 1);
  // An export recorded before it named the run's weights: exported, the
  // count not known.
  {
    const StoredRun first = load(ids_[0]);
    Entry older = *ExportsOf(first).front();
    std::erase_if(older.inputs, [](const auto& p) { return p.first == kExportedPositionsName; });
    older.seq = 0;
    ASSERT_TRUE(AppendToEndedRun(*store, ids_[2], {older}).ok());
    ASSERT_TRUE(store->listAll({}, listed).ok());
    EXPECT_TRUE(listed[2].exported);
    EXPECT_EQ(listed[2].exportedWeights, -1);
    EXPECT_EQ(listed[0].exportedWeights, 2);
  }
  const Cli verify = cli({"verify"});
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
}

// A weight certainly outside its class (|m_ct − m₀| − U > δm) is unfit
// whatever U, and goes to the register as an unfit record, not left out as
// undetermined: class E2 (δm 0.16 mg) for the sample's weights, 1.320 −
// 0.141 and 0.880 − 0.316 mg above 0.16 although both U exceed δm/3.
TEST_F(RegisterExportTest, AWeightCertainlyOutsideItsClassIsAnUnfitRecord) {
  const RunId id = record({"Г-501", "Г-502"}, evaluation::WeightClass::E2, true);
  const std::string out = dir_.file("outside.xml");
  const Cli r = cli({"register", std::to_string(id), "--out", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Xmllint(xsd(), out), "");
  const std::vector<ResultTexts> results = Results(out);
  ASSERT_EQ(results.size(), 2u);
  for (const ResultTexts& t : results) {
    EXPECT_TRUE(t.count("inapplicable"));
    EXPECT_EQ(t.count("applicable"), 0u);
    // The record names the bound that decided (δm, past U), not δm − U,
    // which the evaluation never compared here.
    const auto reasons = t.find("reasons");
    ASSERT_NE(reasons, t.end());
    EXPECT_NE(reasons->second.find("|m_ct − m₀| − U = "), std::string::npos) << reasons->second;
    EXPECT_NE(reasons->second.find(" > δm = 0,16"), std::string::npos) << reasons->second;
    EXPECT_NE(reasons->second.find("вне класса при любой U"), std::string::npos) << reasons->second;
    EXPECT_EQ(reasons->second.find("допускаемое δm − U"), std::string::npos) << reasons->second;
  }
  // 1.320 − 0.141 mg, the first weight's deviation less its U.
  EXPECT_NE(results[0].at("reasons").find("− U = 1,179 мг"), std::string::npos)
      << results[0].at("reasons");
  EXPECT_EQ(r.err.find("undetermined"), std::string::npos) << r.err;
}

TEST_F(RegisterExportTest, ARunExportedTwiceKeepsBothExports) {
  const std::string first = dir_.file("first.xml"), second = dir_.file("second.xml");
  ASSERT_EQ(cli({"register", std::to_string(ids_[0]), "--out", first}).code, 0);
  // Exported already: left out, named, unless asked for again.
  const std::string once = dir_.file("once.xml");
  const Cli without =
      cli({"register", std::to_string(ids_[0]), std::to_string(ids_[1]), "--out", once});
  EXPECT_EQ(without.code, 1);
  EXPECT_EQ(Results(once).size(), 1u);  // run 2's failing weight alone
  EXPECT_NE(without.err.find("left out (exported): Протокол № 77 от 03.05.2024 09:00, гиря 1 "
                             "(№ Г-101) не выгружена: уже в выгрузке от "),
            std::string::npos)
      << without.err;
  EXPECT_NE(without.err.find("go again only with --again"), std::string::npos) << without.err;
  ASSERT_EQ(exportAll(second, {"--again"}).code, 1);
  EXPECT_EQ(Results(second).size(), 3u);
  const StoredRun run = load(ids_[0]);
  const auto exports = ExportsOf(run);
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(ReadExported(ids_[0], *exports[0]).file, first);
  EXPECT_EQ(ReadExported(ids_[0], *exports[1]).file, second);
  EXPECT_EQ(ExportsOf(load(ids_[1])).size(), 2u);
  auto store = OpenProgram(archive());
  std::vector<ExportRecordOfRun> all;
  ASSERT_TRUE(ExportsInArchive(*store, all).ok());
  // first.xml on run 1, once.xml on run 2, second.xml on runs 1 and 2
  EXPECT_EQ(all.size(), 4u);

  // And as the tool lists them: run, time, file, sha256, records of the file,
  // weights of the run in it.
  const Cli listed = cli({"register-exports", std::to_string(ids_[0])});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const std::string id = std::to_string(ids_[0]);
  const std::regex line(id + "\t[0-9T:.+-]+\t([^\t]+)\t([0-9a-f]{64})\t([0-9]+)\t([0-9]+)");
  std::vector<std::string> lines;
  std::istringstream in(listed.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << listed.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
  EXPECT_EQ(m[1], first);
  EXPECT_EQ(m[2], Sha256Sum(first));
  EXPECT_EQ(m[3], "2");
  EXPECT_EQ(m[4], "2");
  ASSERT_TRUE(std::regex_match(lines[1], m, line)) << lines[1];
  EXPECT_EQ(m[1], second);
  EXPECT_EQ(m[3], "3");  // run 1's two weights and run 2's failing one
  EXPECT_EQ(m[4], "2");
  const Cli everything = cli({"register-exports"});
  ASSERT_EQ(everything.code, 0);
  EXPECT_EQ(std::count(everything.out.begin(), everything.out.end(), '\n'), 4);
}

TEST_F(RegisterExportTest, ByDateTheRunsOfTheDaysAreTaken) {
  const std::string out = dir_.file("by-date.xml");
  const Cli r = cli({"register", "--from", "2024-05-03", "--to", "2024-05-03", "--out", out});
  ASSERT_EQ(r.code, 1) << r.err;  // runs 3 and 4 and a weight of run 2 left out
  EXPECT_EQ(Results(out).size(), 3u);
  const Cli none = cli({"register", "--from", "2024-05-04", "--to", "2024-05-10", "--out", out});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(cli({"register", "1", "--from", "2024-05-03", "--to", "2024-05-03", "--out", out}).code,
            2);
  EXPECT_EQ(cli({"register", "1"}).code, 2);
}

// A stricter copy of our schema (the mark cipher of exactly three letters)
// given with --schema is the one used: our records' two-letter cipher fails
// it, nothing is written and nothing recorded; a schema that does not load
// stops the export instead of falling back to ours.
TEST_F(RegisterExportTest, TheSchemaGivenIsTheOneUsed) {
  std::string strict = ReadBytes(xsd());
  const std::string pattern = "[А-Я]{1,3}";
  const std::size_t at = strict.find(pattern);
  ASSERT_NE(at, std::string::npos);
  strict.replace(at, pattern.size(), "[А-Я]{3}");
  const std::string strictPath = dir_.file("strict.xsd");
  WriteBytes(strictPath, strict);

  const std::string out = dir_.file("strict.xml");
  const Cli r = exportAll(out, {"--schema", strictPath});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("strict.xsd"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("signCipher"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  for (RunId id : ids_) EXPECT_TRUE(ExportsOf(load(id)).empty());

  const Cli broken = exportAll(out, {"--schema", dir_.file("missing.xsd")});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("missing.xsd"), std::string::npos) << broken.err;
  EXPECT_FALSE(fs::exists(out));

  // Our own schema takes the same runs.
  EXPECT_EQ(exportAll(out, {"--schema", xsd()}).code, 1);
  EXPECT_EQ(Results(out).size(), 3u);
  EXPECT_EQ(Xmllint(xsd(), out), "");
}

TEST_F(RegisterExportTest, TheAnswerPairsByPositionAndAMismatchStoresNothing) {
  const std::string out = dir_.file("verifications.xml");
  ASSERT_EQ(exportAll(out).code, 1);  // written; runs 3 and 4 left out
  const std::size_t before1 = load(ids_[0]).entries.size();
  const std::size_t before2 = load(ids_[1]).entries.size();

  const std::string wrong = dir_.file("answer-2.xml");
  WriteBytes(wrong, Answer({"С-ГМ/03-05-2024/1", "С-ГМ/03-05-2024/2"}));
  const Cli refused = cli({"register-answer", wrong});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("3"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("2"), std::string::npos) << refused.err;
  EXPECT_EQ(load(ids_[0]).entries.size(), before1);
  EXPECT_EQ(load(ids_[1]).entries.size(), before2);

  // Numbers that contradict the export: another cipher, a date years
  // before the verification, a certificate for the unfit weight.
  const std::vector<std::pair<std::vector<std::string>, std::string>> contradicting = {
      {{"С-АБ/03-05-2024/1", "С-ГМ/03-05-2024/2", "И-ГМ/03-05-2024/3"},
       "record 1: С-АБ/03-05-2024/1 has the cipher АБ, the record was exported with ГМ"},
      {{"С-ГМ/03-05-2021/1", "С-ГМ/03-05-2024/2", "И-ГМ/03-05-2024/3"},
       "record 1: С-ГМ/03-05-2021/1 is dated 2021-05-03, the verification 2024-05-03"},
      {{"С-ГМ/03-05-2024/1", "С-ГМ/03-05-2024/2", "С-ГМ/03-05-2024/3"},
       "record 3: С-ГМ/03-05-2024/3 is a certificate for a record exported as unfit"},
  };
  for (const auto& [certs, said] : contradicting) {
    const std::string file = dir_.file("contradicting.xml");
    WriteBytes(file, Answer(certs));
    const Cli no = cli({"register-answer", file, "--export", out});
    EXPECT_EQ(no.code, 1);
    EXPECT_NE(no.err.find(said), std::string::npos) << no.err;
    EXPECT_EQ(load(ids_[0]).entries.size(), before1);
    EXPECT_EQ(load(ids_[1]).entries.size(), before2);
  }
  // Processing that started before the verification answers another file.
  const std::string early = dir_.file("early.xml");
  std::string earlyText = Answer({"С-ГМ/03-05-2024/1", "С-ГМ/03-05-2024/2", "И-ГМ/03-05-2024/3"});
  earlyText.replace(earlyText.find("2024-05-06T08:01:51+03:00"), 25, "2024-05-02T08:01:51+03:00");
  WriteBytes(early, earlyText);
  const Cli tooEarly = cli({"register-answer", early, "--export", out});
  EXPECT_EQ(tooEarly.code, 1);
  EXPECT_NE(tooEarly.err.find("before its verification on 2024-05-03"), std::string::npos)
      << tooEarly.err;
  EXPECT_EQ(load(ids_[0]).entries.size(), before1);

  const std::string right = dir_.file("answer-3.xml");
  WriteBytes(right, Answer({"С-ГМ/03-05-2024/1", "С-ГМ/03-05-2024/2", "И-ГМ/03-05-2024/3"}));
  const Cli stored = cli({"register-answer", right, "--export", out});
  ASSERT_EQ(stored.code, 0) << stored.err;
  const auto c1 = CertificatesOf(load(ids_[0]));
  ASSERT_EQ(c1.size(), 2u);
  EXPECT_EQ(c1[0].position, 1);
  EXPECT_EQ(c1[0].certNum, "С-ГМ/03-05-2024/1");
  EXPECT_EQ(c1[0].globalId, "900");
  EXPECT_EQ(c1[1].position, 2);
  EXPECT_EQ(c1[1].certNum, "С-ГМ/03-05-2024/2");
  const auto c2 = CertificatesOf(load(ids_[1]));
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(c2[0].position, 1);
  EXPECT_EQ(c2[0].certNum, "И-ГМ/03-05-2024/3");
  EXPECT_TRUE(CertificatesOf(load(ids_[2])).empty());
  EXPECT_EQ(cli({"verify"}).code, 0);

  // The protocol built from the archive now names them after its tables.
  const StoredRun second = load(ids_[1]);
  const std::vector<std::string> closing = ClosingLinesOf(second, TableOf(second));
  ASSERT_EQ(closing.size(), 2u);
  EXPECT_EQ(closing[0],
            "Сведения о поверке в Федеральном информационном фонде: гиря 1 (№ Г-201) — "
            "И-ГМ/03-05-2024/3.");
  const StoredRun third = load(ids_[2]);
  EXPECT_EQ(ClosingLinesOf(third, TableOf(third)).size(), 1u);  // the archive line alone

  // An answer to a file the archive never exported is refused.
  const std::string stranger = dir_.file("stranger.xml");
  WriteBytes(stranger, "<x/>");
  const Cli unknown = cli({"register-answer", right, "--export", stranger});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("no export of that file"), std::string::npos) << unknown.err;
}

// An evaluation whose stored results were edited does not compute again:
// its run is refused by name, not exported with the edited verdict.
TEST_F(RegisterExportTest, ARunWhoseEvaluationWasEditedIsRefused) {
  const StoredRun run = load(ids_[0]);
  Entry edited = *LatestEvaluation(run);
  for (auto& [n, v] : edited.inputs)
    if (n == "result.weight.2.verdict") v = "fails";
  edited.seq = 0;
  auto store = OpenProgram(archive());
  ASSERT_TRUE(AppendToEndedRun(*store, ids_[0], {edited}).ok());
  const std::string out = dir_.file("edited.xml");
  const Cli r = cli({"register", std::to_string(ids_[0]), std::to_string(ids_[1]), "--out", out});
  ASSERT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("run " + std::to_string(ids_[0]) + ": its evaluation"), std::string::npos)
      << r.err;
  const auto results = Results(out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("manufactureNum"), "Г-201|4711");
}

// An archive this user may only read: nothing is written, since the export
// could not be recorded on its runs.
TEST_F(RegisterExportTest, AnArchiveThatCannotBeWrittenGetsNoFile) {
  OpenOptions o;
  o.mode = OpenOptions::Mode::Existing;  // read-only, as for a file of another user
  OpenResult opened = OpenSqliteArchive(archive(), o);
  ASSERT_TRUE(opened.store);
  ASSERT_TRUE(opened.store->readOnly());
  std::string error;
  const auto schema = registry::ImportSchema::Load(xsd(), &error);
  ASSERT_TRUE(schema) << error;
  const std::string out = dir_.file("never.xml");
  bool wrote = false;
  const RegisterExport x = ExportRunsToRegister(
      *opened.store, ids_, out, *schema,
      [&](const std::string&, std::string_view) {
        wrote = true;
        return std::string();
      },
      MomentAt(kStart + 1));
  EXPECT_TRUE(x.readOnly);
  EXPECT_FALSE(wrote);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(OpenProgram(archive())->readOnly());
}

// A set registered as one instrument goes whole: chosen by one of its runs,
// the other runs that hold its weights come from the archive (their single
// weights stay out, and the list counts what of them went); runs of the set
// on another day keep it out; weights of it the register already holds
// belong to an earlier verification and are not taken.
TEST_F(RegisterExportTest, ASetGoesWholeWithItsRunsFromTheArchive) {
  registry::RegisterInputs a = Inputs(), b = Inputs();
  a.run.weights = {{"", "НГ-7", "", ""}, {"", "НГ-7", "", ""}};
  b.run.weights = {{"", "НГ-7", "", ""}, {"", "", "", ""}};
  const RunId first = record({"1", "2"}, evaluation::WeightClass::F2, a, kStart + 0.5);
  const RunId second = record({"5", "Г-9"}, evaluation::WeightClass::F2, b, kStart + 0.55);

  const std::string out = dir_.file("set.xml");
  const Cli r = cli({"register", std::to_string(first), "--out", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("run " + std::to_string(second) + " taken for the set"), std::string::npos)
      << r.err;
  const std::vector<ResultTexts> results = Results(out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("manufactureNum"), "НГ-7|4711");
  EXPECT_EQ(results[0].at("structure"), "гиря 100 г № 1; гиря 100 г № 2; гиря 100 г № 5");
  EXPECT_EQ(ReadExported(second, *ExportsOf(load(second)).at(0)).records,
            (std::vector<std::vector<registry::WeightRef>>{{{first, 1}, {first, 2}, {second, 1}}}));
  {
    auto store = OpenProgram(archive());
    std::vector<RunSummary> listed;
    ASSERT_TRUE(store->listAll({}, listed).ok());
    std::map<RunId, int> weights;
    for (const RunSummary& l : listed) weights[l.id] = l.exported ? l.exportedWeights : -2;
    EXPECT_EQ(weights[first], 2);
    EXPECT_EQ(weights[second], 1);  // "1 из 2"
    EXPECT_EQ(weights[ids_[0]], -2);
  }

  // Another run of the set, on Monday 6 May: one record cannot say two days.
  const RunId monday = record({"10", "11"}, evaluation::WeightClass::F2, b, kStart + 3);
  const std::string again = dir_.file("again.xml");
  const Cli two = cli({"register", std::to_string(first), "--out", again, "--again"});
  EXPECT_EQ(two.code, 1);
  EXPECT_FALSE(fs::exists(again));  // nothing else to write
  EXPECT_NE(two.err.find("left out (conflict): Набор № НГ-7 не выгружен: прогоны набора разных "
                         "дней: 03.05.2024 (протокол № 77 от 03.05.2024 21:00, протокол № 77 от "
                         "03.05.2024 22:12); 06.05.2024 (протокол № 77 от 06.05.2024 09:00)"),
            std::string::npos)
      << two.err;

  // Once the register holds the first verification, the Monday run is a
  // verification of its own.
  const std::string answer = dir_.file("answer.xml");
  WriteBytes(answer, Answer({"С-ГМ/03-05-2024/1"}));
  ASSERT_EQ(cli({"register-answer", answer, "--export", out}).code, 0);
  const std::string later = dir_.file("monday.xml");
  const Cli alone = cli({"register", std::to_string(monday), "--out", later});
  ASSERT_EQ(alone.code, 0) << alone.err;
  const std::vector<ResultTexts> own = Results(later);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].at("structure"), "гиря 100 г № 10");
  EXPECT_EQ(own[1].at("manufactureNum"), "11|4711");
}

// The customer, the tester and the conditions a record says are those its
// protocol prints: the texts of the latest saved protocol. An evaluation
// made with other conditions than those keeps the run out until it is made
// again with them.
TEST_F(RegisterExportTest, TheRecordSaysWhatTheSavedProtocolSays) {
  const RunId id = ids_[0];
  auto save = [&](const SessionParameters& p) {
    auto store = OpenProgram(archive());
    RunRecorder rec(store.get());
    ASSERT_TRUE(rec.attach(id, {}).ok());
    const SavedProtocolInputs used{p, "", 0, 4, {}, {}, {}};
    const std::string file = dir_.file("saved.docx");
    WriteBytes(file, "x");
    ASSERT_TRUE(rec.protocolSaved(file, kStart + 1, InputsOf(used)).ok());
  };
  SessionParameters corrected = librato::testing::SampleParams();
  corrected.Customer = "ООО «Исправленный заказчик»";
  corrected.Tester = "Иванов И. И.";
  save(corrected);
  const std::string out = dir_.file("corrected.xml");
  ASSERT_EQ(cli({"register", std::to_string(id), "--out", out}).code, 0);
  std::vector<ResultTexts> results = Results(out);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].at("miOwner"), "ООО «Исправленный заказчик»");
  EXPECT_EQ(results[0].at("metrologist"), "Иванов И. И.");

  // The temperature corrected in the protocol, the evaluation still of 20,0.
  corrected.Temperature = "21,0";
  save(corrected);
  const std::string other = dir_.file("other.xml");
  const Cli refused = cli({"register", std::to_string(id), "--out", other, "--again"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_NE(refused.err.find("used other conditions than its protocol prints"), std::string::npos)
      << refused.err;

  // Evaluated again (it reads the saved protocol's texts): exported with them.
  {
    auto store = OpenProgram(archive());
    StoredRun run;
    ASSERT_TRUE(store->loadRun(id, run).ok());
    const StoredTable t = TableOf(run);
    evaluation::EvaluationInputs in = librato::testing::WorkedExampleInputs();
    in.weightClass = evaluation::WeightClass::F2;
    MpeSource mpe;
    mpe.path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
    mpe.text = ReadBytes(mpe.path);
    ASSERT_TRUE(AppendToEndedRun(
                    *store, id,
                    {EvaluationEntry(MakeEvaluationRecord(StoredRunOfEvaluation(run, t), in, mpe),
                                     MomentAt(kStart + 1.1))})
                    .ok());
  }
  ASSERT_EQ(cli({"register", std::to_string(id), "--out", other, "--again"}).code, 0);
  results = Results(other);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].at("temperature"), "21,0 °C");
}

// A file under the name, or a numbered one, may be an export already sent:
// it is replaced only with --force, and a refusal records nothing.
TEST_F(RegisterExportTest, AnExistingFileIsReplacedOnlyWithForce) {
  const std::string out = dir_.file("exists.xml");
  WriteBytes(out, "old");
  const Cli refused = cli({"register", std::to_string(ids_[0]), "--out", out});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("a file exists, nothing written: " + out + " (--force replaces)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadBytes(out), "old");
  EXPECT_TRUE(ExportsOf(load(ids_[0])).empty());
  const Cli forced = cli({"register", std::to_string(ids_[0]), "--out", out, "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Results(out).size(), 2u);
  EXPECT_EQ(cli({"register", "--out", out, "--force", "--again"}).code, 2);  // no runs named
  EXPECT_EQ(cli({"register", "1", "--out", out, "--forced"}).code, 2);
}

// The export's own day: a run recorded after it is not a verification yet.
TEST_F(RegisterExportTest, ARunDatedAfterTheExportIsRefused) {
  auto store = OpenProgram(archive());
  std::string error;
  const auto schema = registry::ImportSchema::Load(xsd(), &error);
  ASSERT_TRUE(schema) << error;
  const std::string out = dir_.file("early.xml");
  const RegisterExport x = ExportRunsToRegister(
      *store, {ids_[0]}, out, *schema,
      [](const std::string&, std::string_view) { return std::string("not to be written"); },
      MomentAt(kStart - 1));
  EXPECT_TRUE(x.composed.records.empty());
  ASSERT_EQ(x.composed.excluded.size(), 1u);
  EXPECT_EQ(x.composed.excluded[0].cause, registry::ExclusionCause::Date);
  EXPECT_EQ(registry::ExclusionText(x.composed.excluded[0]),
            "Протокол № 77 от 03.05.2024 09:00 не выгружен: дата поверки 03.05.2024 позже "
            "сегодняшней (02.05.2024)");
}

}  // namespace
}  // namespace librato::archive::testing
