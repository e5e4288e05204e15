// The run archive in the window: a row reaches the grid only after its
// commit has returned, and so do the cells of a computation and lblSKO; a
// failing archive leaves the run as it is and is told once; the archive is
// opened behind the splash; a damaged file is moved aside and the operator
// told where; a run that never ended is offered for restoring, and the
// restored window saves the protocol the run would have produced.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/data_files.h"
#include "app/load_names_form.h"
#include "app/main_form.h"
#include "app_test_support.h"
#include "archive/archive_chain.h"
#include "archive/archive_walker.h"
#include "archive/forwarding_store.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "protocol/docx_document.h"
#include "results/results_calc.h"

namespace librato::app::testing {
namespace {

namespace fs = std::filesystem;
using archive::Entry;
using archive::EntryKind;
using archive::Status;

// The program's store with a look at every append before it goes to disk,
// which may also refuse it.
class WatchedStore final : public archive::ForwardingStore {
 public:
  using Hook = std::function<Status(const std::vector<Entry>&)>;
  WatchedStore(std::unique_ptr<archive::ArchiveStore> inner, Hook hook)
      : ForwardingStore(*inner), owned_(std::move(inner)), hook_(std::move(hook)) {}

  Status append(archive::RunId run, std::int64_t afterSeq, const archive::Hash& afterHash,
                const std::vector<Entry>& entries) override {
    if (hook_) {
      Status st = hook_(entries);
      if (!st.ok()) return st;
    }
    return ForwardingStore::append(run, afterSeq, afterHash, entries);
  }

 private:
  std::unique_ptr<archive::ArchiveStore> owned_;
  Hook hook_;
};

// Answers by caption; the save dialog with a fixed file; every message kept.
class CaptionDialogs final : public OperatorDialogs {
 public:
  Answer message(const std::string& text, const std::string& caption, int flags) override {
    shown.push_back({text, caption, flags});
    auto it = answers.find(caption);
    return it != answers.end() ? it->second : Answer::Ok;
  }
  void error(const std::string& text) override { ADD_FAILURE() << "error box: " << text; }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return saveAs;
  }
  struct Shown {
    std::string text, caption;
    int flags;
  };
  std::vector<Shown> shown;
  std::map<std::string, Answer> answers;
  std::optional<std::string> saveAs;
};

std::string GridText(QTableWidget* grid, int row, int col) {
  const QTableWidgetItem* item = grid->item(row - 1, col);
  return item ? item->text().toStdString() : std::string();
}

// The window on the fake line, with the balance's hand-overs played into
// its snapshot and taken by its own tick (as in the window's run tests), and
// an archive in the test's folder.
class WindowRecordingTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    archivePath_ = path("archive.sqlite3");
    line_.setOpenFails(true);
    const std::thread::id ui = std::this_thread::get_id();
    std::shared_future<void> released = release_.get_future().share();
    windowClock_.onSleep = [released, ui](int) {
      if (std::this_thread::get_id() != ui) released.wait();
    };
  }
  void TearDown() override {
    releaseThreads();
    AppTest::TearDown();
  }
  // Lets the acquisition thread's pauses end, so that a window can close.
  void releaseThreads() {
    if (!released_) release_.set_value();
    released_ = true;
  }
  std::string path(const std::string& name) const {
    return (fs::path(dir_.path().toStdString()) / name).string();
  }
  // Appends go through `hook` first.
  void watch(WatchedStore::Hook hook) {
    openArchive_ = [hook](const std::string& p) {
      archive::OpenResult r = archive::OpenSqliteArchive(p);
      if (r.store) r.store = std::make_unique<WatchedStore>(std::move(r.store), hook);
      return r;
    };
  }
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
  // One weight, ABA, individual cycles, one cycle: rows A1 B1 A2.
  void startRun(TMainForm& w) {
    w.control<QComboBox>("ComCB")->setCurrentIndex(0);
    w.control<QLineEdit>("eTotLoad")->setText("1");
    w.control<QRadioButton>("rbSecond")->setChecked(true);
    w.control<QSpinBox>("seCyclesToWeight")->setValue(1);
    w.control<QLineEdit>("eW")->setText("100");
    w.control<QLineEdit>("eReal")->setText("100");
    w.control<QLineEdit>("edtProtoNum")->setText("К-7");
    w.control<QPushButton>("btnStart")->click();
    ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
    // Start, the reference on for the tare, the tare, its removal.
    for (double g : {0.0, 100.0, 0.0, -100.0}) handOver(g);
  }
  // The placements and removals of that run: A1, B1, A2.
  void placeAll() {
    for (double g : {0.0, -100.0, 0.0012, -100.0, 0.0001, -100.0}) handOver(g);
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
  std::string waitText(const std::string& reason) const {
    return "Поверка пока не записывается в архив поверок: " + reason +
           ".\nФайл архива: " + archivePath_ +
           "\nПоверка продолжается; её записи хранятся в памяти и будут внесены в архив, как "
           "только он станет доступен.";
  }
  std::string failureText(const std::string& reason) const {
    return "Поверка не записывается в архив поверок: " + reason +
           ".\nФайл архива: " + archivePath_ +
           "\nПоверка продолжается без записи в архив; сохраните её протокол кнопкой "
           "\"Сохранить\".";
  }

  QTemporaryDir dir_;
  std::promise<void> release_;
  bool released_ = false;
};

