// librato-archive end to end on a small archive: the program itself, run as
// a laboratory's script would run it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdlib>
#include <sstream>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/run_recorder.h"
#include "archive_test_support.h"
#include "archive_walker.h"
#include "link/mass_text.h"
#include "protocol/protocol_builder.h"
#include "results/results_calc.h"

namespace librato::archive::testing {
namespace {

// 2024-05-03 09:00:00 (2024-01-01 is day 45292; May 3 is 123 days later).
constexpr DateTime kStart = 45415.375;

struct Outcome3 {
  int code = -1;
  std::string out, err;
};

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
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

class ArchiveCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("TZ", "UTC0", 1); }

  void SetUp() override {
    auto store = OpenProgram(archive());
    ASSERT_TRUE(store);
    RunRecorder rec(store.get());
    // Run 1: finished, with weight numbers; run 2: stopped early (a lost
    // link); run 3: never ended.
    {
      SessionParameters p = SampleParams(2, false, true, true, 2);
      p.NumbersEntered = true;
      Walker w(rec, p, 4, kStart);
      w.weightNumbers = {"K-1", "K-2"};
      ASSERT_TRUE(w.begin().ok());
      w.run(w.sampleReadings());
      ASSERT_TRUE(w.end(Outcome::Finished).ok());
      finished_ = w.resultsText("finished");
      end1_ = w.now();
      // What the window would hand the protocol builder for Save, now.
      liveTable_ = w.table;
      live_.params = w.params();
      live_.bCount = w.bCount;
      live_.balanceModel = w.balance.model;
      live_.balanceSerial = w.balance.serial;
      live_.balanceSko = RunBalanceSko(liveTable_, CalcOptionsOf(w.params()), w.bCount);
      live_.decimals = 4;
      live_.reportPlaceMax = w.spans.placeMax;
      live_.reportPlaceMin = w.spans.placeMin;
      live_.reportRemoveMax = w.spans.removeMax;
      live_.reportRemoveMin = w.spans.removeMin;
      live_.today = w.now();
      // A finished run's protocol ends with the archive line: the run and
      // the entry it rests on (its end, the last one recorded).
      live_.closingLines = {"Архив поверок: поверка № 1, запись " +
                            std::to_string(rec.sealedSeq()) + ", хеш " +
                            HexOf(rec.sealedHash()).substr(0, 16) + "."};
      table1_ = w.table;
    }
    {
      SessionParameters p = SampleParams(3, true, true, true, 1, 3);
      p.ProtocolNumber = "П-202";
      p.Customer = "Tab\there";
      Walker w(rec, p, 4, kStart + 1);
      ASSERT_TRUE(w.begin().ok());
      w.place(100.0001);
      w.place(100.0013);
      ASSERT_TRUE(w.end(Outcome::LinkLost).ok());
      stopped_ = w.resultsText("link-lost");
    }
    {
      Walker w(rec, SampleParams(1, false, true, true, 1), 4, kStart + 2);
      ASSERT_TRUE(w.begin().ok());
      w.place(100.0);
      open_ = w.resultsText("open");
    }
  }

  std::string archive() const { return dir_.file("archive.sqlite3"); }

  Outcome3 run(const std::vector<std::string>& args) {
    std::string cmd = Quoted(LIBRATO_ARCHIVE_PROGRAM);
    for (const std::string& a : args) cmd += " " + Quoted(a);
    const std::string out = dir_.file("out.txt"), err = dir_.file("err.txt");
    cmd += " >" + Quoted(out) + " 2>" + Quoted(err);
    const int status = std::system(cmd.c_str());
    Outcome3 r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadBytes(out);
    r.err = ReadBytes(err);
    return r;
  }
  Outcome3 runOn(std::vector<std::string> args) {
    args.insert(args.begin(), {"--archive", archive()});
    return run(args);
  }

  TempDir dir_;
  std::string finished_, stopped_, open_;
  DateTime end1_ = 0;
  ResultsTable liveTable_, table1_;
  ProtocolInputs live_;
};

