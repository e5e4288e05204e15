// The window's run and protocol commands on the real controls: print in a worker
// thread with a busy cursor and the window kept responsive, save with the
// texts as the controls hold them, clear with its questions; and a run on a
// dead port.

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/load_names_form.h"
#include "app/main_form.h"
#include "app/up_down.h"
#include "app_test_support.h"
#include "protocol/docx_document.h"
#include "support/fake_clock.h"
#include "support/fake_serial.h"

namespace librato::app::testing {
namespace {

// Holds the print until the test lets it go, and notes the thread it ran on.
class HeldPrinter final : public ProtocolPrinter {
 public:
  PrintOutcome print(const std::string& docx, const std::string&) override {
    std::unique_lock lock(mutex_);
    thread_ = std::this_thread::get_id();
    sawFile_ = std::filesystem::is_regular_file(docx);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
    PrintOutcome out;
    out.error = "no paper";
    return out;
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }
  bool sawFile() {
    std::lock_guard lock(mutex_);
    return sawFile_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false, sawFile_ = false;
  std::thread::id thread_;
};

// Answers the save dialog with a fixed file; no other message is expected.
class SaveAsDialogs final : public OperatorDialogs {
 public:
  explicit SaveAsDialogs(std::string path) : path_(std::move(path)) {}
  Answer message(const std::string& text, const std::string&, int) override {
    ADD_FAILURE() << "unexpected message \"" << text << "\"";
    return Answer::Cancel;
  }
  void error(const std::string& text) override { ADD_FAILURE() << "unexpected error " << text; }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    ++asked;
    return path_;
  }
  int asked = 0;

