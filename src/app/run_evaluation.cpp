// The evaluation of the run in the main window: its window, opened from the
// link "Оценка", and the evaluation the protocol carries when it is on.
#include <mutex>

#include "app/data_files.h"
#include "app/main_form.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"

namespace librato::app {

evaluation::RunOfEvaluation TMainForm::RunForEvaluation() const {
  evaluation::RunOfEvaluation run;
  run.params = machine_->params();
  // The texts as the controls hold them (the ambient fields among them).
  ReadTextParameters(run.params);
  run.table = &results_;
  run.decimals = liveDecimals();
  return run;
}

std::optional<evaluation::EvaluationResult> TMainForm::ProtocolEvaluation() const {
  if (!evaluation_.on) return std::nullopt;
  // Read afresh for every protocol: the laboratory may have edited the table.
  const auto mpe = evaluation::LoadMpeTable(DataStartDir().toStdString());
  return evaluation::Evaluate(RunForEvaluation(), evaluation_.inputs,
                              mpe.value ? &*mpe.value : nullptr);
}

void TMainForm::lEvaluationClick() {
  if (!evaluationForm_) {
    TEvaluationForm::Services s;
    s.dialogs = services_.dialogs;
    s.windowDialogs = services_.windowDialogs;
    s.showHelp = [this](const QString& section) { ShowHelpAt(section); };
    s.run = [this] { return RunForEvaluation(); };
    s.startDir = DataStartDir().toStdString();
    if (!services_.archivePath.empty())
      s.archivedSko = [this] {
        if (!archive_) return ArchivedSko{std::nullopt, "архив не открыт"};
        std::int64_t serial = 0;
        {
          std::lock_guard lock(shared_.SnapshotLock);
          serial = shared_.accepted.balanceSerial;
        }
        if (serial == 0) return ArchivedSko{std::nullopt, "весы ещё не опознаны"};
        return LatestBalanceSko(*archive_, serial);
      };
    s.evaluated = [this] { RecordEvaluation(); };
    // Over the main window, whose run it evaluates.
    evaluationForm_ = std::make_unique<TEvaluationForm>(s, evaluation_, this);
  }
  evaluationForm_->ShowEvaluation();
}

std::optional<std::int64_t> TMainForm::RecordEvaluation() {
  // Only an ended run whose table is still in the window: a run going on is
  // not yet what it will be, and a cleared table no longer the run's.
  if (!evaluation_.on || !recorder_ || archiveClosed_ || !recorder_->recording() || recordingRun_ ||
      !results_.hasReading())
    return std::nullopt;
  const archive::EvaluationRecord record = archive::MakeEvaluationRecord(
      RunForEvaluation(), evaluation_.inputs, archive::ReadMpeSource(StartDir().toStdString()));
  if (recordedEvaluation_ && recordedEvaluation_->uuid == recorder_->uuid() &&
      recordedEvaluation_->pairs == record.pairs)
    return recordedEvaluation_->seq;
  // A failing archive keeps it waiting with the run's other entries, and
  // the operator hears of it from the recorder.
  recorder_->annex(archive::EntryKind::Evaluation, record.pairs, services_.clock->now());
  if (!recorder_->recording()) return std::nullopt;
  recordedEvaluation_ = RecordedEvaluation{recorder_->uuid(), record.pairs, recorder_->sealedSeq()};
  return recordedEvaluation_->seq;
}

void TMainForm::RestoreEvaluation(const archive::StoredRun& run) {
  if (const archive::Entry* e = archive::LatestEvaluation(run)) {
    evaluation_.inputs = archive::ReadStoredEvaluation(*e).inputs;
    evaluation_.on = true;
    recordedEvaluation_ = RecordedEvaluation{run.summary.uuid, e->inputs, e->seq};
  }
  // The run ended when the program did: evaluated as at any end.
  RecordEvaluation();
}

}  // namespace librato::app
