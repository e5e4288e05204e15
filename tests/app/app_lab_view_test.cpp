// The laboratory's view in the archive window, offscreen, over a server of
// the test's own holding the runs of two workstations: every run with its
// workstation, the same filter, table, chart and CSV as the local view; a
// server that cannot be reached said in one line, with the local archive
// shown; the line on what waits to be sent; the server's connection string
// (never with a password). And the main window with a server in its
// settings: its runs go to the server, and a run the server refuses is told
// once, naming the run and why.
#include <unistd.h>

#include <QApplication>
#include <QChart>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <chrono>
#include <thread>

#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app/evaluation_form.h"
#include "app/server_form.h"
#include "app_test_support.h"
#include "archive/archive_walker.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"
#include "evaluation/evaluation_test_support.h"
#include "server_test_support.h"
#include "support/lab_server.h"

namespace librato::app::testing {
namespace {

using archive::testing::kFirstDay;
using archive::testing::RecordVariedRuns;
using archive::testing::Sync;
using librato::testing::LabServer;

class LabDialogs final : public OperatorDialogs {
 public:
  Answer message(const std::string& text, const std::string& caption, int) override {
    shown.push_back(caption + ": " + text);
    return Answer::Ok;
  }
  void error(const std::string& text) override { shown.push_back("error: " + text); }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return saveAs;
  }
  std::vector<std::string> shown;
  std::optional<std::string> saveAs;
};

// Lets the window's thread work until `done` (the server is answered in a
// worker thread meanwhile).
bool Until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string HostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

class LabViewTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(lab_.ok()) << lab_.why();
    ws1_ = dir_.file("ws1.sqlite3");
    ws2_ = dir_.file("ws2.sqlite3");
    ws1Runs_ = RecordVariedRuns(ws1_, kFirstDay, dir_.path.string());
    ws2Runs_ = RecordVariedRuns(ws2_, kFirstDay + 30, dir_.path.string());
    auto a = lab_.open("ws1");
    auto b = lab_.open("ws2");
    ASSERT_TRUE(a && b);
    Sync(ws1_, *a);
    Sync(ws2_, *b);
  }
  void TearDown() override {
    window_.reset();
    AppTest::TearDown();
  }

  TArchiveForm& open(const std::string& conninfo) {
    conninfo_ = conninfo;
    TArchiveForm::Services s;
    s.dialogs = &labDialogs_;
    s.protocolOpener = &protocolOpener_;
    s.printer = &noPrinter_;
    s.clock = &windowClock_;
    s.archivePath = ws1_;
    s.serverConninfo = [this] { return conninfo_; };
    s.setServerConninfo = [this](const std::string& c) { conninfo_ = c; };
    s.replication = [this] { return replication_; };
    s.writer = [this] { return writer_.get(); };
    s.laboratoryInputs = [] { return librato::testing::WorkedExampleInputs(); };
    window_ = std::make_unique<TArchiveForm>(s);
    window_->Refresh();
    return *window_;
  }
  QString runText(int row, int column) const { return window_->runs().text(row, column); }

  LabServer lab_;
  archive::testing::TempDir dir_;
  std::string ws1_, ws2_;
  std::vector<std::string> ws1Runs_, ws2Runs_;
  std::string conninfo_;
  std::optional<archive::Replicator::State> replication_;
  LabDialogs labDialogs_;
  std::unique_ptr<archive::ArchiveStore> writer_;  // the program's own store, when it has one
  std::unique_ptr<TArchiveForm> window_;
};

std::size_t EvaluationsIn(archive::ArchiveStore& store, archive::RunId id) {
  archive::StoredRun run;
  EXPECT_TRUE(store.loadRun(id, run).ok());
  EXPECT_TRUE(archive::VerifyEvaluations(run).empty());
  return archive::EvaluationsOf(run).size();
}

