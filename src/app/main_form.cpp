// The main window's construction and the handlers of the run and of the
// protocol commands: what the buttons and the timers start, and the print
// job in its worker thread.
#include "app/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/archive_form.h"
#include "app/balance_form.h"
#include "app/data_files.h"
#include "app/fonts.h"
#include "app/help_form.h"
#include "app/load_names_form.h"
#include "app/message_dialogs.h"
#include "app/print_worker.h"
#include "app/run_recording.h"
#include "app/run_view.h"
#include "app/settings_store.h"
#include "archive/run_recorder.h"
#include "archive/server/replicator.h"
#include "link/posix_serial.h"
#include "procedure/live_display.h"
#include "procedure/table_results.h"
#include "procedure/thread_acquisition.h"

namespace librato::app {
namespace {

// Turns a relative sound name into the path FindDataFile finds; an empty path means the file was
// not found and becomes nullopt. Used only when Services gives no resolver of its own.
SoundResolver DataFileSounds() {
  return [](const std::string& relative) -> std::optional<std::string> {
    const QString path = FindDataFile(QString::fromStdString(relative));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  };
}

}  // namespace

TMainForm::TMainForm(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      services_(services),
      serverConninfo_(services.serverConninfo) {
  setObjectName("TMainForm");
  setFont(DialogFont());
  setWindowIcon(QIcon(":/librato/icons/librato.png"));
  BuildLayout();
  // An empty start folder falls back to the working directory; a named one is passed with the
  // extra flag set.
  if (services_.startFolder.isEmpty()) {
    SetStartDir(QDir::currentPath());
  } else {
    SetStartDir(services_.startFolder, true);
  }
  // Both listeners capture this; the destructor clears them so that a late change never calls into
  // a destroyed window.
  trace_.setListener([this] { MirrorTrace(); });
  results_.setListener([this](const ResultsTable::Change& c) { ResultsChanged(c); });
  loadNames_ = std::make_unique<TLoadNamesForm>(services_.dialogs);
  // DialogsOf takes the numbers dialog itself, so the dialog has to exist first and is built with
  // the main dialogs for that moment.
  loadNames_->setDialogs(
      DialogsOf(loadNames_.get(), services_.windowDialogs, services_.dialogs, loadNamesDialogs_));
  // While the numbers dialog is open the main window may be disabled; on its close the window is
  // enabled again and brought to the front.
  loadNames_->setClosedHandler([this] {
    setEnabled(true);
    raise();
    activateWindow();
  });

  // Defaults are filled in before the run pieces below take services_, so the acquisition thread
  // and the prompts never see an empty factory or resolver.
  if (!services_.devices) services_.devices = PosixSerialFactory();
  if (!services_.sounds) services_.sounds = DataFileSounds();
  // The run pieces are built in dependency order: view and host, then prompts and table results
  // over the view, recording over the table results, the thread, its control, the step machine
  // over all of them and the commands over the host. The header declares the members in the same
  // order, so they are destroyed in reverse.
  view_ = std::make_unique<View>(*this);
  host_ = std::make_unique<Host>(*this);
  prompts_ = std::make_unique<Prompts>(*view_, *services_.sound, services_.sounds, *services_.clock,
                                       shared_);
  tableResults_ = std::make_unique<TableResults>(
      results_, shared_, trace_, *services_.clock, *view_,
      [this](bool visible, const std::optional<std::string>& caption) {
        SetSkoLabel(visible, caption);
      });
  recording_ = std::make_unique<Recording>(*this, *tableResults_);
  // Asked at each Start, on this thread: the family a run on the port reads.
  thread_ = std::make_unique<AcquisitionThread>(
      shared_, services_.devices, *services_.clock, [this](int port) {
        balance_.runPort = port;
        return ChoiceForPort(balance_.settings, port, &balance_.runRemembered);
      });
  control_ = std::make_unique<ThreadAcquisitionControl>(*thread_);
  machine_ = std::make_unique<StepMachine>(StepMachine::Deps{*view_, *services_.dialogs, *prompts_,
                                                             *services_.clock, shared_, *control_,
                                                             results_, *recording_, trace_});
  commands_ = std::make_unique<ProtocolCommands>(*host_, *services_.dialogs,
                                                 *services_.protocolOpener, *services_.printer);
  // The print worker is a child QObject of the window rather than a unique_ptr; Shutdown waits for
  // it.
  printWorker_ = new PrintWorker(*services_.printer, this);
  ConnectHandlers();
  FitToContent();
}

// Shutdown comes first so the acquisition thread and the print worker have ended before any member
// they use is destroyed.
TMainForm::~TMainForm() {
  Shutdown();
  trace_.setListener(nullptr);
  results_.setListener(nullptr);
  RemoveTrayIcon();
}

void TMainForm::ConnectHandlers() {
  connect(N2, &QAction::triggered, this, [this] { close(); });
  connect(timerShowMain, &QTimer::timeout, this, &TMainForm::timerShowMainTimer);
  // Every handler runs through ShowErrorsOf with the main window's dialogs.
  connect(timerWeight, &QTimer::timeout, this, [this] { Guarded([this] { Timer2Timer(); }); });
  connect(tCur, &QTimer::timeout, this, [this] { Guarded([this] { tCurTimer(); }); });
  connect(timerArchive, &QTimer::timeout, this, [this] { Guarded([this] { RetryArchive(); }); });
  connect(cbSKO, &QCheckBox::clicked, this, [this] { Guarded([this] { cbSKOClick(); }); });
  connect(eTotLoad, &QLineEdit::textChanged, this,
          [this] { Guarded([this] { eTotLoadChange(); }); });
  eTotLoadChange();  // the count the field was created with is its first change
  connect(cbAddNames, &QCheckBox::clicked, this,
          [this] { Guarded([this] { cbAddNamesClick(); }); });
  connect(bLNShow, &QPushButton::clicked, this, [this] { Guarded([this] { bLNShowClick(); }); });
  connect(btnStart, &QPushButton::clicked, this, [this] { Guarded([this] { btnStartClick(); }); });
  connect(btnStop, &QPushButton::clicked, this, [this] { Guarded([this] { btnStopClick(); }); });
  connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });
  connect(btnClear, &QPushButton::clicked, this, [this] { Guarded([this] { btnClearClick(); }); });
  connect(btnPrint, &QPushButton::clicked, this, [this] { Guarded([this] { btnPrintClick(); }); });
  InstallKeyFilters();
  // Leaving the mass fields, clicking the help link, and the panels that
  // size the window as they are shown and hidden.
  for (QWidget* w :
       std::initializer_list<QWidget*>{eW, eReal, lHelp, lArchive, lEvaluation, lBalance, plPicture,
                                       plMain, reLog, Image1, plWarning})
    w->installEventFilter(this);
}