// Each reading's row and each computation's cells are on disk before the
// grid has them: at every append the grid does not show what is being
// committed, and after the tick it does. lblSKO likewise.
TEST_F(WindowRecordingTest, TheGridShowsARowOnlyAfterItsCommitReturned) {
  QTableWidget* grid = nullptr;
  QLabel* sko = nullptr;
  int readings = 0, computations = 0, changedCells = 0;
  watch([&](const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      if (e.kind == EntryKind::Reading) {
        ++readings;
        for (int c = 0; c < ResultsTable::kColumns; ++c)
          EXPECT_EQ(GridText(grid, e.reading.row, c), "")
              << "row " << e.reading.row << " shown before its commit";
      }
      if (e.kind == EntryKind::Computation) {
        ++computations;
        for (const archive::CellText& t : e.computation.changed) {
          ++changedCells;
          EXPECT_NE(GridText(grid, t.row, t.col), t.text)
              << "cell " << t.row << "," << t.col << " shown before its commit";
        }
        if (e.computation.kind == archive::ComputationKind::Calc &&
            !e.computation.skoCaption.empty()) {
          EXPECT_NE(sko->text().toStdString(), e.computation.skoCaption);
        }
      }
    }
    return Status::Ok();
  });
  TMainForm& w = start();
  w.show();
  endSplash(w);
  grid = w.control<QTableWidget>("StrGrid1");
  sko = w.control<QLabel>("lblSKO");
  startRun(w);
  placeAll();
  ASSERT_EQ(w.machine().outcome(), RunOutcome::Finished);
  EXPECT_EQ(readings, 3);
  EXPECT_GE(computations, 3);  // Calc at A1, CalcMultiple and Calc at A2
  EXPECT_GT(changedCells, 0);

  // And once the ticks are over the grid shows what the archive holds.
  const archive::StoredRun run = lastRun();
  const archive::StoredTable t = archive::TableOf(run);
  ASSERT_EQ(t.readingCount, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      EXPECT_EQ(GridText(grid, r, c), t.table.cell(c, r)) << r << "," << c;
  EXPECT_EQ(sko->text().toStdString(), t.skoCaption);
  EXPECT_EQ(run.summary.outcome, archive::Outcome::Finished);
  EXPECT_EQ(run.balance.protocol, 2);
  EXPECT_EQ(run.balance.model, "PT300");
  EXPECT_EQ(run.balance.serial, 10452);
  EXPECT_EQ(run.header.params.ProtocolNumber, "К-7");
  EXPECT_TRUE(archive::VerifyRun(run).ok());
}

