// The evaluation of the run in the main window: its window, opened from the
// link "Оценка", and the evaluation the protocol carries when it is on.
#include <mutex>

#include "app/data_files.h"
#include "app/main_form.h"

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
    evaluationForm_ = std::make_unique<TEvaluationForm>(s, evaluation_);
  }
  evaluationForm_->ShowEvaluation();
}

}  // namespace librato::app
