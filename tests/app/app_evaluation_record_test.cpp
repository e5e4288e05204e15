// The evaluation kept with the run by the windows: the main window keeps it
// when the run ends, with a protocol made, and when the operator keeps it
// ("Записать в архив", or Yes at the close of a changed window), never on a
// mere "Обновить"; it evaluates the run with the conditions the run
// recorded or a saved correction, never a field edited after the end; it
// names the kept one in the protocol it saves; a restored run comes back
// with its evaluation; the archive window evaluates a stored run, adds the
// evaluation to it and names the entry it wrote. Every evaluation so kept
// passes `verify`, and gives the documentation's worked example where the
// run is the sample run.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "app/archive_form.h"
#include "app/archive_runs_model.h"
#include "app/data_files.h"
#include "app/evaluation_form.h"
#include "app_test_support.h"
#include "archive/archive_walker.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "evaluation/evaluation_test_support.h"
#include "evaluation/evaluation_text.h"
#include "protocol/docx_document.h"
#include "support/sample_run.h"

namespace librato::app::testing {
namespace {

namespace fs = std::filesystem;
using archive::Entry;
using archive::EntryKind;

// The documentation's lines of the worked example (docs/EVALUATION.md).
const std::vector<std::string> kWorkedLines = {
    "1\t100.0\t100.001320\t1.320\t0.141\t1.600\tconforms\t2.00\tfixed\t3.9",
    "2\t100.0\t99.999120\t-0.880\t0.316\t1.600\tconforms\t2.00\tfixed\t1.2"};
// The same run against class F1 (δm = 0.5 mg): weight 1 fails, weight 2 is
// outside whatever U, 0.880 − 0.316 > 0.5 (the documentation's text under
// the example).
const std::vector<std::string> kF1Lines = {
    "1\t100.0\t100.001320\t1.320\t0.141\t0.500\tfails\t2.00\tfixed\t3.9",
    "2\t100.0\t99.999120\t-0.880\t0.316\t0.500\tfails\t2.00\tfixed\t1.2"};

// The sample run's readings (tests/support/sample_run.h) in the order of its
// plan, and as the balance shows them after the tare with the reference on.
const std::vector<double> kSampleReadings = {100.0000, 100.0012, 100.0001, 100.0014, 100.0002,
                                             99.9990,  100.0001, 99.9992,  100.0000};

// Answers by caption; the save dialog with a fixed file.
class CaptionDialogs final : public OperatorDialogs {
 public:
  Answer message(const std::string& text, const std::string& caption, int) override {
    shown.push_back(caption + ": " + text);
    auto it = answers.find(caption);
    return it != answers.end() ? it->second : Answer::Ok;
  }
  void error(const std::string& text) override { ADD_FAILURE() << "error box: " << text; }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return saveAs;
  }
  std::vector<std::string> shown;
  std::map<std::string, Answer> answers;
  std::optional<std::string> saveAs;
};

// The lines of an annex's evaluation computed again from the stored run.
std::vector<std::string> LinesOf(const archive::StoredRun& run, const Entry& annex) {
  const archive::RecomputedEvaluation r = archive::RecomputeEvaluation(run, annex);
  EXPECT_TRUE(r.ok()) << ::testing::PrintToString(r.problems);
  return evaluation::EvaluationLines(r.result, false);
}

std::string PairOf(const Entry& e, const std::string& name) {
  for (const auto& [n, v] : e.inputs)
    if (n == name) return v;
  return "<none>";
}

std::vector<Entry> EvaluationsIn(const archive::StoredRun& run) {
  std::vector<Entry> out;
  for (const Entry* e : archive::EvaluationsOf(run)) out.push_back(*e);
  return out;
}

class EvaluationRecordTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    archivePath_ = path("archive.sqlite3");
    line_.setOpenFails(true);
    const std::thread::id ui = std::this_thread::get_id();
    std::shared_future<void> released = release_.get_future().share();
    windowClock_.onSleep = [released, ui](int) {
      if (std::this_thread::get_id() != ui) released.wait();
    };
  }
  void TearDown() override {
    archiveWindow_.reset();
    if (!released_) release_.set_value();
    released_ = true;
    AppTest::TearDown();
  }
  std::string path(const std::string& name) const {
    return (fs::path(work_.path().toStdString()) / name).string();
  }
  // A reading handed over and taken by the window's own tick.
  void handOver(double grams) {
    AcquisitionShared& s = form_->acquisition();
    {
      std::lock_guard lock(s.SnapshotLock);
      s.liveDecimals.store(4);
      s.accepted.acceptedValue = grams;
      s.accepted.acceptedInvalid = 0;
      s.accepted.clearanceDigits = 10;
      s.accepted.balanceProtocol = 2;
      s.accepted.balanceSerial = 10452;
      std::strcpy(s.accepted.balanceModel.data(), "PT300");
      s.lastReadingTime.store(clock_.now());
      s.readingReady.store(true);
    }
    clock_.advanceMs(400);
    QMetaObject::invokeMethod(form_->control<QTimer>("timerWeight"), "timeout",
                              Qt::DirectConnection);
  }
  // The sample run through the window: two weights, individual ABA cycles,
  // two per weight, the reference of 100,00012 g; the balance tared with
  // the reference on, so a placement reads the difference from it.
  void runSample(TMainForm& w) {
    w.control<QComboBox>("ComCB")->setCurrentIndex(0);
    w.control<QLineEdit>("eTotLoad")->setText("2");
    w.control<QRadioButton>("rbSecond")->setChecked(true);
    w.control<QSpinBox>("seCyclesToWeight")->setValue(2);
    w.control<QLineEdit>("eW")->setText("100");
    w.control<QLineEdit>("eReal")->setText("100,00012");
    w.control<QLineEdit>("eTemp")->setText("20,0");
    w.control<QLineEdit>("eWet")->setText("50");
    w.control<QLineEdit>("ePressure")->setText("1013,25");
    w.control<QComboBox>("cbUoM")->setCurrentIndex(1);
    w.control<QLineEdit>("edtProtoNum")->setText("О-1");
    w.control<QPushButton>("btnStart")->click();
    ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
    for (double g : {0.0, 100.0, 0.0, -100.0}) handOver(g);
    for (double g : kSampleReadings) {
      handOver(g - 100.0);
      handOver(-100.0);
    }
    ASSERT_EQ(w.machine().outcome(), RunOutcome::Finished);
  }
  archive::StoredRun lastRun() {
    archive::OpenOptions o;
    o.mode = archive::OpenOptions::Mode::Existing;
    archive::OpenResult r = archive::OpenSqliteArchive(archivePath_, o);
    archive::StoredRun run;
    EXPECT_TRUE(r.store) << r.status.detail;
    if (!r.store) return run;
    std::optional<archive::RunId> id;
    EXPECT_TRUE(r.store->lastRun(id).ok());
    if (id) {
      EXPECT_TRUE(r.store->loadRun(*id, run).ok());
    }
    return run;
  }
  // The archive's protocol of the run, its body.
  std::string archiveProtocol(const archive::StoredRun& run) {
    const archive::StoredTable t = archive::TableOf(run);
    BuildResult built = BuildProtocol(
        archive::ProtocolInputsOf(run, t, ProtocolTemplatePath(StartDir().toStdString())));
    EXPECT_TRUE(built.ok()) << built.error;
    return built.ok() ? built.document->partXml("word/document.xml") : std::string();
  }
  static std::string Body(const std::string& docx) {
    return DocxDocument::Open(docx).partXml("word/document.xml");
  }

  std::promise<void> release_;
  bool released_ = false;
  std::unique_ptr<TArchiveForm> archiveWindow_;
};