// A store that refuses two commits in the middle of the run (another program
// held it a moment too long): the run goes on as without the archive, the
// operator is told once, the entries wait in order and go in with the next
// commit, and the operator learns how many came late. The run ends complete
// and nothing is left for the next start.
TEST_F(WindowRecordingTest, AStoreThatFailsForAMomentGetsEveryEntryLate) {
  int appends = 0;
  std::set<std::int64_t> refused, stored;
  watch([&](const std::vector<Entry>& entries) {
    ++appends;
    if (appends == 3 || appends == 4) {
      for (const Entry& e : entries) refused.insert(e.seq);
      return Status::Error(Status::Code::Busy, "database is locked");
    }
    for (const Entry& e : entries) stored.insert(e.seq);
    return Status::Ok();
  });
  TMainForm& w = start();
  w.show();
  endSplash(w);
  startRun(w);
  dialogs_.expect(waitText("файл архива занят другой программой"), "Архив поверок", kMsgOkWarning);
  // How many came late is known once they are in: the entries of the two
  // refused commits, each counted once.
  placeAll();
  ASSERT_GT(appends, 4);
  ASSERT_FALSE(refused.empty());
  for (std::int64_t seq : refused) EXPECT_TRUE(stored.count(seq)) << "entry " << seq;
  dialogs_.expect("Запись поверки в архив поверок возобновлена.\nВнесено с опозданием записей: " +
                      std::to_string(refused.size()) + ".",
                  "Архив поверок", kMsgOk);
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs_.done());
  EXPECT_EQ(w.machine().outcome(), RunOutcome::Finished);
  EXPECT_EQ(w.results().cell(ResultsTable::kLabel, 3), "A2");

  const archive::StoredRun run = lastRun();
  EXPECT_EQ(run.summary.outcome, archive::Outcome::Finished);
  EXPECT_EQ(run.summary.readings, 3);
  EXPECT_TRUE(archive::VerifyRun(run).ok());
  QTableWidget* grid = w.control<QTableWidget>("StrGrid1");
  const archive::StoredTable t = archive::TableOf(run);
  for (int r = 1; r <= 3; ++r)
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      EXPECT_EQ(GridText(grid, r, c), t.table.cell(c, r)) << r << "," << c;
}

// A disk that fills in the middle of the run and stays full until the
// program closes: the run goes on, the operator is told once, and what could
// not be stored is noted beside the archive. The next start neither offers
// the run for restoring nor calls it interrupted: it records the gap (how
// many entries, and why) and the end the program saw.
TEST_F(WindowRecordingTest, AnArchiveThatStaysFullLeavesTheGapForTheNextStart) {
  int appends = 0;
  bool full = true;
  watch([&](const std::vector<Entry>&) {
    return ++appends > 2 && full ? Status::Error(Status::Code::DiskFull, "database or disk is full")
                                 : Status::Ok();
  });
  TMainForm& w = start();
  w.show();
  endSplash(w);
  startRun(w);
  dialogs_.expect(waitText("на диске нет места"), "Архив поверок", kMsgOkWarning);
  placeAll();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.machine().outcome(), RunOutcome::Finished);
  EXPECT_EQ(w.results().cell(ResultsTable::kLabel, 3), "A2");
  const std::size_t waiting = [&] {
    const archive::StoredRun before = lastRun();
    EXPECT_EQ(before.summary.outcome, archive::Outcome::Open);
    EXPECT_LT(before.summary.readings, 3);
    EXPECT_TRUE(archive::VerifyRun(before).ok());
    return before.entries.size();
  }();
  releaseThreads();
  form_.reset();  // the program closes with the disk still full

  full = false;
  TMainForm& next = start();  // no question: the run did not crash
  next.show();
  endSplash(next);
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs_.done());
  const archive::StoredRun run = lastRun();
  EXPECT_EQ(run.summary.outcome, archive::Outcome::Finished);
  ASSERT_GE(run.entries.size(), waiting + 2);
  const Entry& gap = run.entries[run.entries.size() - 2];
  EXPECT_EQ(gap.kind, EntryKind::Gap);
  EXPECT_GT(gap.count, 0);
  EXPECT_NE(gap.note.find("full"), std::string::npos) << gap.note;
  EXPECT_EQ(run.entries.back().kind, EntryKind::End);
  EXPECT_TRUE(archive::VerifyRun(run).ok());
}

