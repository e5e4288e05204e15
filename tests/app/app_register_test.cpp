// The register in the archive window, offscreen: a stored run's register
// data entered in "Данные для реестра" (the laboratory's part from the
// settings, the weights' numbers from the run; a reference number of the
// other group's form refused) and stored with the run; several runs chosen
// in the list and exported with "Выгрузка в реестр…" into the folder the
// protocol and the table go to, to a file xmllint finds valid against the
// shipped schema; the runs exported are marked (a run with a weight left out
// as partly exported), the ones left out are named as the list names them;
// a second export asks before weights go again; the register's answer,
// paired with the export the operator chooses, stores its certificate
// numbers with the runs, and a wrong file is refused in Russian; a single
// click still shows one run.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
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
#include "archive/register/register_runs.h"
#include "archive/register/stored_register.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "evaluation/evaluation_test_support.h"
#include "protocol/durable_file.h"
#include "register/register_schema.h"
#include "support/sample_run.h"

namespace librato::app::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<double> kSampleReadings = {100.0000, 100.0012, 100.0001, 100.0014, 100.0002,
                                             99.9990,  100.0001, 99.9992,  100.0000};

class RegisterDialogs final : public OperatorDialogs {
 public:
  Answer message(const std::string& text, const std::string& caption, int flags) override {
    shown.push_back(caption + ": " + text);
    if (flags == kMsgYesNoCancelQuestion) return reply;
    return Answer::Ok;
  }
  Answer reply = Answer::Cancel;  // to a question
  void error(const std::string& text) override { ADD_FAILURE() << "error box: " << text; }
  std::optional<std::string> saveFile(const std::string&, const std::string& defaultPath,
                                      const std::string&) override {
    offered = defaultPath;
    return saveAs;
  }
  std::vector<std::string> shown;
  std::optional<std::string> saveAs;
  std::string offered;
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
                        std::vector<std::string> numbers, bool evaluated,
                        evaluation::WeightClass cls = evaluation::WeightClass::F2) {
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
      evaluation::EvaluationInputs inputs = librato::testing::WorkedExampleInputs();
      inputs.weightClass = cls;
      const archive::EvaluationRecord r =
          archive::MakeEvaluationRecord(archive::StoredRunOfEvaluation(run, t), inputs, mpe);
      EXPECT_TRUE(archive::AppendToEndedRun(store, id,
                                            {archive::EvaluationEntry(r, MomentAt(w.now() + 0.01))})
                      .ok());
    }
    return id;
  }
};

// The register's answer to an export of records all verified on 3 May 2024
// with cipher ГМ: certificates, or notices where `notice` says so.
std::string AnswerOf(int records, const std::string& start = "2024-05-06T08:01:51+03:00",
                     std::vector<bool> notice = {}) {
  std::string a =
      "<gost:protocol "
      "xmlns:gost=\"urn://fgis-arshin.gost.ru/module-verifications/protocol/2020-06-19\">"
      "<gost:startProcessing>" +
      start + "</gost:startProcessing><gost:appProcessed>";
  for (int i = 1; i <= records; ++i) {
    const bool n = static_cast<std::size_t>(i) <= notice.size() && notice[i - 1];
    a += "<gost:record><gost:success><gost:globalID>" + std::to_string(i) +
         "</gost:globalID><gost:certNum>" + (n ? "И" : "С") + "-ГМ/03-05-2024/" +
         std::to_string(i) + "</gost:certNum></gost:success></gost:record>";
  }
  return a + "</gost:appProcessed></gost:protocol>";
}