TEST_F(LabViewTest, TheLaboratoryListsEveryWorkstationsRunsWithTheSameTableAndExport) {
  TArchiveForm& w = open(lab_.as("auditor"));
  auto* grid = w.control<QTableView>("gRuns");
  EXPECT_EQ(w.runs().total(), static_cast<std::int64_t>(ws1Runs_.size()));
  EXPECT_TRUE(grid->isColumnHidden(ArchiveRunsModel::kWorkstation));

  w.control<QRadioButton>("rbLab")->click();
  EXPECT_TRUE(w.showsLaboratory());
  ASSERT_TRUE(Until([&] { return !w.connecting(); }));
  EXPECT_TRUE(w.control<QRadioButton>("rbLab")->isChecked());
  EXPECT_EQ(w.control<QLabel>("lSource")->text(), "Поверки всех рабочих мест лаборатории");
  const std::size_t all = ws1Runs_.size() + ws2Runs_.size();
  EXPECT_EQ(w.runs().total(), static_cast<std::int64_t>(all));
  EXPECT_EQ(w.control<QLabel>("lCount")->text(), QString("Поверок: %1").arg(all));
  // The workstation, beside the date.
  EXPECT_FALSE(grid->isColumnHidden(ArchiveRunsModel::kWorkstation));
  EXPECT_EQ(grid->horizontalHeader()->visualIndex(ArchiveRunsModel::kWorkstation), 1);
  EXPECT_EQ(w.runs().headerData(ArchiveRunsModel::kWorkstation, Qt::Horizontal, Qt::DisplayRole),
            "Рабочее место");
  // Newest arrivals first: ws2's runs, then ws1's.
  ASSERT_EQ(w.runs().rowCount(), static_cast<int>(all));
  for (int r = 0; r < static_cast<int>(all); ++r) {
    const bool second = r < static_cast<int>(ws2Runs_.size());
    EXPECT_EQ(runText(r, ArchiveRunsModel::kWorkstation).toStdString(),
              HostName() + (second ? " (ws2)" : " (ws1)"))
        << r;
    const std::vector<std::string>& runs = second ? ws2Runs_ : ws1Runs_;
    const std::size_t i = second ? ws2Runs_.size() - 1 - r : all - 1 - r;
    EXPECT_EQ(w.runs().run(r)->uuid, runs[i]) << r;
  }

  // A run of the other workstation: its table, chart and CSV as its own
  // archive holds them.
  auto local = archive::testing::OpenProgram(ws2_);
  archive::RunId localId = 0;
  ASSERT_TRUE(local->findRun(ws2Runs_[0], localId).ok());
  archive::StoredRun stored;
  ASSERT_TRUE(local->loadRun(localId, stored).ok());
  const archive::StoredTable table = archive::TableOf(stored);
  const int row = static_cast<int>(ws2Runs_.size()) - 1;
  ASSERT_TRUE(w.selectRun(w.runs().run(row)->id));
  QAbstractItemModel* results = w.control<QTableView>("gResults")->model();
  ASSERT_EQ(results->rowCount(), table.table.rowCount() - 1);
  for (int r = 1; r < table.table.rowCount(); ++r)
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      EXPECT_EQ(results->index(r - 1, c).data().toString().toStdString(), table.table.cell(c, r));
  EXPECT_FALSE(w.chart().series().isEmpty());
  labDialogs_.saveAs = dir_.file("lab.csv");
  w.control<QPushButton>("btnExport")->click();
  EXPECT_EQ(archive::testing::ReadBytes(dir_.file("lab.csv")), archive::CsvText(table.table));

  // The same filter as the local list.
  w.control<QLineEdit>("eFilter")->setText("50%");
  EXPECT_EQ(w.runs().total(), 2);
  EXPECT_TRUE(labDialogs_.shown.empty()) << labDialogs_.shown.front();

  // And back to this computer's archive.
  w.control<QRadioButton>("rbLocal")->click();
  EXPECT_FALSE(w.showsLaboratory());
  EXPECT_TRUE(grid->isColumnHidden(ArchiveRunsModel::kWorkstation));
  EXPECT_EQ(w.runs().total(), 1) << "the filter stays";
}