// On at the end of the run: the evaluation is kept right after the end,
// and it is the worked example. Evaluated anew in the window with another
// class and refreshed, nothing is kept; closed, the window asks and keeps
// it on Yes; closing it unchanged keeps nothing more. The protocol saved
// names the one it printed, and the archive's protocol is that document;
// saved with the evaluation off, neither carries it.
TEST_F(EvaluationRecordTest, KeptAtTheEndWhenKeptAndNamedByTheSavedProtocol) {
  CaptionDialogs dialogs;
  dialogs.answers["Оценка результатов"] = Answer::Yes;
  const std::string saved = path("p.docx");
  dialogs.saveAs = saved;
  TMainForm& w = start(&dialogs);
  w.show();
  endSplash(w);
  w.evaluationChoice() = {true, librato::testing::WorkedExampleInputs()};
  runSample(w);

  archive::StoredRun run = lastRun();
  ASSERT_GE(run.entries.size(), 2u);
  EXPECT_EQ(run.entries[run.entries.size() - 2].kind, EntryKind::End);
  ASSERT_EQ(run.entries.back().kind, EntryKind::Evaluation);
  EXPECT_EQ(LinesOf(run, run.entries.back()), kWorkedLines);
  EXPECT_EQ(PairOf(run.entries.back(), "run.Temperature"), "20,0");
  EXPECT_TRUE(archive::VerifyRun(run).ok());
  EXPECT_TRUE(archive::VerifyEvaluations(run).empty());

  // The window shows what was kept; closing it unchanged adds nothing.
  w.lEvaluationClick();
  TEvaluationForm& f = *w.evaluationForm();
  EXPECT_EQ(evaluation::EvaluationLines(f.result(), false), kWorkedLines);
  f.close();
  EXPECT_EQ(EvaluationsIn(lastRun()).size(), 1u);
  // Another class, refreshed: computed, not kept.
  w.lEvaluationClick();
  f.control<QComboBox>("cbEvalClass")->setCurrentText("F1");
  f.control<QPushButton>("btnEvalRefresh")->click();
  EXPECT_EQ(evaluation::EvaluationLines(f.result(), false), kF1Lines);
  EXPECT_EQ(EvaluationsIn(lastRun()).size(), 1u);
  // Closed: asked, and kept on Yes.
  f.close();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0],
            "Оценка результатов: Оценка изменена и не записана в архив поверок. Записать её "
            "вместе с поверкой?");
  dialogs.shown.clear();
  run = lastRun();
  std::vector<Entry> kept = EvaluationsIn(run);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(LinesOf(run, kept[1]), kF1Lines);

  // Saved: no new evaluation, the protocol names the F1 one.
  w.control<QPushButton>("btnSave")->click();
  ASSERT_TRUE(fs::exists(saved));
  run = lastRun();
  EXPECT_EQ(EvaluationsIn(run).size(), 2u);
  ASSERT_EQ(run.entries.back().kind, EntryKind::ProtocolSaved);
  EXPECT_EQ(PairOf(run.entries.back(), archive::kProtocolEvaluationName),
            std::to_string(kept[1].seq));
  const std::string body = Body(saved);
  EXPECT_NE(body.find("не соответствует классу F1"), std::string::npos);
  EXPECT_EQ(archiveProtocol(run), body);

  // Off: the saved protocol names none, and the archive's has none either.
  w.evaluationChoice().on = false;
  w.control<QPushButton>("btnSave")->click();
  run = lastRun();
  EXPECT_EQ(PairOf(run.entries.back(), archive::kProtocolEvaluationName), "");
  const std::string off = Body(saved);
  EXPECT_EQ(off.find("Оценка соответствия"), std::string::npos);
  EXPECT_EQ(archiveProtocol(run), off);
  EXPECT_TRUE(archive::VerifyRun(run).ok());
  EXPECT_TRUE(archive::VerifyEvaluations(run).empty());
  EXPECT_TRUE(dialogs.shown.empty()) << ::testing::PrintToString(dialogs.shown);
}