TEST_F(ArchiveCli, HelpAndWrongCommandLines) {
  Outcome3 r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("usage: librato-archive", 0), 0u);
  for (const char* c : {"list", "table", "protocol", "export", "verify", "backup", "--archive"})
    EXPECT_NE(r.out.find(c), std::string::npos) << c;
  EXPECT_EQ(runOn({}).code, 2);
  EXPECT_EQ(runOn({"frobnicate"}).code, 2);
  EXPECT_EQ(runOn({"table"}).code, 2);
  EXPECT_EQ(runOn({"list", "--from", "3.5.2024"}).code, 2);
  r = run({"--archive", dir_.file("none.sqlite3"), "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no archive at"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_.file("none.sqlite3"))) << "the tools never create an archive";
}

TEST_F(ArchiveCli, ListsOneRunALine) {
  Outcome3 r = runOn({"list"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> l;
  for (std::string s; std::getline(lines, s);) l.push_back(s);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].rfind("1\t2024-05-03T09:00:00.000+00:00\t2024-05-03T09:", 0), 0u) << l[0];
  const std::string tail = "+00:00\tfinished\tП-101\tООО «Весы и меры»\t9";  // A B A B A B A B A
  EXPECT_EQ(l[0].substr(l[0].size() - tail.size()), tail);
  EXPECT_EQ(l[1].rfind("2\t2024-05-04T09:00:00.000+00:00\t", 0), 0u) << l[1];
  EXPECT_EQ(l[1].substr(l[1].find("link-lost")), "link-lost\tП-202\tTab here\t2");
  EXPECT_EQ(l[2], "3\t2024-05-05T09:00:00.000+00:00\t\topen\tП-101\tООО «Весы и меры»\t1");

  r = runOn({"list", "--filter", "п-202"});
  EXPECT_EQ(r.out.substr(0, 2), "2\t");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  r = runOn({"list", "--filter", "k-2"});
  EXPECT_EQ(r.out.substr(0, 2), "1\t");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  r = runOn({"list", "--from", "2024-05-04", "--to", "2024-05-05"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_EQ(r.out.substr(0, 2), "2\t");
}

TEST_F(ArchiveCli, TableIsTheHarnessFormOfTheRunsTable) {
  Outcome3 r = runOn({"table", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, finished_);
  EXPECT_EQ(runOn({"table", "2"}).out, stopped_);
  EXPECT_EQ(runOn({"table", "last"}).out, open_);
  // The first line is the header, the first row the first reading.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "№\tВремя\tA/B\t№ гири\tПоказания, г\tXi (Xj), г\tСр.зн., г\tМасса, г\tОтклонение, г");
  r = runOn({"table", "9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no run 9"), std::string::npos) << r.err;
  EXPECT_EQ(runOn({"table", "first"}).code, 1);
}

TEST_F(ArchiveCli, ExportWritesASpreadsheetFile) {
  const std::string csv = dir_.file("run1.csv");
  Outcome3 r = runOn({"export", "1", csv});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = ReadBytes(csv);
  ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF№;Время;A/B;№ гири;Показания, г;", 0), 0u);
  std::string row1;
  for (int c = 0; c < ResultsTable::kColumns; ++c) row1 += (c ? ";" : "") + table1_.cell(c, 1);
  EXPECT_NE(bytes.find("\r\n" + row1 + "\r\n"), std::string::npos);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), table1_.rowCount());
  EXPECT_NE(bytes.find(";100,00"), std::string::npos) << "decimal comma";
}

TEST_F(ArchiveCli, ProtocolIsTheDocumentTheWindowWouldSave) {
  const std::string fromArchive = dir_.file("archive.docx");
  Outcome3 r = runOn({"protocol", "1", fromArchive});
  ASSERT_EQ(r.code, 0) << r.err;
  live_.results = &liveTable_;
  live_.templatePath = ProtocolTemplatePath(fs::current_path().string());
  BuildResult built = BuildProtocol(live_);
  ASSERT_TRUE(built.ok()) << built.error;
  const std::string fromWindow = dir_.file("window.docx");
  ASSERT_TRUE(built.document->save(fromWindow));
  const std::string body = ZipPart(fromArchive, "word/document.xml");
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body, ZipPart(fromWindow, "word/document.xml"));
  EXPECT_NE(body.find("П-101"), std::string::npos);
  EXPECT_NE(body.find("K-2"), std::string::npos);
  EXPECT_EQ(runOn({"protocol", "1", dir_.file("no/such/folder/p.docx")}).code, 1);
}

