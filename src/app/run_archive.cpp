// The run archive in the main window: opened and checked in a worker thread
// behind the splash (which lasts until that is over, the window's thread
// never waiting for it), an interrupted run offered for restoring when the
// splash ends, and every run recorded as it goes (its start, its end, the
// step-time spans; the rows and computations through Recording). When the
// archive fails the run goes on exactly as without it, and the operator is
// told once.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <exception>

#include "app/load_names_form.h"
#include "app/main_form.h"
#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/run_recorder.h"
#include "archive/server/replicator.h"
#include "archive/stored_results.h"
#include "protocol/closing_lines.h"
#include "session/operator_dialogs.h"

namespace librato::app {

namespace {

using archive::Status;

const char* const kArchiveCaption = "Архив поверок";

std::string Reason(const Status& st) {
  switch (st.code) {
    case Status::Code::DiskFull:
      return "на диске нет места";
    case Status::Code::ReadOnly:
      return "нет права записи в файл архива или в его папку";
    case Status::Code::CannotCreate:
      return "файл архива не удаётся создать";
    case Status::Code::CannotOpen:
      return "файл архива не открывается";
    case Status::Code::Damaged:
      return "файл архива повреждён";
    case Status::Code::TooNew:
      return "файл архива записан более новой версией программы";
    case Status::Code::Busy:
      return "файл архива занят другой программой";
    case Status::Code::Conflict:
      return "поверку в архиве продолжила другая программа";
    case Status::Code::Moved:
      return "файл архива перемещён или заменён, пока программа работала с ним";
    case Status::Code::InUse:
      return "файл архива повреждён и открыт другой программой";
    case Status::Code::Unreachable:
      return "сервер лаборатории не отвечает";
    case Status::Code::Ok:
    case Status::Code::NotFound:
    case Status::Code::Failed:
      break;
  }
  return "ошибка записи";
}

archive::Outcome OutcomeOf(RunOutcome o) {
  switch (o) {
    case RunOutcome::Finished:
      return archive::Outcome::Finished;
    case RunOutcome::TimedOut:
      return archive::Outcome::TimedOut;
    case RunOutcome::LinkLost:
      return archive::Outcome::LinkLost;
    default:
      return archive::Outcome::Stopped;
  }
}

}  // namespace

void TMainForm::BeginArchiveOpen() {
  if (services_.archivePath.empty() || archiveOpening_.valid() || recorder_) return;
  auto open = services_.openArchive;
  if (!open) open = [](const std::string& path) { return archive::OpenSqliteArchive(path); };
  auto task = [open, path = services_.archivePath] { return open(path); };
  try {
    archiveOpening_ = std::async(std::launch::async, task);
  } catch (const std::exception&) {
    // No thread to be had: opened at the end of the splash instead.
    archiveOpening_ = std::async(std::launch::deferred, task);
  }
}

bool TMainForm::ArchiveStillOpening() const {
  // A deferred open (no thread was to be had) is not under way: it runs
  // when its result is asked for.
  return archiveOpening_.valid() &&
         archiveOpening_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

void TMainForm::WaitForArchive() {
  if (!archiveWait_) {
    // Looked at often enough that the splash ends as the check does; a
    // look costs nothing.
    archiveWait_ = new QTimer(this);
    archiveWait_->setObjectName("timerArchiveOpen");
    archiveWait_->setInterval(25);
    connect(archiveWait_, &QTimer::timeout, this, [this] {
      if (ArchiveStillOpening()) return;
      archiveWait_->stop();
      if (!startupDone_) EndSplash();
    });
  }
  archiveWait_->start();
}

void TMainForm::FinishArchiveOpen() {
  if (!archiveOpening_.valid()) return;
  archive::OpenResult opened;
  try {
    opened = archiveOpening_.get();
  } catch (const std::exception& e) {
    opened.status = Status::Error(Status::Code::Failed, e.what());
  }
  if (!opened.store && opened.status.code == Status::Code::InUse) {
    // The damaged file stays where it is for the program that still has it
    // open; this one keeps its runs in memory until it closes.
    services_.dialogs->message(
        "Файл архива поверок повреждён, но его использует другая "
        "программа, поэтому он оставлен на месте:\n" +
            services_.archivePath +
            "\nПоверки до закрытия программы сохраняются только в памяти; "
            "сохраняйте их протоколы кнопкой \"Сохранить\".",
        kArchiveCaption, kMsgOkWarning);
    opened = archive::OpenMemoryArchive();
  }
  archive_ = std::move(opened.store);
  // Every commit wakes the copy to the laboratory's server, if there is one.
  if (archive_)
    archive_ = std::make_unique<archive::CommitNotifyingStore>(std::move(archive_), [this] {
      if (replicator_) replicator_->wake();
    });
  recorder_ = std::make_unique<archive::RunRecorder>(archive_.get(), opened.status,
                                                     services_.program, services_.clock);
  recorder_->setFailureListener([this](const Status& failure) { TellArchiveFailure(failure); });
  recorder_->setResumeListener([this](std::int64_t late) { TellArchiveResumed(late); });
  if (!opened.movedAside.empty())
    services_.dialogs->message("Файл архива поверок повреждён и переименован в\n" +
                                   opened.movedAside +
                                   "\nНачат новый архив поверок: " + services_.archivePath + ".",
                               kArchiveCaption, kMsgOkWarning);
  StartReplication();
  if (archive_) OfferRestore();
}

void TMainForm::TellArchiveFailure(const Status& failure) {
  // A store that may work again gets what waits later; a run that cannot
  // be continued (or an archive that never opened) is recorded no further.
  const bool waits = recorder_ && recorder_->recording() && recorder_->waiting() > 0;
  const std::string text =
      waits ? "Поверка пока не записывается в архив поверок: " + Reason(failure) +
                  ".\nФайл архива: " + services_.archivePath +
                  "\nПоверка продолжается; её записи хранятся в памяти и будут внесены в "
                  "архив, как только он станет доступен."
            : "Поверка не записывается в архив поверок: " + Reason(failure) +
                  ".\nФайл архива: " + services_.archivePath +
                  "\nПоверка продолжается без записи в архив; сохраните её протокол "
                  "кнопкой \"Сохранить\".";
  if (waits) timerArchive->start();
  // Shown once the handler that met the failure has ended: the run is not
  // held up while the operator reads it.
  QMetaObject::invokeMethod(
      this, [this, text] { services_.dialogs->message(text, kArchiveCaption, kMsgOkWarning); },
      Qt::QueuedConnection);
}

void TMainForm::TellArchiveResumed(std::int64_t lateEntries) {
  const std::string text =
      "Запись поверки в архив поверок возобновлена.\nВнесено с опозданием "
      "записей: " +
      std::to_string(lateEntries) + ".";
  QMetaObject::invokeMethod(
      this, [this, text] { services_.dialogs->message(text, kArchiveCaption, kMsgOk); },
      Qt::QueuedConnection);
}

void TMainForm::RetryArchive() {
  if (!recorder_ || recorder_->waiting() == 0) {
    timerArchive->stop();
    return;
  }
  if (recorder_->retry().ok()) timerArchive->stop();
}

void TMainForm::OfferRestore() {
  std::vector<archive::UnfinishedRun> runs;
  Status st = archive::FindUnfinished(*archive_, runs, services_.program);
  if (!st.ok()) {
    TellArchiveFailure(st);
    return;
  }
  // Runs whose program noted an end it could not store ended then: their
  // end is recorded as noted. Of the runs left by a crash, the newest is
  // offered; older ones only get their end.
  std::optional<archive::UnfinishedRun> offered;
  for (archive::UnfinishedRun& run : runs) {
    if (run.note.empty()) {
      if (offered) {
        st = archive::MarkInterrupted(*archive_, *offered, services_.clock->moment());
        if (!st.ok()) TellArchiveFailure(st);
        offered->lock.release(st.ok());
      }
      offered = std::move(run);
      continue;
    }
    st = archive::MarkInterrupted(*archive_, run, services_.clock->moment());
    if (!st.ok()) TellArchiveFailure(st);
    run.lock.release(st.ok());
  }
  if (!offered) return;
  const archive::RunSummary& open = offered->summary;
  const std::string number =
      open.protocolNumber.empty() ? "протокол без номера" : "протокол № " + open.protocolNumber;
  const Answer a = services_.dialogs->message(
      "Поверка не была завершена: программа закрылась во время неё (" + number + ", начата " +
          ShortDateText(open.startedDay) + " в " + LongTimeText(open.startedDay) + ", показаний: " +
          std::to_string(open.readings) + ").\nВосстановить её результаты в окне?",
      "Восстановление результатов", kMsgYesNoQuestion);
  // Whatever the answer, the run is not going on any more.
  st = archive::MarkInterrupted(*archive_, *offered, services_.clock->moment());
  if (!st.ok()) TellArchiveFailure(st);
  if (a != Answer::Yes) {
    offered->lock.release(st.ok());
    return;
  }
  archive::StoredRun run;
  st = archive_->loadRun(open.id, run);
  if (!st.ok()) {
    TellArchiveFailure(st);
    return;
  }
  RestoreRun(run, std::move(offered->lock));
}

std::vector<std::string> TMainForm::ClosingLines() const {
  std::vector<std::string> lines;
  std::optional<RunEnd> end;
  switch (machine_->outcome()) {
    case RunOutcome::Stopped:
      end = RunEnd::Stopped;
      break;
    case RunOutcome::TimedOut:
      end = RunEnd::TimedOut;
      break;
    case RunOutcome::LinkLost:
      end = RunEnd::LinkLost;
      break;
    case RunOutcome::Interrupted:
      end = RunEnd::Interrupted;
      break;
    default:
      break;
  }
  const RunState& run = machine_->state();
  if (end)
    lines.push_back(UnfinishedLine(*end, run.readingCount, archive::PlannedReadings(run.plan)));
  if (runSimulated_) lines.push_back(SimulatedLine());
  // Where the run lies in the archive, once its start is there.
  if (recorder_ && recorder_->recording() && recorder_->current()) {
    ArchiveAnchor a;
    a.run = *recorder_->current();
    a.entry = recorder_->sealedSeq();
    a.hashPrefix = archive::HexOf(recorder_->sealedHash()).substr(0, 16);
    lines.push_back(ArchiveLine(a));
  }
  return lines;
}

void TMainForm::RestoreRun(const archive::StoredRun& run, archive::FileLock lock) {
  const archive::StoredTable t = archive::TableOf(run);
  results_.clear();
  if (t.table.rowCount() > results_.rowCount()) results_.setRowCount(t.table.rowCount());
  for (int r = 1; r < t.table.rowCount(); ++r)
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      if (!t.table.cell(c, r).empty()) results_.setCell(c, r, t.table.cell(c, r));
  for (int n = 5; n <= t.readingCount; ++n) results_.scrollDown();
  SetSkoLabel(t.skoVisible, t.skoCaption);

  // The inputs and the balance as the run's protocol was last saved with
  // them, else as the run recorded them.
  archive::SavedProtocolInputs in;
  in.params = run.header.params;
  in.balanceModel = run.balance.model;
  in.balanceSerial = run.balance.serial;
  for (const archive::Entry& e : run.entries)
    if (e.kind == archive::EntryKind::Balance) in.balanceSaid = archive::BalanceSaidOf(e.inputs);
  in.decimals = t.decimals >= 0 ? t.decimals : run.balance.decimals;
  bool saved = false;
  for (const archive::Entry& e : run.entries) {
    if (e.kind != archive::EntryKind::ProtocolSaved) continue;
    saved = true;
    if (std::optional<archive::SavedProtocolInputs> s = archive::SavedProtocolOf(e.inputs)) in = *s;
  }
  ShowParameters(in.params, run.header.weightNumbers);

  RunState s;
  s.plan = run.header.plan;
  s.readingCount = t.readingCount;
  s.aCount = t.aCount;
  s.bCount = t.bCount;
  s.lAp = t.lAp;
  for (const archive::Entry& e : run.entries) {
    if (e.kind != archive::EntryKind::Reading) continue;
    s.rowLabel = e.reading.label;
    s.rowNumber = e.reading.number;
    if (e.reading.label == "A") s.lastAWeight = e.reading.value;
  }
  s.placeTimeMax = s.reportPlaceMax = run.spans.placeMax;
  s.placeTimeMin = s.reportPlaceMin = run.spans.placeMin;
  s.removeTimeMax = s.reportRemoveMax = run.spans.removeMax;
  s.removeTimeMin = s.reportRemoveMin = run.spans.removeMin;
  machine_->restore(in.params, s);
  {
    // The balance as the protocol names it; the next run's hand-overs
    // replace it.
    std::lock_guard snapshot(shared_.SnapshotLock);
    auto& model = shared_.accepted.balanceModel;
    model.fill('\0');
    std::memcpy(model.data(), in.balanceModel.data(),
                std::min(in.balanceModel.size(), model.size() - 1));
    shared_.accepted.balanceSerial = static_cast<std::int32_t>(in.balanceSerial);
    // A text family's balance as it named itself.
    BalanceIdentity& id = shared_.accepted.balanceIdentity;
    id = {};
    if (const std::optional<BalanceFamily> f = FamilyOfWord(in.balanceSaid.family);
        f && !in.balanceSaid.empty()) {
      id.family = *f;
      id.model = in.balanceModel;
      id.serial = in.balanceSaid.serial;
      id.capacity = in.balanceSaid.capacity;
    }
  }
  shared_.liveDecimals.store(in.decimals);
  commands_->restored(saved);
  runSimulated_ = run.header.simulated;
  // Later events (save, print, clear) belong to that run.
  recorder_->attach(run.id, std::move(lock));
  RestoreEvaluation(run);
}

void TMainForm::BeginRecording(const RunSetup& setup) {
  runSimulated_ = services_.simulatedBalance;
  SetEvaluationConditions(setup.params, archive::kConditionsAtStart, true);
  if (!recorder_) return;
  archive::RunStart s;
  s.started = services_.clock->now();
  s.simulated = services_.simulatedBalance;
  s.params = setup.params;
  for (int w = 1; w <= setup.params.WeightCount; ++w)
    s.weightNumbers.push_back(loadNames_->weightNumber(w).toStdString());
  s.plan = setup.plan;
  recorder_->begin(s);
  recordingRun_ = true;
}

void TMainForm::RecordSpans() {
  if (!recordingRun_) return;
  const RunState& r = machine_->state();
  recorder_->spans({r.reportPlaceMax, r.reportPlaceMin, r.reportRemoveMax, r.reportRemoveMin},
                   services_.clock->now());
}

void TMainForm::NoteRunEnd() {
  if (!recordingRun_ || machine_->outcome() == RunOutcome::Running) return;
  recordingRun_ = false;
  recorder_->end(OutcomeOf(machine_->outcome()), services_.clock->now());
  RecordEvaluation();
}

}  // namespace librato::app
