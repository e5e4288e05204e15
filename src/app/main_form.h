#pragma once
// The main window: the run parameters, the live reading, the prompt area,
// the results grid and the command buttons, the splash at start-up, the tray
// icon and the shutdown question; and the verification run wired into it
// (the step machine with its prompts, the acquisition thread, the results
// computations and the protocol commands), all driven by the window's own
// timers and buttons on the user-interface thread. It owns the run's data
// for the program's life; the step machine's RunState is the run's state.
//
// The class is split by concern:
//   main_form.cpp        construction, the run and protocol handlers
//   main_form_layout.cpp the layout table of every control and its builder
//   run_parameters.cpp   key filters, exit rules, CheckParameters, numbers
//   settings.cpp         the stored entries
//   startup.cpp          start-up, splash, tray icon, help, shutdown
//   results_grid.cpp     the results grid and the trace memo as views
//   run_view.cpp         the window as the step machine and commands see it
//   run_archive.cpp      the run archive: opened behind the splash, the
//                        interrupted run restored, the run recorded
//   run_replication.cpp  the copy on the laboratory's server: the replicator
//                        started and stopped, its refusals told
//   run_evaluation.cpp   the evaluation window and the evaluation of the run
//
// Two-phase start: the constructor lays the window out and wires the run;
// FormCreate() (called once by the program entry, or by a test) runs the
// start-up sequence.

#include <QWidget>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/certificate_form.h"
#include "app/evaluation_form.h"
#include "app/main_form_records.h"
#include "app/message_dialogs.h"
#include "app/register_data_form.h"
#include "archive/archive_locks.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/sqlite_store.h"
#include "link/acquisition.h"
#include "link/clock.h"
#include "link/trace.h"
#include "procedure/prompts.h"
#include "procedure/sound_output.h"
#include "procedure/step_machine.h"
#include "protocol/protocol_commands.h"
#include "results/results_table.h"
#include "session/session.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSystemTrayIcon;
class QTableWidget;
class QTextEdit;
class QTimer;

namespace librato {
class OperatorDialogs;
class AcquisitionThread;
class ThreadAcquisitionControl;
class TableResults;
}  // namespace librato

namespace librato::archive {
class Replicator;
class RunRecorder;
struct ReplicaRefusal;
struct StoredRun;
}  // namespace librato::archive

namespace librato::app {

class DocumentOpener;
class KeyFilter;
class PrintWorker;
class TArchiveForm;
class THelpForm;
class TLoadNamesForm;
class UpDown;

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  // The platform behind the window.
  struct Services {
    OperatorDialogs* dialogs = nullptr;  // the main window's
    // The dialogs of every other window, each over its own; empty: `dialogs`.
    DialogsOver windowDialogs;
    DocumentOpener* helpOpener = nullptr;  // HELP.doc of the start folder; none: not opened
    librato::DocumentOpener* protocolOpener = nullptr;  // a saved protocol
    ProtocolPrinter* printer = nullptr;
    SoundOutput* sound = nullptr;
    Clock* clock = nullptr;
    SerialDeviceFactory devices;  // empty: the POSIX serial ports
    SoundResolver sounds;         // empty: the data files (start folder first)
    std::function<void()> beep;   // a refused key; empty: the desktop's beep
    // The run archive's file: opened by a worker behind the splash, which
    // waits for it; empty: no archive (as in the tests of other things).
    std::string archivePath;
    // How it is opened; empty: the embedded SQLite archive.
    std::function<archive::OpenResult(const std::string& path)> openArchive;
    // The start folder the laboratory named (it then counts as the first
    // data folder wherever it is); empty: the working directory.
    QString startFolder;
    // Who records (named in the locks of its runs), and whether the balance
    // is a simulated one (training runs are marked so in the archive).
    std::string program = "librato";
    bool simulatedBalance = false;
    // The laboratory's server (a libpq connection string or service name)
    // until the settings name one; empty: none.
    std::string serverConninfo;
  };
  explicit TMainForm(const Services& services, QWidget* parent = nullptr);
  ~TMainForm() override;