// Off, the program keeps no evaluation at all, as before.
TEST_F(EvaluationRecordTest, OffNothingIsKept) {
  CaptionDialogs dialogs;
  TMainForm& w = start(&dialogs);
  w.show();
  endSplash(w);
  w.evaluationChoice().inputs = librato::testing::WorkedExampleInputs();
  runSample(w);
  w.lEvaluationClick();
  w.evaluationForm()->control<QPushButton>("btnEvalRefresh")->click();
  w.evaluationForm()->close();
  EXPECT_TRUE(EvaluationsIn(lastRun()).empty());
}

// A run the program died in, its first weight done (A B A B A) and an
// evaluation of class E2 kept while it ran: restored, the window takes that
// evaluation's inputs back, and the run, which ended when the program did,
// is evaluated as at any end; the saved protocol carries it, as does the
// archive's.
TEST_F(EvaluationRecordTest, ARestoredRunRestoresItsEvaluation) {
  evaluation::EvaluationInputs kept = librato::testing::WorkedExampleInputs();
  kept.weightClass = evaluation::WeightClass::E2;
  {
    archive::OpenResult r = archive::OpenSqliteArchive(archivePath_);
    ASSERT_TRUE(r.store);
    archive::RunRecorder rec(r.store.get());
    archive::testing::Walker walker(rec, librato::testing::SampleParams(), 4, 45415.375);
    ASSERT_TRUE(walker.begin().ok());
    for (std::size_t i = 0; i < 5; ++i) walker.place(kSampleReadings[i]);
    evaluation::RunOfEvaluation now{librato::testing::SampleParams(), &walker.table, 4, {}};
    archive::MpeSource mpe;
    mpe.path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
    mpe.text = evaluation::ReadTextFile(mpe.path);
    ASSERT_TRUE(rec.annex(EntryKind::Evaluation,
                          archive::MakeEvaluationRecord(now, kept, mpe).pairs, walker.now())
                    .ok());
  }
  CaptionDialogs dialogs;
  dialogs.answers["Восстановление результатов"] = Answer::Yes;
  const std::string saved = path("restored.docx");
  dialogs.saveAs = saved;
  clock_.advanceMs(3600 * 1000);
  TMainForm& w = start(&dialogs);
  // The laboratory's choice now: off, another class.
  w.evaluationChoice() = {false, librato::testing::WorkedExampleInputs()};
  endSplash(w);
  EXPECT_EQ(w.machine().outcome(), RunOutcome::Interrupted);
  EXPECT_TRUE(w.evaluationChoice().on);
  EXPECT_TRUE(w.evaluationChoice().inputs == kept);

  // Weight 1 against E2 (δm 0.16 mg): U = 0.141 mg is above δm/3, and
  // 1.320 − 0.141 = 1.179 > 0.16: outside the class whatever U. The
  // run's evaluation after its end is that one (kept again only where the
  // window's evaluation differs from the one kept, its δm file named
  // otherwise, say).
  archive::StoredRun run = lastRun();
  EXPECT_EQ(run.summary.outcome, archive::Outcome::Interrupted);
  const Entry* latest = archive::LatestEvaluation(run);
  ASSERT_NE(latest, nullptr);
  const std::vector<std::string> e2 = {
      "1\t100.0\t100.001320\t1.320\t0.141\t0.160\tfails\t2.00\tfixed\t3.9"};
  EXPECT_EQ(LinesOf(run, *latest), e2);
  EXPECT_TRUE(archive::ReadStoredEvaluation(*latest).inputs == kept);
  EXPECT_TRUE(archive::VerifyRun(run).ok());
  EXPECT_TRUE(archive::VerifyEvaluations(run).empty());
  w.lEvaluationClick();
  EXPECT_EQ(evaluation::EvaluationLines(w.evaluationForm()->result(), false), e2);
  w.evaluationForm()->close();

  w.control<QPushButton>("btnSave")->click();
  ASSERT_TRUE(fs::exists(saved));
  run = lastRun();
  const std::string body = Body(saved);
  EXPECT_NE(body.find("не соответствует классу E2: |m_ct − m₀| − U = 1,179 мг &gt; δm = 0,160 мг"),
            std::string::npos);
  EXPECT_EQ(archiveProtocol(run), body);
}