 private:
  std::string path_;
};

using WindowRunTest = AppTest;

TEST_F(WindowRunTest, PrintRunsInAWorkerWithABusyCursorAndEndsOnTheWindowThread) {
  HeldPrinter printer;
  printer_ = &printer;
  TMainForm& w = start();
  w.show();
  dialogs_.expectError("Протокол не напечатан: no paper");

  w.control<QPushButton>("btnPrint")->click();  // returns while the printer still holds the job
  ASSERT_TRUE(printer.waitEntered());
  EXPECT_TRUE(w.printing());
  EXPECT_NE(printer.thread(), std::this_thread::get_id());
  EXPECT_TRUE(printer.sawFile());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  EXPECT_FALSE(w.control<QPushButton>("btnPrint")->isEnabled());
  // A second press while the job runs starts nothing.
  w.control<QPushButton>("btnPrint")->click();

  // The window keeps handling events meanwhile.
  bool handled = false;
  QMetaObject::invokeMethod(
      &w, [&] { handled = true; }, Qt::QueuedConnection);
  QCoreApplication::processEvents();
  EXPECT_TRUE(handled);
  EXPECT_EQ(dialogs_.pending(), 1u);  // nothing reported before the job ends

  printer.release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (w.printing() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(w.printing());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(w.control<QPushButton>("btnPrint")->isEnabled());
  EXPECT_FALSE(w.commands().protocolSaved());
}

TEST_F(WindowRunTest, SaveWritesTheProtocolWithTheTextsOfTheControls) {
  const std::string path = QDir(QDir::currentPath()).filePath("p.docx").toStdString();
  SaveAsDialogs dialogs(path);
  TMainForm& w = start(&dialogs);
  w.show();
  w.control<QLineEdit>("eCustomer")->setText("Заказчик проверки");
  w.control<QLineEdit>("edtProtoNum")->setText("77");

  w.control<QPushButton>("btnSave")->click();
  EXPECT_EQ(dialogs.asked, 1);
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(protocolOpener_.opened, std::vector<std::string>{path});
  EXPECT_TRUE(w.commands().protocolSaved());
  const std::string body = DocxDocument::Open(path).partXml("word/document.xml");
  EXPECT_NE(body.find("Заказчик проверки"), std::string::npos);
  EXPECT_NE(body.find("77"), std::string::npos);
}

// Start on a port that cannot be opened: the run begins, the acquisition
// thread reports the lost link, and the next tick of timerWeight ends the run
// with the message and the window idle again.
TEST_F(WindowRunTest, StartOnADeadPortEndsWithTheLostLinkMessage) {
  line_.setOpenFails(true);
  // In fake time the thread could pass its 40 s before Start has returned;
  // in real time it cannot. So the thread's clock waits until Start is done.
  std::promise<void> startDone;
  std::shared_future<void> started = startDone.get_future().share();
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void operator()() {
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { (*this)(); }
  } release{startDone};
  const std::thread::id ui = std::this_thread::get_id();
  windowClock_.onSleep = [started, ui](int) {
    if (std::this_thread::get_id() != ui) started.wait();
  };
  TMainForm& w = start();
  w.show();
  w.control<QComboBox>("ComCB")->setCurrentIndex(0);
  w.control<QComboBox>("cbInterval")->setCurrentIndex(0);
  w.control<QLineEdit>("eTotLoad")->setText("1");
  w.control<QLineEdit>("eW")->setText("100");
  w.control<QLineEdit>("eReal")->setText("100");

  w.control<QPushButton>("btnStart")->click();
  ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
  EXPECT_TRUE(w.control<QTimer>("timerWeight")->isActive());
  EXPECT_FALSE(w.control<QPushButton>("btnStart")->isVisibleTo(&w));
  EXPECT_EQ(w.control<QLabel>("labHintSmall")->text(), "Подготовка к измерениям...");
  release();

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!w.acquisition().linkLost.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(w.acquisition().linkLost.load());
  dialogs_.expect("Проверьте выбранный порт и подключение весов", "Нет связи с весами",
                  kMsgOkWarning);
  // The window's own tick, through its timer's signal.
  QMetaObject::invokeMethod(w.control<QTimer>("timerWeight"), "timeout", Qt::DirectConnection);
  EXPECT_EQ(w.machine().outcome(), RunOutcome::LinkLost);
  EXPECT_FALSE(w.control<QTimer>("timerWeight")->isActive());
  EXPECT_FALSE(w.control<QTimer>("tCur")->isActive());
  EXPECT_TRUE(w.control<QPushButton>("btnStart")->isVisibleTo(&w));
  EXPECT_TRUE(w.control<QLabel>("labHintSmall")->text().isEmpty());
}

// The same on a port that would not open for a known reason: the window's
// message is the one above, with the reason on a line of its own after it
// (written out here as the operator must read it), caption and icon as
// they are. Port COM1 (the list's first entry).
TEST_F(WindowRunTest, LostLinkMessageNamesWhyThePortWouldNotOpen) {
  struct Case {
    const char* name;
    PortFault fault;
    std::string device, link;
    const char* reason;
  };
  const Case cases[] = {
      {"no permission", PortFault::NoPermission, "/dev/hvc9", "",
       "Порт COM1 (/dev/hvc9) не открывается: нет прав доступа. Устройство принадлежит системе, "
       "это не последовательный порт для пользователей: выберите другой порт."},
      {"busy", PortFault::Busy, "/dev/ttyUSB0", "",
       "Порт COM1 (/dev/ttyUSB0) занят: его открыла другая программа."},
      {"no such device", PortFault::NoDevice, "/dev/ttyS0", "",
       "Порт COM1 (/dev/ttyS0) недоступен: такого устройства нет. Подключён ли адаптер?"},
      {"dangling link", PortFault::LinkDangling, "", "/run/user/1000/Norvane/ports/COM1",
       "Порт COM1 недоступен: его ссылка /run/user/1000/Norvane/ports/COM1 оборвана: имитатор "
       "весов, который её создал, завершился, поэтому ссылка не используется. Запустите имитатор "
       "снова или выберите другой порт."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortFailure why;
    why.fault = c.fault;
    why.device = c.device;
    why.link = c.link;
    why.advice = AccessAdvice::SystemOwned;
    line_.setOpenFailure(why);
    TMainForm& w = start();
    w.show();
    w.control<QComboBox>("ComCB")->setCurrentIndex(0);
    w.control<QComboBox>("cbInterval")->setCurrentIndex(0);
    w.control<QLineEdit>("eTotLoad")->setText("1");
    w.control<QLineEdit>("eW")->setText("100");
    w.control<QLineEdit>("eReal")->setText("100");
    w.control<QPushButton>("btnStart")->click();
    ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!w.acquisition().linkLost.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(w.acquisition().linkLost.load());
    dialogs_.expect(std::string("Проверьте выбранный порт и подключение весов\n ") + c.reason,
                    "Нет связи с весами", kMsgOkWarning);
    QMetaObject::invokeMethod(w.control<QTimer>("timerWeight"), "timeout", Qt::DirectConnection);
    EXPECT_EQ(w.machine().outcome(), RunOutcome::LinkLost);
    EXPECT_TRUE(dialogs_.done());
    form_.reset();
  }
}

// "Очистить окно" with weight numbers entered: the results go, and on Yes to
// the numbers question whole rows of the numbers dialog, indices included;
// cbAddNames is unticked and bLNShow goes with it.
TEST_F(WindowRunTest, ClearEmptiesWholeNumberRowsAndHidesTheShowButton) {
  startAndShow();
  TMainForm& w = *form_;
  w.control<QCheckBox>("cbAddNames")->click();  // 5 weights: the dialog opens
  TLoadNamesForm& names = w.loadNames();
  for (int i = 1; i <= 5; ++i) names.setCell(1, i, QString("N%1").arg(i));
  names.btnCloseClick();
  ASSERT_TRUE(w.control<QPushButton>("bLNShow")->isVisible());
  ResultsTable& t = w.results();
  t.setCell(ResultsTable::kNumber, 1, "1");
  t.setCell(ResultsTable::kReading, 1, "100,0001");
  w.control<QLabel>("labHintSmall")->setText("Снимите гирю");
  w.control<QLabel>("lblSKO")->setText("СКО = 0,0001 г");

  dialogs_.expect("Протокол не был сохранен. Сохранить?", "Очистка окна", kMsgYesNoQuestion,
                  Answer::No);
  dialogs_.expect("Вы уверены, что хотите удалить результаты?", "Очистка окна", kMsgYesNoQuestion,
                  Answer::Yes);
  dialogs_.expect("Очистить номера гирь?", "Удаление данных", kMsgYesNoQuestion, Answer::Yes);
  w.control<QPushButton>("btnClear")->click();
  EXPECT_EQ(notifies(), 1);
  EXPECT_EQ(t.rowCount(), 2);
  EXPECT_TRUE(t.cell(ResultsTable::kNumber, 1).empty());
  EXPECT_TRUE(w.control<QLabel>("labHintSmall")->text().isEmpty());
  EXPECT_TRUE(w.control<QLabel>("lblSKO")->text().isEmpty());
  EXPECT_FALSE(w.control<QCheckBox>("cbAddNames")->isChecked());
  EXPECT_FALSE(w.control<QPushButton>("bLNShow")->isVisible());
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(names.cell(0, i).isEmpty()) << i;
    EXPECT_TRUE(names.cell(1, i).isEmpty()) << i;
  }

  // Ticking again opens the dialog with fresh indices and bLNShow back.
  w.control<QCheckBox>("cbAddNames")->click();
  EXPECT_TRUE(w.control<QPushButton>("bLNShow")->isVisible());
  EXPECT_EQ(names.cell(0, 5), "5");
  EXPECT_TRUE(names.cell(1, 5).isEmpty());
  names.btnCloseClick();
}

// Answering No to the numbers question keeps the numbers, the tick and the
// show button.
TEST_F(WindowRunTest, ClearKeepsTheNumbersOnNo) {
  startAndShow();
  TMainForm& w = *form_;
  w.control<QCheckBox>("cbAddNames")->click();
  w.loadNames().setCell(1, 1, "N1");
  w.loadNames().btnCloseClick();
  w.results().setCell(ResultsTable::kNumber, 1, "1");
  dialogs_.expect("Протокол не был сохранен. Сохранить?", "Очистка окна", kMsgYesNoQuestion,
                  Answer::No);
  dialogs_.expect("Вы уверены, что хотите удалить результаты?", "Очистка окна", kMsgYesNoQuestion,
                  Answer::Yes);
  dialogs_.expect("Очистить номера гирь?", "Удаление данных", kMsgYesNoQuestion, Answer::No);
  w.control<QPushButton>("btnClear")->click();
  EXPECT_TRUE(w.control<QCheckBox>("cbAddNames")->isChecked());
  EXPECT_TRUE(w.control<QPushButton>("bLNShow")->isVisible());
  EXPECT_EQ(w.loadNames().cell(1, 1), "N1");
  EXPECT_EQ(w.loadNames().cell(0, 1), "1");
}

// The balance's hand-overs played straight into the window's snapshot, with
// the acquisition thread held at its first pause: each one is taken by the
// window's own tick of timerWeight.
class HandOverTest : public WindowRunTest {
 protected:
  void SetUp() override {
    WindowRunTest::SetUp();
    line_.setOpenFails(true);
    const std::thread::id ui = std::this_thread::get_id();
    std::shared_future<void> released = release_.get_future().share();
    windowClock_.onSleep = [released, ui](int) {
      if (std::this_thread::get_id() != ui) released.wait();
    };
  }
  void TearDown() override {
    release_.set_value();
    WindowRunTest::TearDown();
  }
  void handOver(double grams) {
    AcquisitionShared& s = form_->acquisition();
    {
      std::lock_guard lock(s.SnapshotLock);
      s.liveDecimals.store(4);
      s.accepted.acceptedValue = grams;
      s.accepted.acceptedInvalid = 0;
      s.accepted.clearanceDigits = 10;
      s.lastReadingTime.store(clock_.now());
      s.readingReady.store(true);
    }
    QMetaObject::invokeMethod(form_->control<QTimer>("timerWeight"), "timeout",
                              Qt::DirectConnection);
  }

  std::promise<void> release_;
};

// Clear empties the table and sets the run's reading count back to 0, so
// the next reading is row 1 again.
TEST_F(HandOverTest, ClearSetsTheReadingCountBackToZero) {
  TMainForm& w = start();
  w.show();
  w.control<QComboBox>("ComCB")->setCurrentIndex(0);
  w.control<QLineEdit>("eTotLoad")->setText("1");
  w.control<QLineEdit>("eW")->setText("100");
  w.control<QLineEdit>("eReal")->setText("100");
  w.control<QPushButton>("btnStart")->click();
  ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
  // Start, the reference weight to tare with, the tare, its removal, then
  // the first A reading.
  for (double grams : {0.0, 100.0, 0.0, -100.0, 0.0}) handOver(grams);
  ASSERT_EQ(w.machine().state().readingCount, 1);
  EXPECT_EQ(w.results().cell(ResultsTable::kNumber, 1), "1");
  w.control<QPushButton>("btnStop")->click();

  dialogs_.expect("Протокол не был сохранен. Сохранить?", "Очистка окна", kMsgYesNoQuestion,
                  Answer::No);
  dialogs_.expect("Вы уверены, что хотите удалить результаты?", "Очистка окна", kMsgYesNoQuestion,
                  Answer::Yes);
  w.control<QPushButton>("btnClear")->click();
  EXPECT_TRUE(w.results().cell(ResultsTable::kNumber, 1).empty());
  EXPECT_EQ(w.machine().state().readingCount, 0);
}

// 500 weights typed (the arrows reach 100; typing is not limited): Start
// stores the count as typed and leaves the field alone, so the run keeps its
// count and the numbers dialog keeps the numbers of weights 101 to 500.
TEST_F(HandOverTest, StartKeepsATypedCountBeyondTheArrowsWithItsNumbers) {
  TMainForm& w = start();
  w.show();
  w.control<QComboBox>("ComCB")->setCurrentIndex(0);
  w.control<QLineEdit>("eW")->setText("100");
  w.control<QLineEdit>("eReal")->setText("100");
  w.control<QLineEdit>("eTotLoad")->setText("500");
  w.control<QCheckBox>("cbAddNames")->click();  // opens the dialog with 500 rows
  ASSERT_EQ(w.loadNames().rowCount(), 501);
  for (int i : {1, 100, 101, 500}) w.loadNames().setCell(1, i, QString("Г-%1").arg(i));
  w.loadNames().btnCloseClick();

  w.control<QPushButton>("btnStart")->click();
  ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
  EXPECT_EQ(w.control<QLineEdit>("eTotLoad")->text(), "500");
  EXPECT_EQ(w.machine().params().WeightCount, 500);
  for (int i : {1, 100, 101, 500}) EXPECT_EQ(w.loadNames().weightNumber(i), QString("Г-%1").arg(i));
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/TotLoad").toInt(), 500);
  // The arrows still step within their range from the typed count.
  EXPECT_EQ(w.control<UpDown>("ud")->followedPosition(), 100);
  w.control<QPushButton>("btnStop")->click();
  EXPECT_EQ(w.control<QLineEdit>("eTotLoad")->text(), "500");
  EXPECT_EQ(w.loadNames().weightNumber(500), "Г-500");
}

// Stop, then a Start refused at the save question: "Сохранить" still saves
// the stopped run's protocol with the line that says it did not finish
// (one weight, ABA, one cycle: A1 B1 A2 planned, A1 taken).
TEST_F(HandOverTest, AProtocolSavedAfterARefusedStartSaysTheRunDidNotFinish) {
  const std::string path = QDir(QDir::currentPath()).filePath("stopped.docx").toStdString();
  dialogs_.saveAs = path;
  TMainForm& w = start();
  w.show();
  w.control<QComboBox>("ComCB")->setCurrentIndex(0);
  w.control<QLineEdit>("eTotLoad")->setText("1");
  w.control<QLineEdit>("eW")->setText("100");
  w.control<QLineEdit>("eReal")->setText("100");
  w.control<QPushButton>("btnStart")->click();
  for (double grams : {0.0, 100.0, 0.0, -100.0, 0.0}) handOver(grams);
  ASSERT_EQ(w.machine().state().readingCount, 1);
  w.control<QPushButton>("btnStop")->click();
  ASSERT_EQ(w.machine().outcome(), RunOutcome::Stopped);

  dialogs_.expect(
      " Нажмите \"Да\", чтобы сохранить результаты и очистить окно. \n"
      " Нажмите \"Нет\", чтобы очистить окно без сохранения результатов.",
      "Сохранить результаты перед очисткой окна?", kMsgYesNoCancelQuestion, Answer::Cancel);
  w.control<QPushButton>("btnStart")->click();
  EXPECT_TRUE(w.machine().startRefused());
  EXPECT_EQ(w.machine().outcome(), RunOutcome::Stopped);

  w.control<QPushButton>("btnSave")->click();
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  const std::string body = DocxDocument::Open(path).partXml("word/document.xml");
  EXPECT_NE(body.find("Поверка не завершена (остановлена оператором). Снято показаний: 1 из 3 "
                      "запланированных."),
            std::string::npos);
}

// In the determination mode the protocol carries the balance's standard
// deviation, computed from the differences of the B rows: a difference that
// does not read as a number stops Save with the error box before anything
// is asked or written.
TEST_F(HandOverTest, SaveWithAnUnreadableDifferenceInTheDeterminationModeShowsTheErrorBox) {
  TMainForm& w = start();
  w.show();
  w.control<QComboBox>("ComCB")->setCurrentIndex(0);
  w.control<QCheckBox>("cbSKO")->setChecked(true);
  w.control<QLineEdit>("eTotLoad")->setText("2");
  w.control<QLineEdit>("eW")->setText("100");
  w.control<QLineEdit>("eReal")->setText("100");
  dialogs_.expect("Рекомендуется указать количество проверяемых гирь 10. Продолжить?",
                  "Вычисление СКО", kMsgYesNoQuestion, Answer::Yes);
  w.control<QPushButton>("btnStart")->click();
  ASSERT_EQ(w.machine().outcome(), RunOutcome::Running);
  // Start, the reference weight to tare with, the tare, its removal; then
  // every placement reads about zero and every removal minus the reference.
  for (double grams : {0.0, 100.0, 0.0, -100.0}) handOver(grams);
  for (int i = 0; i < 20 && w.machine().state().bCount < 2; ++i)
    handOver(i % 2 == 0 ? 0.0001 * (i % 3) : -100.0);
  ASSERT_EQ(w.machine().state().bCount, 2);
  w.control<QPushButton>("btnStop")->click();

  int firstB = 0;
  for (int row = 1; row < w.results().rowCount() && !firstB; ++row)
    if (w.results().cell(ResultsTable::kLabel, row).rfind("B", 0) == 0) firstB = row;
  ASSERT_GT(firstB, 0);
  w.results().setCell(ResultsTable::kDifference, firstB, "0,00x1");
  dialogs_.expectError("0,00x1");  // no save dialog: ScriptedDialogs refuses one
  w.control<QPushButton>("btnSave")->click();
  EXPECT_FALSE(w.commands().protocolSaved());
  EXPECT_TRUE(protocolOpener_.opened.empty());
}

}  // namespace
}  // namespace librato::app::testing