void TMainForm::Beep() {
  if (services_.beep) {
    services_.beep();
  } else {
    QApplication::beep();
  }
}

void TMainForm::Guarded(const std::function<void()>& handler) {
  ShowErrorsOf(*services_.dialogs, handler);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusOut: {
      // Leaving the field for another control; not a switch to another window.
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      // Focus lost to another window or to a popup does not leave the field, so the exit rules are
      // not run, for example when switching windows.
      if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) break;
      if (watched == eW) Guarded([this] { eWExit(); });
      if (watched == eReal) Guarded([this] { eRealChange(); });
      break;
    }
    case QEvent::MouseButtonRelease:
      // Only the left button's release counts as a click on a link label.
      if (watched == lHelp && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        Guarded([this] { lHelpClick(); });
      if (watched == lArchive && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        Guarded([this] { lArchiveClick(); });
      if (watched == lEvaluation && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        Guarded([this] { lEvaluationClick(); });
      if (watched == lBalance && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        Guarded([this] { lBalanceClick(); });
      break;
    // These arrive when a watched child is shown or hidden: the picture area refits for Image1 and
    // plWarning, the whole window for the large panels and the log.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      if (watched == Image1 || watched == plWarning) FitPictureToContent();
      if (watched == plPicture || watched == plMain || watched == reLog) FitToContent();
      break;
    default:
      break;
  }
  // The event is always passed on, so the watched widgets still receive their own focus, mouse and
  // show events.
  return QWidget::eventFilter(watched, event);
}

void TMainForm::EnableControls(bool idle) {
  for (QWidget* w : lockedWhileRunning_) w->setEnabled(idle);
  // Start and Stop share one place: exactly one of them is visible.
  btnStart->setVisible(idle);
  btnStop->setVisible(!idle);
}

// ---------------------------------------------------------------- the run

void TMainForm::btnStartClick() { machine_->btnStartClick(); }

void TMainForm::btnStopClick() {
  machine_->btnStopClick();
  // The end is noted at once rather than waiting for the next tick.
  NoteRunEnd();
}

void TMainForm::StopRun() { machine_->StopRun(); }

void TMainForm::Timer2Timer() {
  TickRecord tick;
  // The clock is read only when a tick hook is set; without one the record is built and dropped.
  if (tickHook_) tick.start = services_.clock->now();
  // The reading count and step position are taken before the tick so that they can be compared
  // after it: 7 readings before and 8 after gives took true, and stepPos 3 before and 4 after
  // gives passed true.
  const std::uint64_t taken = machine_->readingsTaken();
  const std::size_t before = machine_->state().stepPos;
  tick.step = machine_->state().at(before);
  machine_->Timer2Timer();
  // After each tick, in this order: the spans are recorded, the found balance family is kept and a
  // finished run is noted.
  RecordSpans();
  NoteBalanceFound();
  NoteRunEnd();
  if (!tickHook_) return;
  tick.end = services_.clock->now();
  tick.took = machine_->readingsTaken() != taken;
  if (tick.took) {
    tick.handoverTime = machine_->readingTime();
    tick.reading = machine_->reading();
    tick.passed = machine_->state().stepPos != before;
  }
  tickHook_(tick, machine_->state());
}

void TMainForm::NoteBalanceFound() {
  bool changed = false;
  if (shared_.linkLost.load()) {
    // A balance that no longer answers as the family remembered for its
    // port (switched off, or another one is there now): the next run on
    // that port detects again. A lost link teaches nothing new.
    if (balance_.runRemembered) {
      balance_.runRemembered = false;
      // erase returns how many entries went, so the settings are saved only if the port had one.
      changed = balance_.settings.found.erase(balance_.runPort) > 0;
    }
  } else if (balance_.settings.choice.family == BalanceFamily::Unknown && !balance_.runRemembered &&
             balance_.runPort > 0) {
    const FoundFamily found = machine_->reading().balanceFound;
    auto it = balance_.settings.found.find(balance_.runPort);
    // Only a known family that differs from the stored one is written, so repeated ticks with the
    // same result save nothing.
    if (found.family != BalanceFamily::Unknown &&
        (it == balance_.settings.found.end() || !(it->second == found))) {
      balance_.settings.found[balance_.runPort] = found;
      changed = true;
    }
  }
  if (!changed) return;
  // The store is opened and closed for each change, so the settings are written as soon as they
  // change.
  SettingsStore store;
  SaveBalanceSettings(store, balance_.settings);
  store.close();
}

void TMainForm::lBalanceClick() {
  // The balance window is made on the first click and kept; each settings change it reports is
  // copied here and stored at once.
  if (!balance_.form)
    balance_.form = std::make_unique<TBalanceForm>([this](const BalanceSettings& s) {
      balance_.settings = s;
      SettingsStore store;
      SaveBalanceSettings(store, balance_.settings);
      store.close();
    });
  balance_.form->ShowWith(balance_.settings);
}

void TMainForm::tCurTimer() { LiveDisplay::Tick(*view_, shared_, trace_); }

void TMainForm::Shutdown() {
  // Shutdown may run twice, at the confirmed exit and in the destructor: the run is stopped only
  // if still running, and the recorder is closed only once.
  if (machine_ && machine_->outcome() == RunOutcome::Running) machine_->StopRun();
  NoteRunEnd();
  if (thread_) {
    thread_->RequestStop();
    // Joining after the stop request waits until the acquisition thread has ended.
    thread_->Join();
  }
  if (printWorker_) printWorker_->wait();
  // An evaluation the operator changed is kept only when the operator says
  // so (the window asks at its close); then a last try for what waits; the
  // rest is noted for the next start.
  if (evaluationForm_ && evaluationForm_->isVisible()) evaluationForm_->close();
  // archiveClosed_ also tells the recording code that nothing more is recorded.
  if (recorder_ && !archiveClosed_) {
    recorder_->close();
    archiveClosed_ = true;
  }
  // What the server lacks goes at the next start.
  StopReplication();
}

// ---------------------------------------------------------------- the protocol

void TMainForm::btnSaveClick() { commands_->btnSaveClick(); }

void TMainForm::btnClearClick() { commands_->btnClearClick(); }

void TMainForm::btnPrintClick() {
  // A click while a job is printing does nothing.
  if (printing()) return;
  std::optional<PrintJob> job = commands_->beginPrint();
  if (!job) return;
  btnPrint->setEnabled(false);
  printWorker_->start(std::move(*job), [this](PrintJob done, const PrintOutcome& outcome) {
    // On completion the button is enabled only when no run is in progress, then the job and its
    // outcome go back to the commands.
    btnPrint->setEnabled(machine_->outcome() != RunOutcome::Running);
    commands_->endPrint(std::move(done), outcome);
  });
}

bool TMainForm::printing() const { return printWorker_->busy(); }

// ---------------------------------------------------------------- the archive

std::string TMainForm::recordedRunUuid() const { return recorder_ ? recorder_->uuid() : ""; }

void TMainForm::lArchiveClick() {
  // The archive window is built once; the lambdas read the window's state at each call, so a later
  // server string or laboratory data is what it sees.
  if (!archiveForm_) {
    TArchiveForm::Services s;
    s.dialogs = services_.dialogs;
    s.protocolOpener = services_.protocolOpener;
    s.printer = services_.printer;
    s.clock = services_.clock;
    s.archivePath = services_.archivePath;
    s.serverConninfo = [this] { return serverConninfo_; };
    s.setServerConninfo = [this](const std::string& c) { setServerConninfo(c); };
    s.replication = [this]() -> std::optional<archive::Replicator::State> {
      if (!replicator_) return std::nullopt;
      return replicator_->state();
    };
    // A stored run's evaluation goes in through the program's own store.
    s.writer = [this] { return archive_.get(); };
    s.laboratoryInputs = [this] { return evaluation_.inputs; };
    s.registerLaboratory = [this] { return registerLab_; };
    s.keepRegisterLaboratory = [this](const RegisterLaboratory& lab) { registerLab_ = lab; };
    s.certificateLaboratory = [this] { return certificateLab_; };
    s.keepCertificateLaboratory = [this](const CertificateLaboratory& lab) {
      certificateLab_ = lab;
    };
    s.archiveChanged = [this] {
      if (replicator_) replicator_->wake();
    };
    s.certificatePdf = [](const std::string& docx) {
      // The conversion by soffice may take up to 180000 ms, three minutes.
      constexpr int kTimeoutMs = 180000;
      return ConvertToPdfBeside("soffice", docx, kTimeoutMs, {"сертификат", "сертификата"});
    };
    s.windowDialogs = services_.windowDialogs;
    s.showHelp = [this](const QString& section) { ShowHelpAt(section); };
    s.openFile = [this](const std::string& caption, const std::string& filter) {
      // The file dialog opens over the archive window, in the current start folder.
      return OpenFileOver(archiveForm_.get(), caption, StartDir().toStdString(), filter);
    };
    archiveForm_ = std::make_unique<TArchiveForm>(s);
    // Saves from either window start in the folder of the last one.
    archiveForm_->commands().setSaveFolder(commands_->saveFolder());
  }
  // Each click shows the same window, built or not.
  archiveForm_->ShowArchive();
}

}  // namespace librato::app
