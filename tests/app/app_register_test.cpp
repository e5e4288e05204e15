// The register in the archive window, offscreen: a stored run's register
// data entered in "Данные для реестра" (the laboratory's part from the
// settings, the weights' numbers from the run) and stored with the run;
// several runs chosen in the list and exported with "Выгрузка в реестр…" to
// a file xmllint finds valid against the shipped schema; the runs exported
// are marked, the one left out is named; the register's answer stores its
// certificate numbers with the runs; a single click still shows one run.
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app/register_data_form.h"
#include "app/settings_store.h"
#include "app_test_support.h"
#include "archive/archive_walker.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/register/stored_register.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "evaluation/evaluation_test_support.h"
#include "support/sample_run.h"

namespace librato::app::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<double> kSampleReadings = {100.0000, 100.0012, 100.0001, 100.0014, 100.0002,
                                             99.9990,  100.0001, 99.9992,  100.0000};

class RegisterDialogs final : public OperatorDialogs {
 public:
  Answer message(const std::string& text, const std::string& caption, int) override {
    shown.push_back(caption + ": " + text);
    return Answer::Ok;
  }
  void error(const std::string& text) override { ADD_FAILURE() << "error box: " << text; }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return saveAs;
  }
  std::vector<std::string> shown;
  std::optional<std::string> saveAs;
};