// An evaluation stored from the laboratory's list goes to the run itself in
// this computer's archive, found by its identity: the server numbers the
// runs its own way. Another workstation's run is that workstation's to add
// to, even where this archive has a run of the same number.
TEST_F(LabViewTest, AnEvaluationFromTheLaboratorysListGoesToTheRunItself) {
  writer_ = archive::testing::OpenProgram(ws1_);
  archive::RunId notSent = 0;
  {
    archive::RunRecorder rec(writer_.get());
    archive::testing::Walker w(rec, archive::testing::SampleParams(2, false, true, true, 1), 4,
                               kFirstDay + 60);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(archive::Outcome::Finished).ok());
    ASSERT_TRUE(writer_->findRun(rec.uuid(), notSent).ok());
  }
  TArchiveForm& w = open(lab_.as("ws1"));
  w.control<QRadioButton>("rbLab")->click();
  ASSERT_TRUE(Until([&] { return !w.connecting(); }));
  ASSERT_TRUE(w.showsLaboratory());
  auto serverId = [&](const std::string& uuid) {
    for (int r = 0; r < w.runs().rowCount(); ++r)
      if (w.runs().run(r)->uuid == uuid) return w.runs().run(r)->id;
    return archive::RunId{0};
  };
  const archive::RunId other = serverId(ws2Runs_[0]);
  ASSERT_EQ(other, notSent) << "the case needs the other workstation's run under this one's number";

  ASSERT_TRUE(w.selectRun(other));
  w.control<QPushButton>("btnEvaluation")->click();
  TEvaluationForm* f = w.evaluationForm();
  ASSERT_NE(f, nullptr);
  f->control<QPushButton>("btnEvalStore")->click();
  EXPECT_EQ(f->control<QLabel>("lblEvalStored")->text(),
            "Не записано: поверка записана на другом рабочем месте, оценку к ней записывают там.");
  EXPECT_EQ(EvaluationsIn(*writer_, notSent), 0u);

  // This workstation's run: kept with it here, and replicated from here.
  const std::string own = ws1Runs_.back();
  ASSERT_TRUE(w.selectRun(serverId(own)));
  f->control<QPushButton>("btnEvalStore")->click();
  EXPECT_TRUE(
      f->control<QLabel>("lblEvalStored")->text().startsWith("Оценка записана в архив поверок"))
      << f->control<QLabel>("lblEvalStored")->text().toStdString();
  archive::RunId ownId = 0;
  ASSERT_TRUE(writer_->findRun(own, ownId).ok());
  EXPECT_EQ(EvaluationsIn(*writer_, ownId), 1u);
  EXPECT_EQ(EvaluationsIn(*writer_, notSent), 0u);
  EXPECT_TRUE(labDialogs_.shown.empty()) << labDialogs_.shown.front();
}

TEST_F(LabViewTest, AServerThatCannotBeReachedIsSaidInOneLineAndTheLocalArchiveShown) {
  TArchiveForm& w = open("host=" + dir_.file("nothing-here") + " user=ws1 dbname=lab");
  w.control<QRadioButton>("rbLab")->click();
  ASSERT_TRUE(Until([&] { return !w.connecting(); }));
  EXPECT_FALSE(w.showsLaboratory());
  EXPECT_TRUE(w.control<QRadioButton>("rbLocal")->isChecked());
  const QString line = w.control<QLabel>("lSource")->text();
  EXPECT_TRUE(line.startsWith("Сервер лаборатории недоступен (")) << line.toStdString();
  EXPECT_TRUE(line.endsWith("); показан архив этого компьютера.")) << line.toStdString();
  EXPECT_FALSE(line.contains('\n'));
  EXPECT_EQ(w.runs().total(), static_cast<std::int64_t>(ws1Runs_.size()));
  EXPECT_TRUE(labDialogs_.shown.empty()) << "no message box, the line says it";

  // No server named at all.
  conninfo_.clear();
  w.control<QRadioButton>("rbLab")->click();
  EXPECT_EQ(w.control<QLabel>("lSource")->text(),
            "Сервер лаборатории не задан (кнопка «Сервер…»); показан архив этого компьютера.");
  EXPECT_FALSE(w.showsLaboratory());
}