// An archive that cannot be made at all (its folder would be a file): the
// operator learns it at Start, with the place, and the run goes on.
TEST_F(WindowRecordingTest, AnArchiveThatCannotBeMadeIsToldAtStart) {
  std::ofstream(path("not-a-folder")) << "x";
  archivePath_ = path("not-a-folder/archive.sqlite3");
  TMainForm& w = start();
  w.show();
  endSplash(w);
  EXPECT_EQ(w.archiveStore(), nullptr);
  dialogs_.expect(failureText("файл архива не удаётся создать"), "Архив поверок", kMsgOkWarning);
  startRun(w);
  QCoreApplication::processEvents();
  placeAll();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.machine().outcome(), RunOutcome::Finished);
  EXPECT_EQ(w.results().cell(ResultsTable::kLabel, 3), "A2");
}

// Opening may take a while on a big file (the whole file is checked): it
// runs in a worker while the splash shows. A check that outlasts the splash
// keeps the splash up, and the window's thread turning to its events, until
// it is over; then the working area comes with the store, once.
TEST_F(WindowRecordingTest, TheArchiveIsOpenedBehindTheSplashWhichWaitsForIt) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::thread::id opener;
  openArchive_ = [&](const std::string& p) {
    std::unique_lock lock(m);
    opener = std::this_thread::get_id();
    entered = true;
    cv.notify_all();
    // Bounded, so that a window that waited for it would fail, not hang.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    return archive::OpenSqliteArchive(p);
  };
  TMainForm& w = start();  // FormCreate returns while the open is held
  w.show();
  int startedUp = 0;
  QObject::connect(&w, &TMainForm::startedUp, &w, [&] { ++startedUp; });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    EXPECT_NE(opener, std::this_thread::get_id());
  }
  w.timerShowMainTimer();  // the splash's time is over, the open is not
  EXPECT_FALSE(w.startupDone()) << "the window's thread waited for the open";
  EXPECT_EQ(w.archiveStore(), nullptr);
  EXPECT_TRUE(w.control<QFrame>("plPicture")->isVisible());
  EXPECT_FALSE(w.control<QFrame>("plMain")->isVisible());
  EXPECT_FALSE(w.control<QPushButton>("btnStart")->isVisible());
  EXPECT_FALSE(w.control<QTimer>("timerShowMain")->isActive());
  // Meanwhile the window's thread goes on with its events.
  bool turned = false;
  QTimer::singleShot(0, &w, [&] { turned = true; });
  while (!turned) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_FALSE(w.startupDone());
  EXPECT_EQ(startedUp, 0);
  {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  while (!w.startupDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_NE(w.archiveStore(), nullptr);
  EXPECT_EQ(w.archiveStore()->location(), archivePath_);
  EXPECT_TRUE(w.control<QFrame>("plMain")->isVisible());
  EXPECT_FALSE(w.control<QFrame>("plPicture")->isVisible());
  EXPECT_TRUE(w.trayIconShown());
  // The splash's timer again (as a late tick would) changes nothing.
  w.timerShowMainTimer();
  QCoreApplication::processEvents();
  EXPECT_EQ(startedUp, 1);
}

// A file that is no archive is never written into: the operator is told
// where it went and that a new archive was begun.
TEST_F(WindowRecordingTest, ADamagedFileIsMovedAsideAndTheOperatorToldWhere) {
  std::ofstream(archivePath_) << "this is no database, but someone's notes\n";
  CaptionDialogs dialogs;
  TMainForm& w = start(&dialogs);
  endSplash(w);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  const CaptionDialogs::Shown& m = dialogs.shown[0];
  EXPECT_EQ(m.caption, "Архив поверок");
  EXPECT_EQ(m.flags, kMsgOkWarning);
  std::string aside;
  for (const auto& e : fs::directory_iterator(dir_.path().toStdString()))
    if (e.path().filename().string().find("-damaged-") != std::string::npos)
      aside = e.path().string();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(m.text, "Файл архива поверок повреждён и переименован в\n" + aside +
                        "\nНачат новый архив поверок: " + archivePath_ + ".");
  std::ifstream in(aside);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "this is no database, but someone's notes");
  ASSERT_NE(w.archiveStore(), nullptr);
}