// The archive window: a stored run evaluated with the laboratory's inputs,
// shown and stored; the list marks it; the stored evaluation passes verify
// and is the worked example; changed and stored again, the latest is the
// run's. A run that has not ended, or no store to write to: nothing stored,
// and the window says why.
TEST_F(EvaluationRecordTest, TheArchiveWindowStoresAStoredRunsEvaluationThatVerifies) {
  std::unique_ptr<archive::ArchiveStore> writer;
  {
    writer = archive::OpenSqliteArchive(archivePath_).store;
    ASSERT_TRUE(writer);
    archive::RunRecorder rec(writer.get());
    archive::testing::Walker done(rec, librato::testing::SampleParams(), 4, 45415.375);
    done.weightNumbers = {"17", "18"};
    ASSERT_TRUE(done.begin().ok());
    done.run(kSampleReadings);
    ASSERT_TRUE(done.end(archive::Outcome::Finished).ok());
    archive::testing::Walker open(rec, librato::testing::SampleParams(), 4, 45416.375);
    ASSERT_TRUE(open.begin().ok());
    open.place(100.0);
  }
  CaptionDialogs dialogs;
  TArchiveForm::Services s;
  s.dialogs = &dialogs;
  s.protocolOpener = &protocolOpener_;
  s.printer = &noPrinter_;
  s.clock = &windowClock_;
  s.archivePath = archivePath_;
  archive::ArchiveStore* into = writer.get();
  s.writer = [&into] { return into; };
  s.laboratoryInputs = [] { return librato::testing::WorkedExampleInputs(); };
  archiveWindow_ = std::make_unique<TArchiveForm>(s);
  TArchiveForm& a = *archiveWindow_;
  a.Refresh();
  auto mark = [&](archive::RunId id) {
    for (int r = 0; r < a.runs().rowCount(); ++r)
      if (a.runs().run(r)->id == id) return a.runs().text(r, ArchiveRunsModel::kEvaluated);
    return QString("<not listed>");
  };
  EXPECT_EQ(mark(1), "");
  ASSERT_TRUE(a.selectRun(1));
  a.control<QPushButton>("btnEvaluation")->click();
  TEvaluationForm* f = a.evaluationForm();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  EXPECT_FALSE(f->control<QCheckBox>("cbEvalOn")->isVisibleTo(f));
  EXPECT_EQ(evaluation::EvaluationLines(f->result(), false), kWorkedLines);
  EXPECT_EQ(f->control<QTableWidget>("sgEval")->item(0, 0)->text(), "1 (17)");

  f->control<QPushButton>("btnEvalStore")->click();
  archive::StoredRun run;
  ASSERT_TRUE(writer->loadRun(1, run).ok());
  std::vector<Entry> kept = EvaluationsIn(run);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(
      f->control<QLabel>("lblEvalStored")->text().toStdString(),
      "Оценка записана в архив поверок (запись № " + std::to_string(kept[0].seq) + " поверки).");
  EXPECT_EQ(LinesOf(run, kept[0]), kWorkedLines);
  EXPECT_TRUE(archive::VerifyRun(run).ok());
  EXPECT_TRUE(archive::VerifyEvaluations(run).empty());
  EXPECT_EQ(mark(1), "есть");
  EXPECT_EQ(a.shownRun(), archive::RunId{1});

  // Opened again: the run's own inputs now. Another class, stored: the latest.
  f->close();
  a.evaluationChoice().inputs = {};
  a.control<QPushButton>("btnEvaluation")->click();
  EXPECT_TRUE(a.evaluationChoice().inputs == librato::testing::WorkedExampleInputs());
  f->control<QComboBox>("cbEvalClass")->setCurrentText("F1");
  f->control<QPushButton>("btnEvalStore")->click();
  ASSERT_TRUE(writer->loadRun(1, run).ok());
  kept = EvaluationsIn(run);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(archive::LatestEvaluation(run)->seq, kept[1].seq);
  EXPECT_EQ(LinesOf(run, kept[1]), kF1Lines);
  EXPECT_TRUE(archive::VerifyEvaluations(run).empty());
  // The archive's protocol of the run carries its latest evaluation.
  EXPECT_NE(archiveProtocol(run).find("не соответствует классу F1"), std::string::npos);

  // The run that has not ended, then no store: nothing written.
  ASSERT_TRUE(a.selectRun(2));
  EXPECT_TRUE(f->isVisible()) << "it follows the run shown";
  f->control<QPushButton>("btnEvalStore")->click();
  EXPECT_EQ(f->control<QLabel>("lblEvalStored")->text(),
            "Не записано: поверка не закончена, её записывает программа, которая её ведёт.");
  ASSERT_TRUE(a.selectRun(1));
  into = nullptr;
  f->control<QPushButton>("btnEvalStore")->click();
  EXPECT_EQ(f->control<QLabel>("lblEvalStored")->text(),
            "Не записано: архив поверок не открыт программой для записи.");
  ASSERT_TRUE(writer->loadRun(1, run).ok());
  EXPECT_EQ(EvaluationsIn(run).size(), 2u);
  archive::StoredRun second;
  ASSERT_TRUE(writer->loadRun(2, second).ok());
  EXPECT_TRUE(EvaluationsIn(second).empty());
  EXPECT_TRUE(dialogs.shown.empty()) << ::testing::PrintToString(dialogs.shown);
}