TEST_F(LabViewTest, TheLineOnWhatWaitsAndTheServersConnectionString) {
  TArchiveForm& w = open("service=librato");
  auto* status = w.control<QLabel>("lServer");
  struct Case {
    std::optional<archive::Replicator::State> state;
    const char* text;
  };
  archive::Replicator::State counting;
  archive::Replicator::State offline;
  offline.counted = true;
  offline.backlog.items = 12;
  offline.backlog.lastReached = "2024-05-03T07:15:30.000+00:00";
  offline.backlog.refusedRuns = 1;
  archive::Replicator::State done = offline;
  done.connected = true;
  done.backlog.items = 0;
  done.backlog.refusedRuns = 0;
  // Over the network without checked TLS, because the string said so.
  archive::Replicator::State clear = done, unchecked = done;
  clear.transport = archive::Transport::Unencrypted;
  clear.sslMode = "disable";
  unchecked.transport = archive::Transport::Unverified;
  unchecked.sslMode = "require";
  archive::Replicator::State verified = done;
  verified.transport = archive::Transport::Verified;
  verified.sslMode = "verify-full";
  const Case cases[] = {
      {std::nullopt, "Поверки на сервер лаборатории не передаются"},
      {counting, "Сервер лаборатории: подключение…"},
      {offline,
       "Ждут отправки на сервер записей: 12; последняя принята 03.05.2024 07:15:30; не принято "
       "сервером поверок: 1; сервер недоступен"},
      {done, "Ждут отправки на сервер записей: 0; последняя принята 03.05.2024 07:15:30"},
      {verified, "Ждут отправки на сервер записей: 0; последняя принята 03.05.2024 07:15:30"},
      {clear,
       "Ждут отправки на сервер записей: 0; последняя принята 03.05.2024 07:15:30; соединение с "
       "сервером не зашифровано (sslmode=disable)"},
      {unchecked,
       "Ждут отправки на сервер записей: 0; последняя принята 03.05.2024 07:15:30; подлинность "
       "сервера не проверяется (sslmode=require)"},
  };
  for (const Case& c : cases) {
    replication_ = c.state;
    ASSERT_TRUE(Until([&] { return status->text() == c.text; })) << status->text().toStdString();
  }
  conninfo_.clear();
  ASSERT_TRUE(Until([&] {
    return status->text() == "Сервер лаборатории не задан: архив ведётся только на этом компьютере";
  }));

  // "Сервер…": a string with a password is not taken; another is.
  w.control<QPushButton>("btnServer")->click();
  ASSERT_TRUE(w.serverForm());
  auto* edit = w.serverForm()->control<QLineEdit>("eConninfo");
  edit->setText("host=lab.example user=ws1 password=secret");
  w.serverForm()->control<QPushButton>("btnOk")->click();
  EXPECT_EQ(conninfo_, "");
  ASSERT_EQ(labDialogs_.shown.size(), 1u);
  EXPECT_NE(labDialogs_.shown[0].find("пароль"), std::string::npos) << labDialogs_.shown[0];
  EXPECT_TRUE(w.serverForm()->isVisible());
  edit->setText("  service=librato  ");
  w.serverForm()->control<QPushButton>("btnOk")->click();
  EXPECT_EQ(conninfo_, "service=librato");
  EXPECT_FALSE(w.serverForm()->isVisible());
}