int Xmllint(const std::string& xsd, const std::string& file) {
  const std::string cmd = "xmllint --noout --nonet --schema '" + xsd + "' '" + file + "'";
  return std::system(cmd.c_str());
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RegisterWindowTest : public AppTest {
 protected:
  std::string path(const std::string& name) const {
    return (fs::path(work_.path().toStdString()) / name).string();
  }
  // A finished run of the sample's readings; evaluated in F2 (both weights
  // conform, docs/EVALUATION.md) when `evaluated`.
  archive::RunId record(archive::ArchiveStore& store, DateTime start,
                        std::vector<std::string> numbers, bool evaluated) {
    archive::RunRecorder rec(&store);
    archive::testing::Walker w(rec, librato::testing::SampleParams(), 4, start);
    w.weightNumbers = numbers;
    EXPECT_TRUE(w.begin().ok());
    w.run(kSampleReadings);
    EXPECT_TRUE(w.end(archive::Outcome::Finished).ok());
    const archive::RunId id = *rec.current();
    if (evaluated) {
      archive::StoredRun run;
      EXPECT_TRUE(store.loadRun(id, run).ok());
      const archive::StoredTable t = archive::TableOf(run);
      archive::MpeSource mpe;
      mpe.path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
      std::ifstream in(mpe.path, std::ios::binary);
      mpe.text = std::string(std::istreambuf_iterator<char>(in), {});
      const archive::EvaluationRecord r = archive::MakeEvaluationRecord(
          archive::StoredRunOfEvaluation(run, t), librato::testing::WorkedExampleInputs(), mpe);
      EXPECT_TRUE(archive::AppendToEndedRun(store, id,
                                            {archive::EvaluationEntry(r, MomentAt(w.now() + 0.01))})
                      .ok());
    }
    return id;
  }
};

TEST_F(RegisterWindowTest, TheArchiveWindowExportsTheChosenRunsAndStoresTheAnswer) {
  archivePath_ = path("archive.sqlite3");
  std::unique_ptr<archive::ArchiveStore> writer = archive::OpenSqliteArchive(archivePath_).store;
  ASSERT_TRUE(writer);
  const archive::RunId a = record(*writer, 45415.375, {"17", "18"}, true);
  const archive::RunId b = record(*writer, 45415.5, {"27", "28"}, true);
  const archive::RunId c = record(*writer, 45415.625, {"37", "38"}, false);

  RegisterDialogs dialogs;
  RegisterLaboratory lab;
  lab.entry.signCipher = "ГМ";
  lab.entry.docTitle = "МИ 1747-87";
  lab.entry.instruments = {{"12345-06", "4711", ""}};
  std::optional<RegisterLaboratory> kept;
  std::optional<std::string> answerFile;
  TArchiveForm::Services s;
  s.dialogs = &dialogs;
  s.protocolOpener = &protocolOpener_;
  s.printer = &noPrinter_;
  s.clock = &windowClock_;
  s.archivePath = archivePath_;
  s.writer = [&writer] { return writer.get(); };
  s.registerLaboratory = [&] { return kept ? *kept : lab; };
  s.keepRegisterLaboratory = [&](const RegisterLaboratory& l) { kept = l; };
  s.openFile = [&](const std::string&, const std::string&) { return answerFile; };
  TArchiveForm w(s);
  w.Refresh();

  // The register data of two runs, entered in the window.
  for (archive::RunId id : {a, b}) {
    ASSERT_TRUE(w.selectRun(id));
    w.control<QPushButton>("btnRegisterData")->click();
    TRegisterDataForm* f = w.registerDataForm();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->control<QLineEdit>("eRegCipher")->text(), "ГМ");
    EXPECT_EQ(f->control<QLineEdit>("eRegModification")->text(), "Нет");
    const QString first = id == a ? "1 (17)" : "1 (27)";
    EXPECT_EQ(f->control<QTableWidget>("sgRegWeights")->item(0, 0)->text(), first);
    f->control<QLineEdit>("eRegType")->setText("77474-20");
    f->control<QLineEdit>("eRegStandard")->setText("3.1.ZZM.0021.2012");
    f->control<QLineEdit>("eRegMetrologist")->setText("Сидорова А. А.");
    f->control<QPushButton>("btnRegStore")->click();
    EXPECT_EQ(f->control<QLabel>("lblRegStored")->text(),
              "Данные для реестра записаны в архив поверок.");
    archive::StoredRun run;
    ASSERT_TRUE(writer->loadRun(id, run).ok());
    const auto in = archive::StoredRegisterInputs(run);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->run.typeNumber, "77474-20");
    EXPECT_EQ(in->laboratory.signCipher, "ГМ");
    EXPECT_EQ(in->laboratory.metrologist, "Сидорова А. А.");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->entry.metrologist, "Сидорова А. А.");  // remembered for the next run
    f->close();
  }

  // All three chosen; a click on one shows that one alone.
  QTableView* list = w.control<QTableView>("gRuns");
  list->clearSelection();
  for (int r = 0; r < w.runs().rowCount(); ++r)
    list->selectionModel()->select(w.runs().index(r, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(w.selectedRuns().size(), 3u);
  const std::string out = path("poverki.xml");
  dialogs.saveAs = out;
  w.control<QPushButton>("btnRegister")->click();
  ASSERT_TRUE(fs::exists(out));
  const std::string xsd =
      std::string(LIBRATO_TEST_DATA_DIR) + "/register/register-import-2020-06-19.xsd";
  EXPECT_EQ(Xmllint(xsd, out), 0);
  std::ifstream in(out, std::ios::binary);
  const std::string xml(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(Count(xml, "<applicable>"), 4u);
  EXPECT_NE(xml.find("<metrologist>Сидорова А. А.</metrologist>"), std::string::npos);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  const std::string said = dialogs.shown[0];
  EXPECT_EQ(said.rfind("Выгрузка в реестр: ", 0), 0u) << said;
  EXPECT_NE(said.find(out + " (записей 4)"), std::string::npos) << said;
  EXPECT_NE(said.find("Не выгружены:\nПрогон " + std::to_string(c) +
                      ": для него не введены данные для реестра"),
            std::string::npos)
      << said;
  auto mark = [&](archive::RunId id) {
    for (int r = 0; r < w.runs().rowCount(); ++r)
      if (w.runs().run(r)->id == id) return w.runs().text(r, ArchiveRunsModel::kExported);
    return QString("<not listed>");
  };
  EXPECT_EQ(mark(a), "выгружен");
  EXPECT_EQ(mark(b), "выгружен");
  EXPECT_EQ(mark(c), "");

  ASSERT_TRUE(w.selectRun(b));
  EXPECT_EQ(w.shownRun(), b);
  // The run's line names its export; the run left out has none.
  const QString line = w.control<QLabel>("lRun")->text();
  EXPECT_TRUE(line.contains("; выгружена в реестр: ") && line.contains("(poverki.xml)"))
      << line.toStdString();
  ASSERT_TRUE(w.selectRun(c));
  EXPECT_FALSE(w.control<QLabel>("lRun")->text().contains("реестр"));
  ASSERT_TRUE(w.selectRun(b));
  EXPECT_EQ(w.selectedRuns(), std::vector<archive::RunId>{b});

  // The register's answer: four records, paired in order.
  const std::string answer = path("answer.xml");
  std::ofstream(answer)
      << "<gost:protocol "
         "xmlns:gost=\"urn://fgis-arshin.gost.ru/module-verifications/protocol/2020-06-19\">"
         "<gost:appProcessed>"
         "<gost:record><gost:success><gost:globalID>1</gost:globalID><gost:certNum>С/1</"
         "gost:certNum></gost:success></gost:record>"
         "<gost:record><gost:success><gost:globalID>2</gost:globalID><gost:certNum>С/2</"
         "gost:certNum></gost:success></gost:record>"
         "<gost:record><gost:success><gost:globalID>3</gost:globalID><gost:certNum>С/3</"
         "gost:certNum></gost:success></gost:record>"
         "<gost:record><gost:success><gost:globalID>4</gost:globalID><gost:certNum>С/4</"
         "gost:certNum></gost:success></gost:record>"
         "</gost:appProcessed></gost:protocol>";
  answerFile = answer;
  dialogs.shown.clear();
  w.control<QPushButton>("btnRegisterAnswer")->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0],
            "Выгрузка в реестр: Ответ реестра: записей 4, с номером свидетельства 4; записан в "
            "прогонах: 2.");
  archive::StoredRun run;
  ASSERT_TRUE(writer->loadRun(b, run).ok());
  const auto certs = archive::CertificatesOf(run);
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0].certNum, "С/3");
  EXPECT_EQ(certs[1].certNum, "С/4");
  EXPECT_TRUE(archive::VerifyRun(run).ok());
}