  // A control by its name (the layout table's, also its objectName), as the
  // type it is; std::logic_error when there is no such control of that type.
  template <class T>
  T* control(const QString& name) const {
    T* c = findChild<T*>(name);
    if (!c) throw std::logic_error("no control " + name.toStdString() + " of that kind");
    return c;
  }

  // Start-up sequence; call once after construction.
  void FormCreate();

  // Idle (true): inputs enabled, btnStart shown; running (false): inputs
  // locked, btnStop shown in its place.
  void EnableControls(bool idle);

  // Validates the run parameters and captures them, with the texts of the
  // controls and the plan; nothing (after a message) when the run may not
  // begin. `resetCounters` runs where the validation resets the run
  // counters (after the weight count has been read).
  std::optional<RunSetup> CheckParameters(const std::function<void()>& resetCounters = {});

  // The texts of the run and its protocol as the controls hold them now
  // (they are locked during a run): masses as typed, class, numbers, names,
  // ambient conditions, protocol number, weight numbers in use.
  void ReadTextParameters(SessionParameters& p) const;

  void LoadSettings();
  // The confirmed exit's store of the settings.
  void SaveSettings();
  // The same values written without the exit (at every Start, so that a
  // program that dies leaves the inputs of its last run). The exit stores
  // the weight count as the arrows' position; Start stores the count the
  // run uses, as typed. The field is never changed by either.
  enum class WeightCountAs { ArrowsPosition, Typed };
  void WriteSettings(WeightCountAs count);

  // Stops a run in progress and waits for the acquisition thread and a print
  // job to end; the confirmed exit and the destructor call it.
  void Shutdown();

  // The run's pieces.
  StepMachine& machine() { return *machine_; }
  ProtocolCommands& commands() { return *commands_; }
  Trace& trace() { return trace_; }
  ResultsTable& results() { return results_; }
  AcquisitionShared& acquisition() { return shared_; }
  TLoadNamesForm& loadNames() { return *loadNames_; }
  // The balance's resolution as the number routines take it.
  int liveDecimals() const { return shared_.liveDecimals.load(); }
  bool trayIconShown() const;
  bool settingsSaved() const { return settingsSaved_; }
  // A print job is under way in its worker thread.
  bool printing() const;
  // The archive window, once "Архив" has opened it.
  TArchiveForm* archiveForm() const { return archiveForm_.get(); }
  // The help window, once "Справка" or a window's F1 has shown the help.
  THelpForm* helpForm() const { return helpForm_.get(); }
  // The bundled help page shown at `section` (an anchor; empty: its top).
  void ShowHelpAt(const QString& section);
  // The evaluation window, once "Оценка" has opened it.
  TEvaluationForm* evaluationForm() const { return evaluationForm_.get(); }
  // The balance settings ("Весы") and their window, once opened.
  BalanceSettings& balanceSettings() { return balance_.settings; }
  TBalanceForm* balanceForm() const { return balance_.form.get(); }
  EvaluationChoice& evaluationChoice() { return evaluation_; }
  // The run with the conditions it recorded, or those of the evaluation kept
  // or protocol saved last (never a field edited after the end, unsaved).
  evaluation::RunOfEvaluation RunForEvaluation() const;
  // The evaluation a protocol made with these texts of the window carries.
  std::optional<evaluation::EvaluationResult> ProtocolEvaluation(
      const SessionParameters& protocolTexts) const;
  // Keeps the ended run's evaluation (an annex) while the evaluation is on,
  // unless its latest is the same: at the end, with a protocol saved or
  // printed (its texts), by "Записать в архив", by Yes at the window's close.
  // The entry holding it, if any; `written`: this call wrote it.
  std::optional<std::int64_t> RecordEvaluation(const SessionParameters* protocolTexts = nullptr,
                                               bool* written = nullptr);
  // "Записать в архив" of the evaluation window: what it did, in words.
  std::string KeepEvaluation();
  // The evaluation as it stands is not the one the run keeps.
  bool EvaluationDiffers() const;
  // The conditions the run is evaluated with from now: a protocol's or a kept
  // evaluation's texts; at a start or restore (`atStart`), the run's own.
  void SetEvaluationConditions(const SessionParameters& texts, std::string from, bool atStart);
  // The run archive once the splash has ended; null when there is none or
  // it could not be opened. For the user-interface thread only.
  archive::ArchiveStore* archiveStore() const { return archive_.get(); }
  // The identity of the run the window recorded last; empty when none.
  std::string recordedRunUuid() const;
  // The splash has ended (at once, or once the archive's open is over) and
  // the interrupted run, if any, was dealt with.
  bool startupDone() const { return startupDone_; }
  // The laboratory's server's connection string (empty: none), changed from
  // the archive window (replication starts over with it); the replication.
  const std::string& serverConninfo() const { return serverConninfo_; }
  void setServerConninfo(const std::string& conninfo);
  archive::Replicator* replicator() const { return replicator_.get(); }