// The main window with the laboratory's server in its settings: the runs of
// its archive go there, and the one run the server refuses (another
// workstation sent it first) is told once.
TEST_F(LabViewTest, TheProgramSendsItsArchiveAndTellsARefusalOnce) {
  // This computer's archive, whose second run ws1 had sent the start of
  // first (a copy of the file on another computer).
  const std::string mine = dir_.file("ws3.sqlite3");
  RecordVariedRuns(mine, kFirstDay + 60, dir_.path.string());
  archive::StoredRun foreign;
  {
    auto local = archive::testing::OpenProgram(mine);
    std::vector<archive::RunSummary> runs;
    ASSERT_TRUE(local->listAll({}, runs).ok());
    ASSERT_TRUE(local->loadRun(runs[1].id, foreign).ok());
    auto ws1 = lab_.open("ws1");
    archive::ServerAnswer a;
    ASSERT_TRUE(ws1->sendHeader(foreign, a).ok());
    ASSERT_EQ(a.kind, archive::ServerAnswer::Kind::Held);
  }
  // Started on the 61st day after May 3, 09:00 (the walker's second run).
  ASSERT_EQ(foreign.summary.started.substr(0, 16), "2024-07-03T09:00");
  storeValues({{"Server/Conninfo", QString::fromStdString(lab_.as("ws2"))}});
  archivePath_ = mine;
  // Told that another role holds the run, not that this computer's file
  // was changed.
  dialogs_.expect(
      "Сервер лаборатории не принял поверку (протокол № " + foreign.summary.protocolNumber +
          ", начата 03.07.2024 09:00" +
          "): на сервере эта поверка числится за другой учётной записью, а не за этим рабочим "
          "местом; файл архива этого компьютера при этом не изменён.\nЭта поверка на сервер "
          "больше не передаётся; остальные поверки передаются как обычно. Её записи на "
          "компьютере сохранены.\nОтвет сервера: run " +
          foreign.summary.uuid + " was sent by " + HostName() +
          " (role ws1): role ws2 may not send it",
      "Сервер лаборатории", kMsgOkWarning);
  startAndShow();
  ASSERT_EQ(form_->serverConninfo(), lab_.as("ws2"));
  ASSERT_TRUE(form_->replicator());
  ASSERT_TRUE(Until([&] {
    const archive::Replicator::State s = form_->replicator()->state();
    return dialogs_.done() && s.connected && s.counted && s.backlog.items == 0;
  }));
  EXPECT_EQ(form_->replicator()->state().backlog.refusedRuns, 1);
  EXPECT_EQ(lab_.value("SELECT count(*) FROM librato.runs WHERE writer = 'ws2'"),
            std::to_string(ws2Runs_.size() + 4));
  exitYes();
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/Server/Conninfo").toString().toStdString(),
            lab_.as("ws2"));
}

// A connection string with a password that reached the settings by
// another way than the window: not used, told once, and gone from the
// settings when the program ends.
TEST_F(LabViewTest, AStoredConnectionStringWithAPasswordIsNotUsed) {
  const std::string mine = dir_.file("ws3.sqlite3");
  RecordVariedRuns(mine, kFirstDay + 60, dir_.path.string());
  storeValues({{"Server/Conninfo", QString::fromStdString(lab_.as("ws2") + " password=secret")}});
  archivePath_ = mine;
  dialogs_.expect(
      "Строка подключения к серверу лаборатории из настроек программы не используется: в ней "
      "указан пароль, а пароль хранится в файле ~/.pgpass. Поверки на сервер не передаются; "
      "задайте строку подключения без пароля («Архив» → «Сервер…»).",
      "Сервер лаборатории", kMsgOkWarning);
  startAndShow();
  ASSERT_TRUE(Until([&] { return dialogs_.done(); }));
  EXPECT_EQ(form_->serverConninfo(), "");
  EXPECT_FALSE(form_->replicator());
  EXPECT_EQ(lab_.value("SELECT count(*) FROM librato.runs WHERE writer = 'ws2'"),
            std::to_string(ws2Runs_.size()));
  exitYes();
  EXPECT_FALSE(storedSettings().contains("Version 1.0.43C/Server/Conninfo"));
}

}  // namespace
}  // namespace librato::app::testing