TEST_F(RegisterWindowTest, TheArchiveWindowExportsTheChosenRunsAndStoresTheAnswer) {
  clock_.set(45418.4);  // Monday 6 May 2024: within the register's 40 working days
  archivePath_ = path("archive.sqlite3");
  std::unique_ptr<archive::ArchiveStore> writer = archive::OpenSqliteArchive(archivePath_).store;
  ASSERT_TRUE(writer);
  const archive::RunId a = record(*writer, 45415.375, {"17", "18"}, true);
  const archive::RunId b = record(*writer, 45415.5, {"27", "28"}, true);
  const archive::RunId c = record(*writer, 45415.625, {"37", "38"}, false);
  // In F1 weight 1 fails and weight 2 is undetermined (docs/EVALUATION.md).
  const archive::RunId d =
      record(*writer, 45415.7, {"47", "48"}, true, evaluation::WeightClass::F1);

  RegisterDialogs dialogs;
  RegisterLaboratory lab;
  lab.entry.signCipher = "ГМ";
  lab.entry.docTitle = "МИ 1747-87";
  lab.entry.instruments = {{"12345-06", "4711", ""}};
  std::optional<RegisterLaboratory> kept;
  std::optional<std::string> answerFile;
  std::vector<std::vector<std::string>> offeredExports;
  int chosenExport = 0;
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
  s.chooseExport = [&](const std::vector<std::string>& items) -> std::optional<int> {
    offeredExports.push_back(items);
    return chosenExport;
  };
  TArchiveForm w(s);
  const std::string folder = path("protocols");
  w.commands().setSaveFolder(folder);
  w.Refresh();

  // The register data of three runs, entered in the window.
  for (archive::RunId id : {a, b, d}) {
    ASSERT_TRUE(w.selectRun(id));
    w.control<QPushButton>("btnRegisterData")->click();
    TRegisterDataForm* f = w.registerDataForm();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->control<QLineEdit>("eRegCipher")->text(), "ГМ");
    EXPECT_EQ(f->control<QLineEdit>("eRegModification")->text(), "Нет");
    const QString first = id == a ? "1 (17)" : id == b ? "1 (27)" : "1 (47)";
    EXPECT_EQ(f->control<QTableWidget>("sgRegWeights")->item(0, 0)->text(), first);
    f->control<QLineEdit>("eRegType")->setText("77474-20");
    f->control<QLineEdit>("eRegStandard")->setText("3.1.ZZM.0021.2012");
    f->control<QLineEdit>("eRegMetrologist")->setText("Сидорова А. А.");
    // A unit standard's number entered as an instrument's: refused, nothing kept.
    f->control<QComboBox>("cbRegStandardGroup")->setCurrentIndex(0);
    f->control<QPushButton>("btnRegStore")->click();
    EXPECT_EQ(f->control<QLabel>("lblRegStored")->text(),
              "Не записано: эталон: номер «3.1.ZZM.0021.2012» — по форме номер группы «эталон "
              "единицы величины», а указана группа «средство измерений, применяемое в качестве "
              "эталона».");
    archive::StoredRun run;
    ASSERT_TRUE(writer->loadRun(id, run).ok());
    EXPECT_FALSE(archive::StoredRegisterInputs(run).has_value());
    f->control<QComboBox>("cbRegStandardGroup")->setCurrentIndex(1);
    // A sticker that is not a number: refused too.
    f->control<QTableWidget>("sgRegWeights")->item(0, 3)->setText("N-1");
    f->control<QPushButton>("btnRegStore")->click();
    EXPECT_EQ(f->control<QLabel>("lblRegStored")->text(),
              "Не записано: гиря 1: номер наклейки «N-1» — нужны только цифры.");
    f->control<QTableWidget>("sgRegWeights")->item(0, 3)->setText(id == a ? "12345678901" : "");
    f->control<QLineEdit>("eRegBrief")->setText(id == a ? "гири до 100 г" : "");
    f->control<QLineEdit>("eRegAdditional")->setText(id == a ? "по заявке 5" : "");
    f->control<QPushButton>("btnRegStore")->click();
    EXPECT_EQ(f->control<QLabel>("lblRegStored")->text(),
              "Данные для реестра записаны в архив поверок.");
    ASSERT_TRUE(writer->loadRun(id, run).ok());
    const auto in = archive::StoredRegisterInputs(run);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->run.typeNumber, "77474-20");
    EXPECT_EQ(in->run.standardGroup, registry::StandardGroup::Uve);
    EXPECT_EQ(in->laboratory.signCipher, "ГМ");
    EXPECT_EQ(in->laboratory.metrologist, "Сидорова А. А.");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->entry.metrologist, "Сидорова А. А.");  // remembered for the next run
    f->close();
  }
  // Opened again, the window shows what was stored.
  ASSERT_TRUE(w.selectRun(a));
  w.control<QPushButton>("btnRegisterData")->click();
  {
    TRegisterDataForm* f = w.registerDataForm();
    EXPECT_EQ(f->control<QComboBox>("cbRegStandardGroup")->currentIndex(), 1);
    EXPECT_EQ(f->control<QLineEdit>("eRegBrief")->text(), "гири до 100 г");
    EXPECT_EQ(f->control<QLineEdit>("eRegAdditional")->text(), "по заявке 5");
    EXPECT_EQ(f->control<QTableWidget>("sgRegWeights")->item(0, 3)->text(), "12345678901");
    f->close();
  }

  // All four chosen; a click on one shows that one alone.
  QTableView* list = w.control<QTableView>("gRuns");
  auto selectAll = [&] {
    list->clearSelection();
    for (int r = 0; r < w.runs().rowCount(); ++r)
      list->selectionModel()->select(w.runs().index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  selectAll();
  ASSERT_EQ(w.selectedRuns().size(), 4u);
  const std::string out = path("poverki.xml");
  dialogs.saveAs = out;
  w.control<QPushButton>("btnRegister")->click();
  // The folder the protocol and the table are offered in.
  EXPECT_EQ(dialogs.offered, (fs::path(folder) / "poverki.xml").string());
  ASSERT_TRUE(fs::exists(out));
  const std::string xsd =
      std::string(LIBRATO_TEST_DATA_DIR) + "/register/register-import-2020-06-19.xsd";
  EXPECT_EQ(Xmllint(xsd, out), 0);
  std::ifstream in(out, std::ios::binary);
  const std::string xml(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(Count(xml, "<gost:applicable>"), 4u);
  EXPECT_EQ(Count(xml, "<gost:inapplicable>"), 1u);
  EXPECT_NE(xml.find("<gost:metrologist>Сидорова А. А.</gost:metrologist>"), std::string::npos);
  EXPECT_NE(xml.find("<gost:applicable><gost:stickerNum>12345678901</gost:stickerNum>"),
            std::string::npos);
  EXPECT_EQ(Count(xml, "<gost:characteristics>гири до 100 г</gost:characteristics>"), 2u);
  EXPECT_EQ(Count(xml, "<gost:additional_info>по заявке 5</gost:additional_info>"), 2u);
  EXPECT_EQ(Count(xml, "<gost:uve><gost:number>3.1.ZZM.0021.2012</gost:number></gost:uve>"), 5u);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  const std::string said = dialogs.shown[0];
  EXPECT_EQ(said.rfind("Выгрузка в реестр: ", 0), 0u) << said;
  EXPECT_NE(said.find(out + " (записей 5)"), std::string::npos) << said;
  // The runs by the names the list shows them under.
  EXPECT_NE(said.find("Не выгружены:\nПротокол № 77 от 03.05.2024 15:00: для него не введены "
                      "данные для реестра\nПротокол № 77 от 03.05.2024 16:48, гиря 2 (№ 48) не "
                      "выгружена: соответствие классу F1 не установлено"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("Прогон"), std::string::npos) << said;
  auto mark = [&](archive::RunId id) {
    for (int r = 0; r < w.runs().rowCount(); ++r)
      if (w.runs().run(r)->id == id) return w.runs().text(r, ArchiveRunsModel::kExported);
    return QString("<not listed>");
  };
  EXPECT_EQ(mark(a), "выгружен");
  EXPECT_EQ(mark(b), "выгружен");
  EXPECT_EQ(mark(c), "");
  EXPECT_EQ(mark(d), "выгружен частично: 1 из 2");

  ASSERT_TRUE(w.selectRun(b));
  EXPECT_EQ(w.shownRun(), b);
  // The run's line names its export; the run left out has none.
  const QString line = w.control<QLabel>("lRun")->text();
  EXPECT_TRUE(line.contains("; выгружена в реестр: ") && line.contains("(poverki.xml)"))
      << line.toStdString();
  ASSERT_TRUE(w.selectRun(d));
  EXPECT_TRUE(
      w.control<QLabel>("lRun")->text().contains("; выгружена в реестр частично (1 из 2): "))
      << w.control<QLabel>("lRun")->text().toStdString();
  ASSERT_TRUE(w.selectRun(c));
  EXPECT_FALSE(w.control<QLabel>("lRun")->text().contains("реестр"));
  ASSERT_TRUE(w.selectRun(b));
  EXPECT_EQ(w.selectedRuns(), std::vector<archive::RunId>{b});

  // A wrong file for an answer: said in Russian, nothing stored.
  const std::string notXml = path("answer.csv");
  std::ofstream(notXml) << "certNum;globalID\n1;2\n";
  answerFile = notXml;
  dialogs.shown.clear();
  w.control<QPushButton>("btnRegisterAnswer")->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0],
            "Выгрузка в реестр: Это не протокол обработки реестра: файл не читается как XML "
            "(ошибка в строке 1).");
  // An answer whose numbers contradict the export: refused, nothing stored.
  const std::string wrong = path("wrong.xml");
  std::ofstream(wrong) << AnswerOf(5);  // the unfit record given a certificate
  answerFile = wrong;
  dialogs.shown.clear();
  w.control<QPushButton>("btnRegisterAnswer")->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].rfind("Выгрузка в реестр: Ответ не принят, ничего не сохранено: он "
                                   "расходится с выгрузкой " +
                                       out +
                                       ": запись 5: С-ГМ/03-05-2024/5 — свидетельство, а "
                                       "выгружена непригодной",
                                   0),
            0u)
      << dialogs.shown[0];
  archive::StoredRun run;
  ASSERT_TRUE(writer->loadRun(d, run).ok());
  EXPECT_TRUE(archive::CertificatesOf(run).empty());

  // A second export asks first; "Нет" exports the others without them: there
  // are none, no file is asked for and nothing is written.
  selectAll();
  const std::string second = path("second.xml");
  dialogs.saveAs = second;
  dialogs.reply = Answer::No;
  dialogs.shown.clear();
  dialogs.offered.clear();
  w.control<QPushButton>("btnRegister")->click();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.offered, "");
  EXPECT_EQ(dialogs.shown[1].rfind("Выгрузка в реестр: нет записей для выгрузки.", 0), 0u)
      << dialogs.shown[1];
  EXPECT_EQ(dialogs.shown[0].rfind("Выгрузка в реестр: Уже выгружены:\nПротокол № 77 от "
                                   "03.05.2024 09:00, гиря 1 (№ 17) не выгружена: уже в выгрузке "
                                   "от ",
                                   0),
            0u)
      << dialogs.shown[0];
  EXPECT_NE(dialogs.shown[0].find("\n\nВыгрузить их снова?"), std::string::npos);
  EXPECT_FALSE(fs::exists(second));
  // "Да": all of them again, into a second file.
  selectAll();
  dialogs.reply = Answer::Yes;
  dialogs.shown.clear();
  w.control<QPushButton>("btnRegister")->click();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  ASSERT_TRUE(fs::exists(second));
  EXPECT_NE(dialogs.shown[1].find(second + " (записей 5)"), std::string::npos) << dialogs.shown[1];
  EXPECT_NE(dialogs.shown[1].find("Предупреждения:\nПротокол № 77 от 03.05.2024 09:00, гиря 1 "
                                  "(№ 17) выгружается повторно"),
            std::string::npos)
      << dialogs.shown[1];

  // The answer to the first export, chosen among the two by the operator.
  const std::string answer = path("answer.xml");
  std::ofstream(answer) << AnswerOf(5, "2024-05-06T08:01:51+03:00",
                                    {false, false, false, false, true});
  answerFile = answer;
  chosenExport = 1;  // newest first: the first export is the second item
  dialogs.shown.clear();
  w.control<QPushButton>("btnRegisterAnswer")->click();
  ASSERT_FALSE(offeredExports.empty());
  const std::vector<std::string>& items = offeredExports.back();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "second.xml — 06.05.2024 09:36, записей 5 (" + second + ")");
  EXPECT_EQ(items[1], "poverki.xml — 06.05.2024 09:36, записей 5 (" + out + ")");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0],
            "Выгрузка в реестр: Ответ реестра на выгрузку " + out +
                ": записей 5, с номером свидетельства 5; записан в поверках: протокол № 77 от "
                "03.05.2024 09:00, протокол № 77 от 03.05.2024 12:00, протокол № 77 от 03.05.2024 "
                "16:48.");
  ASSERT_TRUE(writer->loadRun(b, run).ok());
  const auto certs = archive::CertificatesOf(run);
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(certs[0].certNum, "С-ГМ/03-05-2024/3");
  EXPECT_EQ(certs[1].certNum, "С-ГМ/03-05-2024/4");
  EXPECT_TRUE(archive::VerifyRun(run).ok());

  // Now the register holds them: a further export says it would hold them twice.
  selectAll();
  dialogs.reply = Answer::Cancel;
  dialogs.shown.clear();
  w.control<QPushButton>("btnRegister")->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].find("реестр уже принял сведения (№ С-ГМ/03-05-2024/1): повторная "
                                  "выгрузка дала бы в реестре вторую запись о той же поверке"),
            std::string::npos)
      << dialogs.shown[0];
}