// The evaluation keeps to its run: a field edited after the end and not
// saved is not used (the run was recorded at 1013,25 hPa; 101325 typed
// later), the window says which conditions it used; trial changes keep
// nothing until kept ("Обновить", No at the close); "Записать в архив"
// keeps and names the entry written; a correction saved with a protocol
// is used from then on, and the archive reads the run the same way.
TEST_F(EvaluationRecordTest, TheEvaluationKeepsToItsRun) {
  CaptionDialogs dialogs;
  dialogs.answers["Оценка результатов"] = Answer::No;
  const std::string saved = path("corrected.docx");
  dialogs.saveAs = saved;
  TMainForm& w = start(&dialogs);
  w.show();
  w.timerShowMainTimer();
  w.evaluationChoice() = {true, librato::testing::WorkedExampleInputs()};
  runSample(w);
  ASSERT_EQ(EvaluationsIn(lastRun()).size(), 1u);

  // Edited after the end, not saved: not used.
  w.control<QLineEdit>("ePressure")->setText("101325");
  w.lEvaluationClick();
  TEvaluationForm& f = *w.evaluationForm();
  EXPECT_EQ(evaluation::EvaluationLines(f.result(), false), kWorkedLines);
  EXPECT_EQ(f.control<QLabel>("lblEvalConditions")->text().toStdString(),
            "Условия поверки для оценки: t = 20,0 °C, ν = 50 %, P = 1013,25 мбар (гПа) — "
            "условия, записанные при пуске поверки.");
  // Trial changes: refreshed, closed with No; nothing kept.
  f.control<QComboBox>("cbEvalClass")->setCurrentText("F1");
  f.control<QPushButton>("btnEvalRefresh")->click();
  f.control<QComboBox>("cbEvalClass")->setCurrentText("E2");
  f.control<QPushButton>("btnEvalRefresh")->click();
  f.close();
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(EvaluationsIn(lastRun()).size(), 1u);
  // Unchanged and closed: not even asked.
  w.lEvaluationClick();
  f.close();
  EXPECT_EQ(dialogs.shown.size(), 1u);

  // Kept with the button: the entry it names is the one written; again,
  // nothing new, and it says so.
  w.lEvaluationClick();
  f.control<QComboBox>("cbEvalClass")->setCurrentText("F1");
  f.control<QPushButton>("btnEvalStore")->click();
  archive::StoredRun run = lastRun();
  std::vector<Entry> kept = EvaluationsIn(run);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].seq, run.entries.back().seq);
  EXPECT_EQ(
      f.control<QLabel>("lblEvalStored")->text().toStdString(),
      "Оценка записана в архив поверок (запись № " + std::to_string(kept[1].seq) + " поверки).");
  EXPECT_EQ(PairOf(kept[1], "run.Pressure"), "1013,25");
  EXPECT_EQ(LinesOf(run, kept[1]), kF1Lines);
  f.control<QPushButton>("btnEvalStore")->click();
  EXPECT_EQ(f.control<QLabel>("lblEvalStored")->text().toStdString(),
            "Эта оценка уже записана в архив поверок (запись № " + std::to_string(kept[1].seq) +
                " поверки).");
  f.close();  // kept: nothing to ask
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(EvaluationsIn(lastRun()).size(), 2u);

  // A correction saved with the protocol: the protocol's evaluation uses
  // it, it is kept with it, and it is the run's from now on.
  w.control<QLineEdit>("ePressure")->setText("1000,0");
  w.control<QPushButton>("btnSave")->click();
  ASSERT_TRUE(fs::exists(saved));
  run = lastRun();
  kept = EvaluationsIn(run);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(PairOf(kept[2], "run.Pressure"), "1000,0");
  EXPECT_EQ(PairOf(run.entries.back(), archive::kProtocolEvaluationName),
            std::to_string(kept[2].seq));
  // A later edit, not saved, is again not used.
  w.control<QLineEdit>("ePressure")->setText("1100");
  w.lEvaluationClick();
  const QString conditions = f.control<QLabel>("lblEvalConditions")->text();
  EXPECT_TRUE(conditions.contains("P = 1000,0 мбар (гПа)")) << conditions.toStdString();
  EXPECT_TRUE(conditions.contains("условия оценки, записанной")) << conditions.toStdString();
  const evaluation::RunOfEvaluation used = w.RunForEvaluation();
  EXPECT_EQ(used.params.Pressure, "1000,0");
  // The archive reads the stored run with the same conditions.
  const archive::StoredTable t = archive::TableOf(run);
  const evaluation::RunOfEvaluation stored = archive::StoredRunOfEvaluation(run, t);
  EXPECT_EQ(stored.params.Pressure, "1000,0");
  EXPECT_EQ(stored.conditionsFrom, used.conditionsFrom);
  f.close();
  EXPECT_TRUE(archive::VerifyRun(run).ok());
  EXPECT_TRUE(archive::VerifyEvaluations(run).empty());
}

