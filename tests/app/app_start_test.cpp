// Start-up, the two control states, the tray icon, the help link and the
// exit question of the main window.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include "app/data_files.h"
#include "app_test_support.h"

namespace librato::app::testing {
namespace {

// Exercises the main window outside of a measurement. It covers the splash that timerShowMain
// replaces with the working area, the fixed geometry and contents of the controls, the results
// grid driven through ResultsTable, and the hidden trace memo. It also covers
// EnableControls(false) locking the inputs and btnStopClick unlocking them, the exit question that
// decides close(), the tray menu, and FindDataFile's lookup of data files. Tests start the form
// with start() or startAndShow() from the AppTest fixture. They register each message box answer
// with dialogs_.expect before the action that raises it, and read the store with storedSettings().
TEST_F(AppTest, ShowsOnlyTheSplashUntilItsTimerEndsIt) {
  TMainForm& f = start();
  f.show();
  EXPECT_EQ(f.windowTitle(), "Librato - Version 1.0.43C");
  EXPECT_TRUE(f.control<QTimer>("timerShowMain")->isActive());
  // The splash lasts 3500 ms.
  EXPECT_EQ(f.control<QTimer>("timerShowMain")->interval(), 3500);
  EXPECT_TRUE(f.control<QFrame>("plPicture")->isVisible());
  EXPECT_TRUE(f.control<QLabel>("Image1")->isVisible());
  EXPECT_FALSE(f.control<QLabel>("Image1")->pixmap().isNull());
  EXPECT_FALSE(f.control<QFrame>("plWarning")->isVisible());
  EXPECT_FALSE(f.control<QFrame>("plMain")->isVisible());
  EXPECT_FALSE(f.control<QPlainTextEdit>("reLog")->isVisible());
  EXPECT_FALSE(f.trayIconShown());
  EXPECT_EQ(f.size(), QSize(466, 303));  // sized to the splash
  // Events before the timer's end change nothing.
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.control<QFrame>("plMain")->isVisible());