  // One tick of timerWeight as it ran (demo harness, benchmark): when it
  // began and ended, and the hand-over it took, if any, with the step that
  // took it and whether that step passed.
  struct TickRecord {
    DateTime start = 0, end = 0;
    bool took = false;
    DateTime handoverTime = 0;
    AcceptedReading reading;
    ProcedureStep step = ProcedureStep::Finish;
    bool passed = false;
  };
  using TickHook = std::function<void(const TickRecord& tick, const RunState& state)>;
  void setTickHook(TickHook hook) { tickHook_ = std::move(hook); }

 public slots:
  // Start-up and shell.
  void timerShowMainTimer();
  void lHelpClick();
  void lArchiveClick();
  void lEvaluationClick();
  void lBalanceClick();
  void showFromTray();
  // Run parameters and the weight numbers.
  void eWExit();
  void eRealChange();
  void eTotLoadChange();
  void cbSKOClick();
  void cbAddNamesClick();
  void bLNShowClick();
  // The run.
  void btnStartClick();
  void btnStopClick();
  void StopRun();
  void Timer2Timer();
  void tCurTimer();
  // The protocol commands.
  void btnSaveClick();
  void btnClearClick();
  void btnPrintClick();

 signals:
  // The start-up sequence is over: the working area is shown and the
  // question on an interrupted run has been answered.
  void startedUp();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class View;
  class Host;
  class Recording;

  // main_form_layout.cpp
  void BuildLayout();
  void FitToContent();
  void FitPictureToContent();
  // main_form.cpp
  void ConnectHandlers();
  void Guarded(const std::function<void()>& handler);
  void Beep();
  // run_parameters.cpp
  void InstallKeyFilters();
  void MassFieldExit(QLineEdit* field, const char* unreadableMessage);
  void OpenNumbersDialog(bool writeHeaders);
  // startup.cpp (EndSplash: the working area shown, the archive taken over)
  void CentreOnScreen();
  void AddTrayIcon();
  void RemoveTrayIcon();
  void FormDestroy();
  void EndSplash();
  // run_archive.cpp
  void BeginArchiveOpen();
  bool ArchiveStillOpening() const;  // the worker still opens and checks it
  void WaitForArchive();             // ends the splash once the open is over
  void FinishArchiveOpen();
  void OfferRestore();
  void RestoreRun(const archive::StoredRun& run, archive::FileLock lock);
  // run_evaluation.cpp: a restored run's evaluation inputs, kept as at an end.
  void RestoreEvaluation(const archive::StoredRun& run);
  void BeginRecording(const RunSetup& setup);
  void NoteRunEnd();
  void RecordSpans();
  void TellArchiveFailure(const archive::Status& failure);
  void TellArchiveResumed(std::int64_t lateEntries);
  // The lines after the protocol's tables for the run the window holds.
  std::vector<std::string> ClosingLines() const;
  void RetryArchive();
  // run_replication.cpp
  void StartReplication();
  void StopReplication();
  void TellServerRefusal(const archive::ReplicaRefusal& refusal);
  // run_parameters.cpp: the controls set to a stored run's inputs.
  void ShowParameters(const SessionParameters& p, const std::vector<std::string>& numbers);
  // results_grid.cpp
  void SetUpResultsGrid();
  void ResultsChanged(const ResultsTable::Change& change);
  // While held, the grid and lblSKO keep what they show; what the results
  // table and the computations change meanwhile is shown at the release.
  void HoldGrid();
  void ReleaseGrid();
  void SetSkoLabel(bool visible, const std::optional<std::string>& caption);
  void MirrorResults(const ResultsTable::Change& change);
  void MirrorTrace();
  void ApplyGridTop();