// The laboratory's part in the settings: read back as written, a shorter
// list of instruments ends where it ends, and a store that never held it
// gives the form's defaults.
TEST_F(RegisterWindowTest, TheLaboratorysPartIsKeptInTheSettings) {
  RegisterLaboratory fresh;
  {
    SettingsStore store;
    LoadRegisterLaboratory(store, fresh);
  }
  EXPECT_EQ(fresh.entry, registry::LaboratoryEntry{});
  EXPECT_EQ(fresh.schemaFile, "");

  RegisterLaboratory lab;
  lab.entry.signCipher = "ГМ";
  lab.entry.docTitle = "МИ 1747-87";
  lab.entry.metrologist = "Сидорова А. А.";
  lab.entry.instruments = {{"12345-06", "4711", ""}, {"2222-01", "", "ИН-5"}, {"33-3", "9", ""}};
  lab.schemaFile = "/srv/lab/import.xsd";
  for (std::size_t n : {3u, 1u}) {
    lab.entry.instruments.resize(n);
    {
      SettingsStore store;
      SaveRegisterLaboratory(store, lab);
      store.close();
    }
    SettingsStore again;
    RegisterLaboratory read;
    LoadRegisterLaboratory(again, read);
    EXPECT_EQ(read.entry, lab.entry) << n;
    EXPECT_EQ(read.schemaFile, lab.schemaFile);
  }
}

}  // namespace
}  // namespace librato::app::testing