  // Calling the timer's handler directly ends the splash without waiting for the timer.
  f.timerShowMainTimer();
  EXPECT_TRUE(f.control<QFrame>("plMain")->isVisible());
  EXPECT_FALSE(f.control<QFrame>("plPicture")->isVisible());
  EXPECT_TRUE(f.control<QLabel>("Image1")->isHidden());
  // The timer is stopped here, so the switch to the working area happens once; the tray icon
  // appears only at this point.
  EXPECT_FALSE(f.control<QTimer>("timerShowMain")->isActive());
  EXPECT_TRUE(f.trayIconShown());
  EXPECT_EQ(f.size(), QSize(665, 575));  // the working area; the trace stays hidden
  EXPECT_EQ(f.windowTitle(), "Librato - Version 1.0.43C");
}

// During the start warning the window shrinks to the warning panel: the
// picture panel holds only plWarning (1,1 464 x 160) with its one-pixel
// margin all round.
TEST_F(AppTest, StartWarningShrinksTheWindowToTheWarningPanel) {
  startAndShow();
  TMainForm& f = *form_;
  // A port, nominal, real value and total load let Start pass its input checks and reach the
  // warning.
  f.control<QComboBox>("ComCB")->setCurrentIndex(0);
  f.control<QLineEdit>("eW")->setText("100");
  f.control<QLineEdit>("eReal")->setText("100");
  f.control<QLineEdit>("eTotLoad")->setText("1");
  bool seen = false;
  // The hook sees each pause the run makes. Only the first 3500 ms pause is checked, while the
  // warning is on screen inside the click. The warning is 464 x 160 with a 1-pixel margin on each
  // side, so the picture panel and window are 466 x 162.
  windowClock_.onSleep = [&](int ms) {
    if (ms != 3500 || seen) return;
    seen = true;
    EXPECT_TRUE(f.control<QFrame>("plWarning")->isVisible());
    EXPECT_FALSE(f.control<QLabel>("Image1")->isVisible());
    EXPECT_FALSE(f.control<QFrame>("plMain")->isVisible());
    EXPECT_EQ(f.control<QFrame>("plPicture")->geometry(), QRect(0, 0, 466, 162));
    EXPECT_EQ(f.size(), QSize(466, 162));
  };
  f.control<QPushButton>("btnStart")->click();
  EXPECT_TRUE(seen);
  // After the pause the run is under way and the window is back at the working size.
  EXPECT_EQ(f.machine().outcome(), RunOutcome::Running);
  EXPECT_TRUE(f.control<QFrame>("plMain")->isVisible());
  EXPECT_FALSE(f.control<QFrame>("plPicture")->isVisible());
  EXPECT_EQ(f.size(), QSize(665, 575));
  // Ends the run the click started.
  f.control<QPushButton>("btnStop")->click();
}

TEST_F(AppTest, SchemeRowShowsTheGroupCycleAroundTheWeightsPerCycle) {
  TMainForm& f = start();
  // Label29 stands just before seLoadInCycle, which spans x 264 to 313 (264 + 49). Label27 stands
  // further left, and Label28 with BA stands at 312, right after the spin box.
  EXPECT_EQ(f.control<QLabel>("Label27")->pos(), QPoint(208, 27));
  EXPECT_EQ(f.control<QLabel>("Label29")->pos(), QPoint(248, 27));
  EXPECT_EQ(f.control<QSpinBox>("seLoadInCycle")->geometry(), QRect(264, 26, 49, 21));
  EXPECT_EQ(f.control<QLabel>("Label28")->pos(), QPoint(312, 27));
  EXPECT_EQ(f.control<QLabel>("Label28")->text(), "BA");
}

TEST_F(AppTest, OffersPortsOneTo255WithNoneSelected) {
  TMainForm& f = start();
  // Item i is COM(i+1): index 2 is COM3 and index 254 is COM255.
  ASSERT_EQ(f.control<QComboBox>("ComCB")->count(), 255);
  EXPECT_EQ(f.control<QComboBox>("ComCB")->itemText(0), "COM1");
  EXPECT_EQ(f.control<QComboBox>("ComCB")->itemText(2), "COM3");
  EXPECT_EQ(f.control<QComboBox>("ComCB")->itemText(254), "COM255");
  EXPECT_EQ(f.control<QComboBox>("ComCB")->currentIndex(), -1);
}

TEST_F(AppTest, HeaderOfTheResultsGridFollowsTheTable) {
  TMainForm& f = start();
  const char* headers[] = {"№",          "Время",     "A/B",      "№ гири",       "Показания, г",
                           "Xi (Xj), г", "Ср.зн., г", "Масса, г", "Отклонение, г"};
  // Widths in pixels, one per header above, in the same order.
  const int widths[] = {25, 68, 39, 67, 85, 64, 66, 117, 104};
  ASSERT_EQ(f.control<QTableWidget>("StrGrid1")->columnCount(), 9);
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->horizontalHeaderItem(c)->text(),
              QString(headers[c]));
    EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->columnWidth(c), widths[c]);
  }
  EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->rowCount(),
            1);  // row 1 of the table, below the header
  EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->editTriggers(), QAbstractItemView::NoEditTriggers);

  // ResultsTable counts the header as row 0, so table row n is grid row n - 1. setCell on row 1
  // fills grid row 0, and setRowCount(7) gives 6 grid rows, the last being grid row 5.
  ResultsTable& t = f.results();
  t.setCell(ResultsTable::kReading, 1, "2000,0003");
  t.setRowCount(7);
  t.setCell(ResultsTable::kLabel, 6, "B5");
  EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->rowCount(), 6);
  EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->item(0, ResultsTable::kReading)->text(),
            "2000,0003");
  EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->item(5, ResultsTable::kLabel)->text(), "B5");
  // clear() returns to one data row. That row's reading cell may be absent or empty.
  t.clear();
  EXPECT_EQ(f.control<QTableWidget>("StrGrid1")->rowCount(), 1);
  const QTableWidgetItem* cleared =
      f.control<QTableWidget>("StrGrid1")->item(0, ResultsTable::kReading);
  EXPECT_TRUE(!cleared || cleared->text().isEmpty());
}

TEST_F(AppTest, TraceIsMirroredInTheHiddenMemo) {
  TMainForm& f = start();
  // Each add() appends a line, so two adds give two lines joined by a newline. clear() empties the
  // memo, and the memo stays hidden throughout.
  f.trace().add("Steps: 11");
  f.trace().add("GetLong prec = 4");
  EXPECT_EQ(f.control<QPlainTextEdit>("reLog")->toPlainText(), "Steps: 11\nGetLong prec = 4");
  f.trace().clear();
  f.trace().add("0");
  EXPECT_EQ(f.control<QPlainTextEdit>("reLog")->toPlainText(), "0");
  EXPECT_TRUE(f.control<QPlainTextEdit>("reLog")->isHidden());
}