  // Controls, named as in the layout table (main_form_layout.cpp).
  QFrame* plPicture = nullptr;
  QLabel* Image1 = nullptr;
  QFrame* plWarning = nullptr;
  QLabel* Label37 = nullptr;
  QLabel* Label38 = nullptr;
  QFrame* plMain = nullptr;
  QPlainTextEdit* reLog = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* N2 = nullptr;
  QTimer* timerShowMain = nullptr;
  QTimer* timerWeight = nullptr;
  QTimer* tCur = nullptr;
  // While entries of a run wait for the archive: tries again now and then.
  QTimer* timerArchive = nullptr;
  QLabel* lHelp = nullptr;
  QLabel* lArchive = nullptr;
  QLabel* lEvaluation = nullptr;
  QLabel* lBalance = nullptr;
  QFrame* Panel5 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QFrame* Panel4 = nullptr;
  QFrame* Panel11 = nullptr;
  QCheckBox* cbSKO = nullptr;
  QLabel* Label32 = nullptr;
  QLineEdit* edtProtoNum = nullptr;
  QFrame* Panel1 = nullptr;
  QFrame* Panel2 = nullptr;
  QFrame* pCur = nullptr;
  QLabel* lCur = nullptr;
  QLabel* labStab = nullptr;
  QGroupBox* gbStatus = nullptr;
  QLabel* labHint = nullptr;
  QLabel* labHintSmall = nullptr;
  QTextEdit* mFormula = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* eCustomer = nullptr;
  QLabel* Label40 = nullptr;
  QLineEdit* eCompany = nullptr;
  QLabel* Label18 = nullptr;
  QLineEdit* eTester = nullptr;
  QLabel* Label4 = nullptr;
  QComboBox* ComCB = nullptr;
  QLabel* Label3 = nullptr;
  QComboBox* cbInterval = nullptr;
  QLabel* Label26 = nullptr;
  QLabel* Label8 = nullptr;
  QLineEdit* eTotLoad = nullptr;
  UpDown* ud = nullptr;
  QLabel* Label9 = nullptr;
  QCheckBox* cbAddNames = nullptr;
  QPushButton* bLNShow = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label30 = nullptr;
  QRadioButton* rbFirst = nullptr;
  QLabel* Label27 = nullptr;
  QLabel* Label29 = nullptr;
  QSpinBox* seLoadInCycle = nullptr;
  QLabel* Label28 = nullptr;
  QRadioButton* rbSecond = nullptr;
  QSpinBox* seCyclesToWeight = nullptr;
  QComboBox* cbMethod = nullptr;
  QFrame* Panel3 = nullptr;
  QLabel* Label31 = nullptr;
  QRadioButton* rbDepend = nullptr;
  QRadioButton* rbIndepend = nullptr;
  QLabel* Label12 = nullptr;
  QLineEdit* eW = nullptr;
  QLabel* Label13 = nullptr;
  QLabel* Label10 = nullptr;
  QLineEdit* eReal = nullptr;
  QLabel* Label16 = nullptr;
  QLabel* Label24 = nullptr;
  QComboBox* cbAccClass = nullptr;
  QLabel* Label17 = nullptr;
  QLineEdit* eSampleNumber = nullptr;
  QLabel* Label25 = nullptr;
  QLineEdit* eCer = nullptr;
  QLabel* Label22 = nullptr;
  QLineEdit* eTemp = nullptr;
  QLabel* Label23 = nullptr;
  QLabel* Label33 = nullptr;
  QLineEdit* eWet = nullptr;
  QLabel* Label34 = nullptr;
  QLabel* Label35 = nullptr;
  QLineEdit* ePressure = nullptr;
  QComboBox* cbUoM = nullptr;
  QTableWidget* StrGrid1 = nullptr;
  QLabel* lblSKO = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnClear = nullptr;
  QPushButton* btnPrint = nullptr;
  // The controls that the running state locks (marked in the layout table).
  std::vector<QWidget*> lockedWhileRunning_;