// "Записать в архив" in the archive window names the entry it wrote, as
// this computer's archive numbers it, also when the list it shows is
// another copy that does not hold the new entry yet (the laboratory's list
// before the server has it).
TEST_F(EvaluationRecordTest, TheArchiveWindowNamesTheEntryItWrote) {
  std::unique_ptr<archive::ArchiveStore> writer;
  {
    writer = archive::OpenSqliteArchive(archivePath_).store;
    ASSERT_TRUE(writer);
    archive::RunRecorder rec(writer.get());
    archive::testing::Walker done(rec, librato::testing::SampleParams(), 4, 45415.375);
    ASSERT_TRUE(done.begin().ok());
    done.run(kSampleReadings);
    ASSERT_TRUE(done.end(archive::Outcome::Finished).ok());
    // An evaluation kept earlier, which the copy holds too.
    evaluation::RunOfEvaluation r{librato::testing::SampleParams(), &done.table, 4, {}};
    archive::MpeSource mpe;
    mpe.path = std::string(LIBRATO_TEST_DATA_DIR) + "/" + evaluation::kMpeFileName;
    mpe.text = evaluation::ReadTextFile(mpe.path);
    ASSERT_TRUE(archive::AppendToEndedRun(
                    *writer, 1,
                    {archive::EvaluationEntry(archive::MakeEvaluationRecord(
                                                  r, librato::testing::WorkedExampleInputs(), mpe),
                                              windowClock_.moment())})
                    .ok());
  }
  writer.reset();
  const std::string copy = path("laboratory.sqlite3");
  fs::copy_file(archivePath_, copy);
  writer = archive::OpenSqliteArchive(archivePath_).store;
  ASSERT_TRUE(writer);
  // More entries in this computer's archive than in the copy.
  archive::StoredRun before;
  ASSERT_TRUE(writer->loadRun(1, before).ok());
  const std::int64_t copied = archive::LatestEvaluation(before)->seq;

  CaptionDialogs dialogs;
  TArchiveForm::Services s;
  s.dialogs = &dialogs;
  s.protocolOpener = &protocolOpener_;
  s.printer = &noPrinter_;
  s.clock = &windowClock_;
  s.archivePath = copy;
  archive::ArchiveStore* into = writer.get();
  s.writer = [&into] { return into; };
  archiveWindow_ = std::make_unique<TArchiveForm>(s);
  TArchiveForm& a = *archiveWindow_;
  a.Refresh();
  ASSERT_TRUE(a.selectRun(1));
  a.control<QPushButton>("btnEvaluation")->click();
  TEvaluationForm* f = a.evaluationForm();
  ASSERT_NE(f, nullptr);
  f->control<QComboBox>("cbEvalClass")->setCurrentText("F1");
  f->control<QPushButton>("btnEvalStore")->click();
  archive::StoredRun after;
  ASSERT_TRUE(writer->loadRun(1, after).ok());
  const std::int64_t written = archive::LatestEvaluation(after)->seq;
  EXPECT_GT(written, copied);
  EXPECT_EQ(f->control<QLabel>("lblEvalStored")->text().toStdString(),
            "Оценка записана в архив поверок (запись № " + std::to_string(written) + " поверки).");
  // Again: nothing added twice, and it says which entry holds it.
  f->control<QPushButton>("btnEvalStore")->click();
  EXPECT_EQ(f->control<QLabel>("lblEvalStored")->text().toStdString(),
            "Эта оценка уже записана в архив поверок (запись № " + std::to_string(written) +
                " поверки).");
  ASSERT_TRUE(writer->loadRun(1, after).ok());
  EXPECT_EQ(archive::LatestEvaluation(after)->seq, written);
  // Kept: the window closes without a question.
  f->close();
  EXPECT_TRUE(dialogs.shown.empty()) << ::testing::PrintToString(dialogs.shown);
  EXPECT_TRUE(archive::VerifyEvaluations(after).empty());
}

}  // namespace
}  // namespace librato::app::testing