// A run the program died in, restored: the table, lblSKO, the spans, the
// inputs in the controls and the numbers come back, the run is marked
// interrupted, and Save gives the protocol the run would have produced,
// which is also the archive's protocol of it.
TEST_F(WindowRecordingTest, AnUnfinishedRunIsRestoredOnYes) {
  constexpr DateTime kStart = 45415.375;  // 2024-05-03 9:00:00
  archive::testing::Walker* walker = nullptr;
  std::unique_ptr<archive::testing::Walker> keep;
  SessionParameters p = archive::testing::SampleParams(2, false, true, true, 2);
  p.NumbersEntered = true;
  archive::RunId id = 0;
  {
    archive::OpenResult r = archive::OpenSqliteArchive(archivePath_);
    ASSERT_TRUE(r.store);
    archive::RunRecorder rec(r.store.get());
    keep = std::make_unique<archive::testing::Walker>(rec, p, 4, kStart);
    walker = keep.get();
    walker->weightNumbers = {"Г-1", "Г-2"};
    ASSERT_TRUE(walker->begin().ok());
    const std::vector<double> readings = walker->sampleReadings();
    for (std::size_t i = 0; i < 6; ++i) walker->place(readings[i]);  // A B A B A | B
    id = *rec.current();
  }
  CaptionDialogs dialogs;
  dialogs.answers["Восстановление результатов"] = Answer::Yes;
  const std::string saved = path("restored.docx");
  dialogs.saveAs = saved;
  clock_.advanceMs(3600 * 1000);
  TMainForm& w = start(&dialogs);
  endSplash(w);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text,
            "Поверка не была завершена: программа закрылась во время неё (протокол № П-101, "
            "начата 03.05.2024 в 9:00:00, показаний: 6).\nВосстановить её результаты в окне?");
  EXPECT_EQ(dialogs.shown[0].flags, kMsgYesNoQuestion);

  // The table and lblSKO as the window held them.
  for (int r = 0; r < walker->table.rowCount(); ++r)
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      EXPECT_EQ(w.results().cell(c, r), walker->table.cell(c, r)) << r << "," << c;
  EXPECT_EQ(w.results().rowCount(), 7);
  QTableWidget* grid = w.control<QTableWidget>("StrGrid1");
  EXPECT_EQ(GridText(grid, 6, ResultsTable::kLabel), "B3");
  EXPECT_EQ(w.control<QLabel>("lblSKO")->text().toStdString(), walker->skoCaption);
  // The run's inputs in the controls, and its numbers.
  EXPECT_EQ(w.control<QLineEdit>("edtProtoNum")->text(), "П-101");
  EXPECT_EQ(w.control<QLineEdit>("eCustomer")->text(), "ООО «Весы и меры»");
  EXPECT_EQ(w.control<QLineEdit>("eReal")->text(), "100,00012");
  EXPECT_EQ(w.control<QLineEdit>("eTotLoad")->text(), "2");
  EXPECT_EQ(w.control<QComboBox>("ComCB")->currentIndex(), 2);
  EXPECT_EQ(w.control<QComboBox>("cbInterval")->currentText(), "4");
  EXPECT_EQ(w.control<QComboBox>("cbAccClass")->currentText(), "F1");
  EXPECT_TRUE(w.control<QRadioButton>("rbSecond")->isChecked());
  EXPECT_EQ(w.control<QSpinBox>("seCyclesToWeight")->value(), 2);
  EXPECT_TRUE(w.control<QCheckBox>("cbAddNames")->isChecked());
  EXPECT_EQ(w.loadNames().weightNumber(2), "Г-2");
  EXPECT_EQ(w.machine().outcome(), RunOutcome::Interrupted);
  EXPECT_EQ(w.machine().state().readingCount, 6);
  EXPECT_EQ(w.machine().state().reportPlaceMin, walker->spans.placeMin);
  EXPECT_EQ(lastRun().summary.outcome, archive::Outcome::Interrupted);

  // Save: the protocol of the run as the window held it, today.
  w.control<QPushButton>("btnSave")->click();
  ASSERT_TRUE(fs::exists(saved));
  ProtocolInputs live;
  live.params = p;
  live.results = &walker->table;
  live.bCount = walker->bCount;
  live.balanceModel = walker->balance.model;
  live.balanceSerial = walker->balance.serial;
  live.balanceSko = RunBalanceSko(walker->table, CalcOptionsOf(p), walker->bCount);
  live.decimals = 4;
  live.reportPlaceMax = walker->spans.placeMax;
  live.reportPlaceMin = walker->spans.placeMin;
  live.reportRemoveMax = walker->spans.removeMax;
  live.reportRemoveMin = walker->spans.removeMin;
  live.today = clock_.now();
  live.templatePath = ProtocolTemplatePath(StartDir().toStdString());
  // After the tables: the run did not finish (6 of the plan's 9 readings:
  // A B A B A for weight 1, B A B A for weight 2), and the archive entry the
  // protocol rests on, the interrupted end before the save.
  const archive::StoredRun run = lastRun();
  ASSERT_GE(run.entries.size(), 2u);
  const Entry& base = run.entries[run.entries.size() - 2];
  EXPECT_EQ(base.kind, EntryKind::End);
  live.closingLines = {
      "Поверка не завершена (прервана: программа закрылась во время поверки). Снято показаний: 6 "
      "из 9 запланированных.",
      "Архив поверок: поверка № " + std::to_string(id) + ", запись " + std::to_string(base.seq) +
          ", хеш " + archive::HexOf(base.hash).substr(0, 16) + "."};
  BuildResult expected = BuildProtocol(live);
  ASSERT_TRUE(expected.ok()) << expected.error;
  const std::string body = DocxDocument::Open(saved).partXml("word/document.xml");
  EXPECT_EQ(body, expected.document->partXml("word/document.xml"));

  // The save went to the restored run, and the archive's protocol of it is
  // the one saved.
  EXPECT_EQ(run.id, id);
  ASSERT_EQ(run.entries.back().kind, EntryKind::ProtocolSaved);
  EXPECT_EQ(run.entries.back().path, saved);
  const archive::StoredTable t = archive::TableOf(run);
  BuildResult fromArchive = BuildProtocol(archive::ProtocolInputsOf(run, t, live.templatePath));
  ASSERT_TRUE(fromArchive.ok()) << fromArchive.error;
  EXPECT_EQ(fromArchive.document->partXml("word/document.xml"), body);
  EXPECT_TRUE(archive::VerifyRun(run).ok());
}

// No: the window stays as it was, the run is marked interrupted and is not
// offered again.
TEST_F(WindowRecordingTest, AnUnfinishedRunIsOnlyMarkedOnNo) {
  {
    archive::OpenResult r = archive::OpenSqliteArchive(archivePath_);
    ASSERT_TRUE(r.store);
    archive::RunRecorder rec(r.store.get());
    archive::testing::Walker walker(rec, archive::testing::SampleParams(1, false, true, true, 1), 4,
                                    45415.375);
    ASSERT_TRUE(walker.begin().ok());
    walker.place(100.0);
  }
  CaptionDialogs dialogs;
  dialogs.answers["Восстановление результатов"] = Answer::No;
  {
    TMainForm& w = start(&dialogs);
    endSplash(w);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(w.results().hasReading());
    EXPECT_EQ(w.machine().outcome(), RunOutcome::None);
    EXPECT_EQ(lastRun().summary.outcome, archive::Outcome::Interrupted);
    form_.reset();
  }
  TMainForm& again = start(&dialogs);
  endSplash(again);
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

}  // namespace
}  // namespace librato::app::testing