  Services services_;
  std::unique_ptr<TLoadNamesForm> loadNames_;
  std::unique_ptr<OperatorDialogs> loadNamesDialogs_;  // its own, over it
  QSystemTrayIcon* trayIcon_ = nullptr;

  // The run. Declared before the pieces that refer to them.
  Trace trace_;
  std::size_t traceShown_ = 0;
  ResultsTable results_;
  AcquisitionShared shared_;
  std::unique_ptr<View> view_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<Prompts> prompts_;
  std::unique_ptr<TableResults> tableResults_;
  std::unique_ptr<Recording> recording_;  // tableResults_ with the archive's commits
  std::unique_ptr<AcquisitionThread> thread_;
  std::unique_ptr<ThreadAcquisitionControl> control_;
  std::unique_ptr<StepMachine> machine_;
  std::unique_ptr<ProtocolCommands> commands_;
  TickHook tickHook_;
  int rememberedWeightCount_ = -1;
  bool settingsSaved_ = false;
  bool startupDone_ = false;

  // Write before show: the grid's holds and what waits for their release.
  int gridHeld_ = 0;
  std::vector<ResultsTable::Change> heldChanges_;
  std::optional<std::pair<bool, std::optional<std::string>>> heldSko_;

  // The run archive: being opened behind the splash, then the store and the
  // recorder of the runs.
  std::future<archive::OpenResult> archiveOpening_;
  QTimer* archiveWait_ = nullptr;  // the splash outlasting its time, waiting for the open
  std::unique_ptr<archive::ArchiveStore> archive_;
  std::unique_ptr<archive::RunRecorder> recorder_;
  // The run the window holds was taken on a simulated balance.
  bool runSimulated_ = false;
  bool recordingRun_ = false;   // begun, its end not yet recorded
  bool archiveClosed_ = false;  // the program is closing: nothing more is recorded
  // The copy on the laboratory's server: its thread, once the archive is
  // open and a server is named.
  std::string serverConninfo_;
  // Why the string in the settings was not used ("" when it was).
  std::string serverConninfoRefused_;
  std::unique_ptr<archive::Replicator> replicator_;

  PrintWorker* printWorker_ = nullptr;
  std::unique_ptr<TArchiveForm> archiveForm_;
  std::unique_ptr<THelpForm> helpForm_;
  EvaluationChoice evaluation_;
  // The laboratory's part of the register data, kept in the settings.
  RegisterLaboratory registerLab_;
  // The laboratory's part of the certificates, kept in the settings.
  CertificateLaboratory certificateLab_;
  std::unique_ptr<TEvaluationForm> evaluationForm_;
  WindowBalance balance_;
  void NoteBalanceFound();  // after each tick: keeps the family a run's autodetection found
  std::optional<RecordedEvaluation> recordedEvaluation_;
  std::optional<EvaluationConditions> evaluationConditions_;
  bool EvaluationRecordable() const;
  archive::EvaluationRecord EvaluationRecordNow(const SessionParameters* protocolTexts) const;
};

}  // namespace librato::app