// Every control the running state locks, by name.
const QSet<QString>& LockedWhileRunning() {
  // The labels in the set are expected to be disabled together with the inputs they caption.
  static const QSet<QString> names{"ComCB",
                                   "cbInterval",
                                   "eTotLoad",
                                   "ud",
                                   "cbAddNames",
                                   "bLNShow",
                                   "eCustomer",
                                   "eCompany",
                                   "eTester",
                                   "cbSKO",
                                   "edtProtoNum",
                                   "rbFirst",
                                   "rbSecond",
                                   "seCyclesToWeight",
                                   "seLoadInCycle",
                                   "cbMethod",
                                   "rbDepend",
                                   "rbIndepend",
                                   "eW",
                                   "eReal",
                                   "cbAccClass",
                                   "eSampleNumber",
                                   "eCer",
                                   "eTemp",
                                   "eWet",
                                   "ePressure",
                                   "cbUoM",
                                   "btnSave",
                                   "btnClear",
                                   "btnPrint",
                                   "Label5",
                                   "Label40",
                                   "Label18",
                                   "Label4",
                                   "Label3",
                                   "Label26",
                                   "Label8",
                                   "Label9",
                                   "Label32",
                                   "Label7",
                                   "Label30",
                                   "Label31",
                                   "Label12",
                                   "Label13",
                                   "Label10",
                                   "Label16",
                                   "Label24",
                                   "Label17",
                                   "Label25",
                                   "Label22",
                                   "Label23",
                                   "Label33",
                                   "Label34",
                                   "Label35"};
  // Built once on first call and shared by both loops of the locking test.
  return names;
}