// After a run the controls are unlocked: the operator may correct a text
// before saving. The saved protocol keeps what it was built from, and the
// archive gives that protocol back, not one from the texts at Start.
TEST_F(ArchiveCli, ProtocolIsTheOneSavedWithTheTextsOfTheSave) {
  live_.params.Customer = "ООО «Исправленный заказчик»";
  live_.params.Tester = "Петров";
  live_.today = end1_ + 2.5;  // saved two days later
  {
    auto store = OpenProgram(archive());
    RunRecorder rec(store.get());
    ASSERT_TRUE(rec.attach(1, {}).ok());
    SavedProtocolInputs used{
        live_.params, live_.balanceModel, live_.balanceSerial, live_.decimals, {}, {}, {}};
    const std::string saved = dir_.file("saved.docx");
    WriteBytes(saved, "x");
    ASSERT_TRUE(rec.protocolSaved(saved, live_.today, InputsOf(used)).ok());
  }
  const std::string fromArchive = dir_.file("archive.docx");
  Outcome3 r = runOn({"protocol", "1", fromArchive});
  ASSERT_EQ(r.code, 0) << r.err;
  live_.results = &liveTable_;
  live_.templatePath = ProtocolTemplatePath(fs::current_path().string());
  BuildResult built = BuildProtocol(live_);
  ASSERT_TRUE(built.ok()) << built.error;
  const std::string fromWindow = dir_.file("window.docx");
  ASSERT_TRUE(built.document->save(fromWindow));
  const std::string body = ZipPart(fromArchive, "word/document.xml");
  EXPECT_EQ(body, ZipPart(fromWindow, "word/document.xml"));
  EXPECT_NE(body.find("Исправленный заказчик"), std::string::npos);
  EXPECT_EQ(body.find("Весы и меры"), std::string::npos);
  EXPECT_NE(body.find(ShortDateText(end1_ + 2.5)), std::string::npos);
  // And the check still passes: the kept texts are part of the chain.
  EXPECT_EQ(runOn({"verify"}).code, 0);
}

TEST_F(ArchiveCli, VerifyNamesTheRunsThatFail) {
  Outcome3 r = runOn({"verify"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "archive ok: 3 runs verified\n");
  {
    RawDb db(archive());
    ASSERT_EQ(db.exec("UPDATE readings SET c4 = '100,0014' WHERE run_id = 2 AND row = 2"), "");
  }
  r = runOn({"verify"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("run 2 fails:\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("run 1 fails"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 of 3 runs fail the check: 2\n"), std::string::npos) << r.out;

  // A damaged file: reported, left where it is.
  const std::string bytes = ReadBytes(archive());
  WriteBytes(archive(), bytes.substr(0, 5000));
  r = runOn({"verify"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(archive()), bytes.substr(0, 5000));
}

TEST_F(ArchiveCli, BackupIsACompleteSingleFile) {
  const std::string copy = dir_.file("backup/archive-copy.sqlite3");
  fs::create_directories(dir_.file("backup"));
  WriteBytes(copy, "yesterday's copy");
  Outcome3 r = runOn({"backup", copy});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.file("backup")))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"archive-copy.sqlite3"});
  const std::string copied = ReadBytes(copy);
  Outcome3 v = run({"--archive", copy, "verify"});
  EXPECT_EQ(v.code, 0) << v.out;
  EXPECT_EQ(run({"--archive", copy, "table", "1"}).out, finished_);
  EXPECT_EQ(ReadBytes(copy), copied) << "reading a copy leaves it as it is";
  EXPECT_EQ(runOn({"backup", archive()}).code, 1) << "never over the archive itself";
  EXPECT_EQ(runOn({"backup", dir_.file("missing/x.sqlite3")}).code, 1);
}