// Without a scripted chooser the window asks in a list of its own, over
// itself: the export chosen there is the one the answer is kept with.
TEST_F(RegisterWindowTest, TheAnswersExportIsChosenInTheWindowsOwnList) {
  clock_.set(45418.4);
  archivePath_ = path("archive.sqlite3");
  std::unique_ptr<archive::ArchiveStore> writer = archive::OpenSqliteArchive(archivePath_).store;
  ASSERT_TRUE(writer);
  const archive::RunId id = record(*writer, 45415.375, {"17", "18"}, true);
  registry::RegisterInputs in;
  in.laboratory.signCipher = "ГМ";
  in.laboratory.docTitle = "МИ 1747-87";
  in.run.typeNumber = "77474-20";
  in.run.standardNumbers = {"3.1.ZZM.0021.2012"};
  ASSERT_TRUE(
      archive::AppendToEndedRun(*writer, id, {archive::RegisterDataEntry(in, MomentAt(45415.6))})
          .ok());
  std::string error;
  const auto schema = registry::ImportSchema::Load(
      std::string(LIBRATO_TEST_DATA_DIR) + "/register/register-import-2020-06-19.xsd", &error);
  ASSERT_TRUE(schema) << error;
  const registry::FileWrite write = [](const std::string& p, std::string_view bytes) {
    const SaveResult r = WriteFileAtomically(p, bytes);
    return r.ok ? std::string{} : r.error;
  };
  const std::string first = path("first.xml"), second = path("second.xml");
  ASSERT_TRUE(
      archive::ExportRunsToRegister(*writer, {id}, first, *schema, write, MomentAt(45418.40))
          .result.ok());
  ASSERT_TRUE(
      archive::ExportRunsToRegister(*writer, {id}, second, *schema, write, MomentAt(45418.41), true)
          .result.ok());

  RegisterDialogs dialogs;
  const std::string answer = path("answer.xml");
  std::ofstream(answer) << AnswerOf(2);
  TArchiveForm::Services s;
  s.dialogs = &dialogs;
  s.protocolOpener = &protocolOpener_;
  s.printer = &noPrinter_;
  s.clock = &windowClock_;
  s.archivePath = archivePath_;
  s.writer = [&writer] { return writer.get(); };
  s.openFile = [&](const std::string&, const std::string&) {
    return std::optional<std::string>(answer);
  };
  TArchiveForm w(s);
  w.Refresh();
  QStringList offered;
  QWidget* over = nullptr;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    over = d->parentWidget();
    offered = d->comboBoxItems();
    d->setTextValue(offered.value(1));  // the older export
    d->accept();
  });
  w.control<QPushButton>("btnRegisterAnswer")->click();
  EXPECT_EQ(over, &w);
  ASSERT_EQ(offered.size(), 2);
  EXPECT_TRUE(offered[0].startsWith("second.xml — 06.05.2024 09:50, записей 2"))
      << offered[0].toStdString();
  EXPECT_TRUE(offered[1].startsWith("first.xml — 06.05.2024 09:36, записей 2"))
      << offered[1].toStdString();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].find("Ответ реестра на выгрузку " + first + ": записей 2"),
            std::string::npos)
      << dialogs.shown[0];
  archive::StoredRun run;
  ASSERT_TRUE(writer->loadRun(id, run).ok());
  const std::vector<const archive::Entry*> answers = archive::AnswersOf(run);
  ASSERT_EQ(answers.size(), 1u);
  std::string file;
  for (const auto& [n, v] : answers[0]->inputs)
    if (n == "export.file") file = v;
  EXPECT_EQ(file, first);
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