TEST_F(AppTest, RunningStateLocksExactlyTheInputsAndSwapsStartForStop) {
  startAndShow();
  TMainForm& f = *form_;
  EXPECT_TRUE(f.control<QPushButton>("btnStart")->isVisible());
  EXPECT_FALSE(f.control<QPushButton>("btnStop")->isVisible());

  // EnableControls(false) puts the form into its running state without starting a run.
  f.EnableControls(false);
  int named = 0;
  for (QWidget* w : f.findChildren<QWidget*>()) {
    const QString name = w->objectName();
    // Unnamed widgets and Qt's internal children, named with the qt_ prefix, are left out of the
    // check.
    if (name.isEmpty() || name.startsWith("qt_")) continue;
    ++named;
    const bool locked = LockedWhileRunning().contains(name);
    // Every other named widget must stay enabled. A new named control therefore either joins
    // LockedWhileRunning or stays enabled while running.
    EXPECT_EQ(w->isEnabled(), !locked) << name.toStdString();
  }
  // Keeps the loop from passing with too few widgets checked.
  EXPECT_GT(named, 80);
  EXPECT_FALSE(f.control<QPushButton>("btnStart")->isVisible());
  EXPECT_TRUE(f.control<QPushButton>("btnStop")->isVisible());
  // Stop takes Start's place exactly, at 0,155 with size 84 x 28.
  EXPECT_EQ(f.control<QPushButton>("btnStop")->geometry(),
            f.control<QPushButton>("btnStart")->geometry());
  EXPECT_EQ(f.control<QPushButton>("btnStop")->geometry(), QRect(0, 155, 84, 28));

  // Stopping re-enables every control the running state locked and leaves the title unchanged.
  f.btnStopClick();
  for (QWidget* w : f.findChildren<QWidget*>()) {
    if (LockedWhileRunning().contains(w->objectName())) {
      EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
  }
  EXPECT_TRUE(f.control<QPushButton>("btnStart")->isVisible());
  EXPECT_FALSE(f.control<QPushButton>("btnStop")->isVisible());
  EXPECT_EQ(f.windowTitle(), "Librato - Version 1.0.43C");
}

TEST_F(AppTest, IdleStateAfterStartUp) {
  TMainForm& f = start();
  EXPECT_FALSE(f.control<QTimer>("timerWeight")->isActive());
  EXPECT_FALSE(f.control<QTimer>("tCur")->isActive());
  EXPECT_TRUE(f.control<QLabel>("lCur")->isHidden());
  EXPECT_TRUE(f.control<QLabel>("labStab")->isHidden());
  EXPECT_TRUE(f.control<QLabel>("labHint")->text().isEmpty());
  EXPECT_TRUE(f.control<QLabel>("labHintSmall")->text().isEmpty());
  EXPECT_TRUE(f.control<QPushButton>("btnStop")->isHidden());
  // The stop flag is already set while idle, before any run.
  EXPECT_TRUE(f.acquisition().stopRequested.load());
  EXPECT_EQ(f.control<QComboBox>("cbUoM")->currentIndex(), 0);
  EXPECT_EQ(f.control<QComboBox>("cbUoM")->currentText(), "мм рт.ст.");
  EXPECT_EQ(f.control<QLabel>("Label33")->text(), "ν =");
}

TEST_F(AppTest, ExitQuestionNoLeavesEverythingAsItWas) {
  startAndShow();
  form_->EnableControls(false);
  // Answering No must leave the running state, the window and the tray icon as they were, and
  // write no version group.
  dialogs_.expect("Выйти из программы?", "Завершение работы", kMsgYesNoQuestion, Answer::No);
  EXPECT_FALSE(form_->close());
  EXPECT_TRUE(form_->isVisible());
  EXPECT_TRUE(form_->trayIconShown());
  EXPECT_TRUE(form_->control<QPushButton>("btnStop")->isVisible());
  EXPECT_FALSE(form_->settingsSaved());
  EXPECT_EQ(notifies(), 1);
  EXPECT_FALSE(storedSettings().childGroups().contains("Version 1.0.43C"));
}

TEST_F(AppTest, ExitQuestionYesStoresSettingsRemovesTrayIconAndStopsTheRun) {
  startAndShow();
  form_->control<QComboBox>("ComCB")->setCurrentIndex(0);
  form_->control<QLineEdit>("eW")->setText("100");
  form_->control<QLineEdit>("eReal")->setText("100");
  // The port, nominal and real value are enough for Start to be accepted here.
  form_->control<QPushButton>("btnStart")->click();
  ASSERT_EQ(form_->machine().outcome(), RunOutcome::Running);
  // The field is changed after Start; the stored value shows that the exit writes the entries
  // again at its own time.
  form_->control<QLineEdit>("eCustomer")->setText("ООО Весы");
  dialogs_.expect("Выйти из программы?", "Завершение работы", kMsgYesNoQuestion, Answer::Yes);
  EXPECT_TRUE(form_->close());
  // A confirmed exit stops the run, sets the acquisition's stop flag, stops timerWeight and
  // removes the tray icon.
  EXPECT_EQ(form_->machine().outcome(), RunOutcome::Stopped);
  EXPECT_TRUE(form_->acquisition().stopRequested.load());
  EXPECT_FALSE(form_->control<QTimer>("timerWeight")->isActive());
  EXPECT_TRUE(form_->settingsSaved());
  EXPECT_FALSE(form_->trayIconShown());
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/Customer").toString(), "ООО Весы");
}

// A program that dies during a run leaves the inputs of that run for the
// next start, not those of the last confirmed exit.
TEST_F(AppTest, ARunsStartWritesTheSettingsWithoutTheExit) {
  startAndShow();
  form_->control<QComboBox>("ComCB")->setCurrentIndex(0);
  form_->control<QLineEdit>("eW")->setText("200");
  form_->control<QLineEdit>("eReal")->setText("200,0003");
  form_->control<QLineEdit>("eCustomer")->setText("ООО Старт");
  EXPECT_FALSE(storedSettings().childGroups().contains("Version 1.0.43C"));
  // An accepted Start writes the version group at once, before any exit.
  form_->control<QPushButton>("btnStart")->click();
  ASSERT_EQ(form_->machine().outcome(), RunOutcome::Running);
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/Customer").toString(), "ООО Старт");
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/Nominal").toString(), "200");
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/Real").toString(), "200,0003");
  EXPECT_FALSE(form_->settingsSaved());  // no exit was confirmed
  // A refused Start writes nothing new.
  form_->StopRun();
  form_->control<QLineEdit>("eCustomer")->setText("ООО Другое");
  // With no port, Start is refused with the port message, and the store keeps the values of the
  // accepted Start.
  form_->control<QComboBox>("ComCB")->setCurrentIndex(-1);
  dialogs_.expect("Укажите COM порт", "Некорректное значение", kMsgOk);
  form_->control<QPushButton>("btnStart")->click();
  EXPECT_NE(form_->machine().outcome(), RunOutcome::Running);
  EXPECT_EQ(storedSettings().value("Version 1.0.43C/Customer").toString(), "ООО Старт");
}

TEST_F(AppTest, TrayMenuHasOneItemThatAsksTheExitQuestion) {
  startAndShow();
  const QList<QAction*> actions = form_->control<QMenu>("PopupMenu1")->actions();
  ASSERT_EQ(actions.size(), 1);
  // The single tray item raises the same exit question as closing the window; No keeps the window
  // shown.
  EXPECT_EQ(actions[0]->text(), "Закрыть");
  dialogs_.expect("Выйти из программы?", "Завершение работы", kMsgYesNoQuestion, Answer::No);
  actions[0]->trigger();
  EXPECT_TRUE(form_->isVisible());
}

TEST_F(AppTest, TrayDoubleClickShowsTheWindowAgain) {
  startAndShow();
  form_->hide();
  // showFromTray is the tray double-click's handler.
  form_->showFromTray();
  EXPECT_TRUE(form_->isVisible());
}

TEST_F(AppTest, ClosingDuringTheSplashAddsNoTrayIcon) {
  start().show();
  dialogs_.expect("Выйти из программы?", "Завершение работы", kMsgYesNoQuestion, Answer::Yes);
  // The tray icon is added only when the splash ends, so closing during it leaves no icon.
  EXPECT_TRUE(form_->close());
  EXPECT_FALSE(form_->trayIconShown());
}

TEST_F(AppTest, DataFilesAreLookedUpInTheStartFolderFirst) {
  start();
  // The fixture's start folder is the current directory.
  EXPECT_EQ(StartDir(), QDir::currentPath());
  // Backslash separators are accepted; a name found nowhere gives an empty string.
  EXPECT_TRUE(FindDataFile("Sounds\\no-such-sound.wav").isEmpty());
  const QString shipped = FindDataFile("help/librato-help.html");
  ASSERT_FALSE(shipped.isEmpty());
  EXPECT_FALSE(shipped.startsWith(work_.path()));

  QDir(work_.path()).mkpath("help");
  QDir(work_.path()).mkpath("Sounds");
  // Empty files are enough for the lookup to find them.
  for (const char* name : {"/help/librato-help.html", "/Sounds/notify.wav"}) {
    QFile f(work_.path() + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(FindDataFile("help/librato-help.html"), work_.path() + "/help/librato-help.html");
  EXPECT_EQ(FindDataFile("Sounds\\notify.wav"), work_.path() + "/Sounds/notify.wav");
  // A folder of that name is not returned.
  EXPECT_TRUE(FindDataFile("Sounds").isEmpty());  // a folder is not a file
}

TEST_F(AppTest, DataFileNamesMatchWithoutRegardToCase) {
  start();
  QDir(work_.path()).mkpath("snd/Deep");
  QFile f(work_.path() + "/snd/Deep/Notify.WAV");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Each path component matches regardless of case, and the result keeps the case on disk.
  EXPECT_EQ(FindDataFile("SND\\deep\\notify.wav"), work_.path() + "/snd/Deep/Notify.WAV");
  EXPECT_TRUE(FindDataFile("snd/deep/other.wav").isEmpty());
  // A path with a parent-folder component is not found, although it names the same file.
  EXPECT_TRUE(FindDataFile("snd/../snd/Deep/Notify.WAV").isEmpty());
  // The shipped sounds folder is found by the name the prompts use.
  EXPECT_FALSE(FindDataFile("Sounds/notify.wav").isEmpty());
}

TEST_F(AppTest, GridScrollsWithTheTable) {
  startAndShow();
  ResultsTable& t = form_->results();
  t.setRowCount(40);
  // Rows 1 to 39 are filled, giving a grid taller than its view, so it can scroll.
  for (int r = 1; r < 40; ++r) t.setCell(ResultsTable::kNumber, r, std::to_string(r));
  for (int i = 0; i < 6; ++i) t.scrollDown();
  // Lets the scroll requests take effect before the scroll bar is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(form_->control<QTableWidget>("StrGrid1")->verticalScrollBar()->value(),
            6);  // row 7 on top
  t.clear();
  // clear() also scrolls back to the top.
  EXPECT_EQ(form_->control<QTableWidget>("StrGrid1")->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace librato::app::testing