// What the chains of the single runs cannot see: a run deleted whole, a
// run's last entries cut off with its head and its list line set to match,
// two runs swapped. Each leaves every remaining run's own check passing;
// the ledger names what is missing.
TEST_F(ArchiveCli, VerifyFindsDeletedCutAndSwappedRuns) {
  const std::string good = dir_.file("good.sqlite3");
  fs::copy_file(archive(), good);
  const std::string tables[] = {"readings",     "computations", "cell_changes", "events",
                                "event_inputs", "run_inputs",   "run_weights"};
  std::string deleteRun2;
  for (const std::string& t : tables) deleteRun2 += "DELETE FROM " + t + " WHERE run_id = 2; ";
  deleteRun2 += "DELETE FROM runs WHERE id = 2;";
  // Run 1 ends with its end entry: the cut takes it and the entry before,
  // and sets the run's head, outcome and counts to what is left, as a
  // careful editor would.
  const std::string cutRun1 =
      "CREATE TEMP TABLE last AS SELECT max(seq) AS s FROM (SELECT seq FROM readings WHERE "
      "run_id = 1 UNION SELECT seq FROM computations WHERE run_id = 1 UNION SELECT seq FROM "
      "events WHERE run_id = 1);"
      "DELETE FROM events WHERE run_id = 1 AND seq >= (SELECT s - 1 FROM last);"
      "DELETE FROM computations WHERE run_id = 1 AND seq >= (SELECT s - 1 FROM last);"
      "DELETE FROM cell_changes WHERE run_id = 1 AND seq >= (SELECT s - 1 FROM last);"
      "DELETE FROM readings WHERE run_id = 1 AND seq >= (SELECT s - 1 FROM last);"
      "UPDATE runs SET head_seq = (SELECT s - 2 FROM last), head_hash = (SELECT hash FROM "
      "(SELECT seq, hash FROM readings WHERE run_id = 1 UNION SELECT seq, hash FROM computations "
      "WHERE run_id = 1 UNION SELECT seq, hash FROM events WHERE run_id = 1) WHERE seq = (SELECT "
      "s - 2 FROM last)), outcome = NULL, ended = NULL, ended_day = NULL, readings = (SELECT "
      "count(*) FROM readings WHERE run_id = 1) WHERE id = 1;";
  // Through the negative numbers: 1 -> -1 -> 2 and 2 -> -2 -> 1.
  std::string swap;
  for (const std::string& t : tables)
    swap += "UPDATE " + t + " SET run_id = -run_id WHERE run_id IN (1, 2); UPDATE " + t +
            " SET run_id = 3 + run_id WHERE run_id IN (-1, -2); ";
  swap +=
      "UPDATE runs SET id = -id WHERE id IN (1, 2); UPDATE runs SET id = 3 + id WHERE id IN "
      "(-1, -2);";
  const struct {
    const char* name;
    std::string sql;
    std::vector<std::string> said;
  } cases[] = {
      {"a run deleted", deleteRun2, {"ledger: run 2 (", "is missing from the archive"}},
      {"a run cut back", cutRun1, {"ledger: run 1 (", "has lost its last entries"}},
      {"two runs swapped",
       swap,
       {"ledger: run 1 is not the run the ledger recorded", "ledger: run 2 is not the run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(good, archive(), fs::copy_options::overwrite_existing);
    {
      RawDb db(archive());
      ASSERT_EQ(db.exec(c.sql), "");
    }
    const Outcome3 r = runOn({"verify"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.find(" fails:"), std::string::npos) << "each run alone passes:\n" << r.out;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
  }
}

// The tools read an archive of every older version the program can bring
// forward, as it is: nothing of the file changes, and a copy of it is a
// copy of that older file.
TEST_F(ArchiveCli, OlderArchivesAreReadAsTheyAre) {
  AsVersion3(archive());
  for (const char* version : {"3", "1"}) {
    SCOPED_TRACE(std::string("version ") + version);
    if (std::string(version) == "1") {
      RawDb db(archive());
      ASSERT_EQ(db.exec("DROP TABLE event_inputs; DROP INDEX runs_started; DROP INDEX "
                        "runs_protocol; DROP INDEX runs_customer; DROP INDEX run_weights_number; "
                        "ALTER TABLE runs DROP COLUMN readings; ALTER TABLE runs DROP COLUMN "
                        "search; PRAGMA user_version = 1"),
                "");
    }
    const std::string before = ReadBytes(archive());
    Outcome3 r = runOn({"list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(runOn({"table", "1"}).out, finished_);
    r = runOn({"verify"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string copy = dir_.file(std::string("copy-") + version + ".sqlite3");
    EXPECT_EQ(runOn({"backup", copy}).code, 0);
    EXPECT_EQ(RawDb(copy).value("PRAGMA user_version"), version);
    EXPECT_EQ(run({"--archive", copy, "verify"}).code, 0);
    EXPECT_EQ(ReadBytes(archive()), before);
    EXPECT_EQ(RawDb(archive()).value("PRAGMA user_version"), version);
  }
}

// A protocol carries the run's number and the hash of the entry it rests
// on: checked against the archive it matches, and no longer once the run's
// readings are changed, even with every stored hash written anew.
TEST_F(ArchiveCli, AProtocolIsCheckedAgainstTheArchive) {
  const std::string docx = dir_.file("p1.docx");
  ASSERT_EQ(runOn({"protocol", "1", docx}).code, 0);
  Outcome3 r = runOn({"verify", "--protocol", docx});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("protocol " + docx + " matches the archive: run 1, entry ", 0), 0u)
      << r.out;
  {
    RawDb db(archive());
    ASSERT_EQ(db.exec("UPDATE readings SET value = value + 0.0001 WHERE run_id = 1 AND row = 2"),
              "");
  }
  r = runOn({"verify", "--protocol", docx});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("does not match the archive"), std::string::npos) << r.out;
  // A document without the archive's line names no run.
  const std::string other = dir_.file("other.docx");
  ASSERT_TRUE(BuildProtocol([&] {
                ProtocolInputs in = live_;
                in.results = &liveTable_;
                in.templatePath = ProtocolTemplatePath(fs::current_path().string());
                in.closingLines.clear();
                return in;
              }())
                  .document->save(other));
  r = runOn({"verify", "--protocol", other});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("names no run of the archive"), std::string::npos) << r.out;
}

// A run that did not finish says so after the tables, with the readings
// taken out of those planned; a finished run's protocol does not.
TEST_F(ArchiveCli, AnUnfinishedRunsProtocolSaysSo) {
  const std::string finished = dir_.file("p1.docx"), stopped = dir_.file("p2.docx"),
                    open = dir_.file("p3.docx");
  ASSERT_EQ(runOn({"protocol", "1", finished}).code, 0);
  ASSERT_EQ(runOn({"protocol", "2", stopped}).code, 0);
  ASSERT_EQ(runOn({"protocol", "3", open}).code, 0);
  auto text = [](const std::string& path) {
    const DocxDocument d = DocxDocument::Open(path);
    std::string all;
    for (int p = 1; p <= d.paragraphCount(); ++p) all += d.paragraphText(p) + "\n";
    return all;
  };
  EXPECT_EQ(text(finished).find("не завершена"), std::string::npos);
  // Run 2: three weights in one group cycle, A B B B A, lost after two.
  EXPECT_NE(text(stopped).find("Поверка не завершена (остановлена: нет связи с весами). Снято "
                               "показаний: 2 из 5 запланированных.\n"),
            std::string::npos)
      << text(stopped);
  // Run 3 never ended: one weight, A B A, one reading taken.
  EXPECT_NE(text(open).find("Поверка не завершена (окончание поверки не записано). Снято "
                            "показаний: 1 из 3 запланированных.\n"),
            std::string::npos)
      << text(open);
  // The tables the protocol has always had stay as they were: the line is
  // a paragraph after them, in none of their cells.
  const DocxDocument d = DocxDocument::Open(stopped);
  for (int t = 1; t <= d.tableCount(); ++t)
    for (int r = 1; r <= d.rowCount(t); ++r)
      for (int c = 1; c <= d.cellCount(t, r); ++c)
        EXPECT_EQ(d.cellText(t, r, c).find("не завершена"), std::string::npos);
}

}  // namespace
}  // namespace librato::archive::testing
