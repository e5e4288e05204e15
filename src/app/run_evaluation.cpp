// The evaluation of the run in the main window: its window, opened from the
// link "Оценка", and the evaluation the protocol carries when it is on.
//
// The run is evaluated with the conditions it recorded at its start, or
// with those of the evaluation kept or the protocol saved last (the archive
// reads a stored run the same way, archive::StoredRunOfEvaluation); a field
// of the main window edited after the end is used only once a protocol is
// made with it.
#include <cstdio>
#include <mutex>

#include "app/data_files.h"
#include "app/main_form.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"

namespace librato::app {

namespace {

std::string When(DateTime t) {
  const TimeOfDay d = TimeOfDayOf(t);
  char hm[16];
  std::snprintf(hm, sizeof hm, "%d:%02d", d.hours, d.minutes);
  return ShortDateText(t) + " " + hm;
}

bool SameAmbient(const SessionParameters& a, const SessionParameters& b) {
  return a.Temperature == b.Temperature && a.Humidity == b.Humidity && a.Pressure == b.Pressure &&
         a.PressureUnitText == b.PressureUnitText;
}

void CopyAmbient(const SessionParameters& from, SessionParameters& to) {
  to.Temperature = from.Temperature;
  to.Humidity = from.Humidity;
  to.Pressure = from.Pressure;
  to.PressureUnitText = from.PressureUnitText;
  to.PressureUnitIndex = from.PressureUnitIndex;
}

}  // namespace

void TMainForm::SetEvaluationConditions(const SessionParameters& texts, std::string from,
                                        bool atStart) {
  if (atStart) {
    evaluationConditions_.reset();
    // Those the run recorded are its parameters' own (the machine's).
    if (SameAmbient(texts, machine_->params()) && from == archive::kConditionsAtStart) return;
  } else if (SameAmbient(texts, RunForEvaluation().params)) {
    return;
  }
  EvaluationConditions c;
  CopyAmbient(texts, c.texts);
  c.from = std::move(from);
  evaluationConditions_ = std::move(c);
}

evaluation::RunOfEvaluation TMainForm::RunForEvaluation() const {
  evaluation::RunOfEvaluation run;
  // The texts captured at Start, unless a protocol or a kept evaluation
  // corrected them since.
  run.params = machine_->params();
  run.conditionsFrom = archive::kConditionsAtStart;
  if (evaluationConditions_) {
    CopyAmbient(evaluationConditions_->texts, run.params);
    run.conditionsFrom = evaluationConditions_->from;
  }
  run.table = &results_;
  run.decimals = liveDecimals();
  return run;
}

std::optional<evaluation::EvaluationResult> TMainForm::ProtocolEvaluation(
    const SessionParameters& protocolTexts) const {
  if (!evaluation_.on) return std::nullopt;
  // Read afresh for every protocol: the laboratory may have edited the table.
  const auto mpe = evaluation::LoadMpeTable(DataStartDir().toStdString());
  evaluation::RunOfEvaluation run = RunForEvaluation();
  CopyAmbient(protocolTexts, run.params);
  evaluation::EvaluationResult r =
      evaluation::Evaluate(run, evaluation_.inputs, mpe.value ? &*mpe.value : nullptr);
  r.mpeError = mpe.value ? std::string() : mpe.error;
  return r;
}

void TMainForm::lEvaluationClick() {
  if (!evaluationForm_) {
    TEvaluationForm::Services s;
    s.dialogs = services_.dialogs;
    s.run = [this] { return RunForEvaluation(); };
    s.startDir = DataStartDir().toStdString();
    if (!services_.archivePath.empty())
      s.archivedSko = [this] {
        if (!archive_) return ArchivedSko{std::nullopt, std::nullopt, "архив не открыт"};
        std::int64_t serial = 0;
        {
          std::lock_guard lock(shared_.SnapshotLock);
          serial = shared_.accepted.balanceSerial;
        }
        if (serial == 0) return ArchivedSko{std::nullopt, std::nullopt, "весы ещё не опознаны"};
        return LatestBalanceSko(*archive_, serial);
      };
    s.store = [this] { return KeepEvaluation(); };
    s.differs = [this] { return EvaluationDiffers(); };
    evaluationForm_ = std::make_unique<TEvaluationForm>(s, evaluation_);
  }
  evaluationForm_->ShowEvaluation();
}

bool TMainForm::EvaluationRecordable() const {
  // Only an ended run whose table is still in the window: a run going on is
  // not yet what it will be, and a cleared table no longer the run's.
  return evaluation_.on && recorder_ && !archiveClosed_ && recorder_->recording() &&
         !recordingRun_ && results_.hasReading();
}

archive::EvaluationRecord TMainForm::EvaluationRecordNow(
    const SessionParameters* protocolTexts) const {
  evaluation::RunOfEvaluation run = RunForEvaluation();
  if (protocolTexts) CopyAmbient(*protocolTexts, run.params);
  return archive::MakeEvaluationRecord(run, evaluation_.inputs,
                                       archive::ReadMpeSource(DataStartDir().toStdString()));
}

bool TMainForm::EvaluationDiffers() const {
  if (!EvaluationRecordable()) return false;
  return !(recordedEvaluation_ && recordedEvaluation_->uuid == recorder_->uuid() &&
           recordedEvaluation_->pairs == EvaluationRecordNow(nullptr).pairs);
}

std::optional<std::int64_t> TMainForm::RecordEvaluation(const SessionParameters* protocolTexts,
                                                        bool* written) {
  if (written) *written = false;
  if (!EvaluationRecordable()) return std::nullopt;
  const archive::EvaluationRecord record = EvaluationRecordNow(protocolTexts);
  if (recordedEvaluation_ && recordedEvaluation_->uuid == recorder_->uuid() &&
      recordedEvaluation_->pairs == record.pairs)
    return recordedEvaluation_->seq;
  // A failing archive keeps it waiting with the run's other entries, and
  // the operator hears of it from the recorder.
  const DateTime now = services_.clock->now();
  recorder_->annex(archive::EntryKind::Evaluation, record.pairs, now);
  if (!recorder_->recording()) return std::nullopt;
  recordedEvaluation_ = RecordedEvaluation{recorder_->uuid(), record.pairs, recorder_->sealedSeq()};
  if (written) *written = true;
  // The run's conditions are now those this evaluation kept (a protocol's
  // texts when it was made with one).
  if (protocolTexts)
    SetEvaluationConditions(*protocolTexts,
                            "условия оценки, записанной " + When(now) + " (запись № " +
                                std::to_string(recordedEvaluation_->seq) + ")",
                            false);
  return recordedEvaluation_->seq;
}

std::string TMainForm::KeepEvaluation() {
  if (!evaluation_.on) return "Не записано: оценка выключена.";
  if (!recorder_ || archiveClosed_ || !recorder_->recording())
    return "Не записано: архив поверок не ведётся.";
  if (recordingRun_) return "Не записано: поверка идёт, её оценка записывается по окончании.";
  if (!results_.hasReading()) return "Не записано: в окне нет поверки.";
  bool written = false;
  const std::optional<std::int64_t> seq = RecordEvaluation(nullptr, &written);
  if (!seq) return "Не записано: архив поверок не принял запись.";
  return std::string(written ? "Оценка записана в архив поверок"
                             : "Эта оценка уже записана в архив поверок") +
         " (запись № " + std::to_string(*seq) + " поверки).";
}

void TMainForm::RestoreEvaluation(const archive::StoredRun& run) {
  // The conditions as the archive reads them for this run.
  const archive::StoredTable t = archive::TableOf(run);
  const evaluation::RunOfEvaluation stored = archive::StoredRunOfEvaluation(run, t);
  SetEvaluationConditions(stored.params, stored.conditionsFrom, true);
  if (const archive::Entry* e = archive::LatestEvaluation(run)) {
    evaluation_.inputs = archive::ReadStoredEvaluation(*e).inputs;
    evaluation_.on = true;
    recordedEvaluation_ = RecordedEvaluation{run.summary.uuid, e->inputs, e->seq};
  }
  // The run ended when the program did: evaluated as at any end.
  RecordEvaluation();
}

}  // namespace librato::app
