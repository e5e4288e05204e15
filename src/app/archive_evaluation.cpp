// The evaluation of a stored run in the archive window: the window
// "Оценка результатов" over the run as the archive keeps it, with the run's
// own evaluation inputs (else the laboratory's), and "Записать в архив",
// which adds the evaluation to the run as an annex once the run has ended.
#include <QPushButton>

#include "app/archive_form.h"
#include "app/archive_texts.h"
#include "app/archived_sko.h"
#include "app/data_files.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"

namespace librato::app {

void TArchiveForm::btnEvaluationClick() {
  if (!run_) return;
  if (!evaluationForm_) {
    TEvaluationForm::Services s;
    s.dialogs = services_.dialogs;
    s.run = [this] {
      if (!run_) return evaluation::RunOfEvaluation{};
      return archive::StoredRunOfEvaluation(*run_, table_);
    };
    s.startDir = DataStartDir().toStdString();
    s.archivedSko = [this] {
      if (!store_ || !run_) return ArchivedSko{std::nullopt, std::nullopt, "архив не открыт"};
      return LatestBalanceSko(*store_, run_->balance.serial);
    };
    s.store = [this] { return StoreEvaluation(); };
    // The inputs shown against those of the run's latest evaluation.
    s.differs = [this] {
      if (!run_) return false;
      // Just stored here (a laboratory's list may not show it yet).
      if (keptHere_ && keptHere_->first == run_->summary.uuid &&
          keptHere_->second == evaluation_.inputs)
        return false;
      const archive::Entry* e = archive::LatestEvaluation(*run_);
      return !e || !(archive::ReadStoredEvaluation(*e).inputs == evaluation_.inputs);
    };
    s.storedRun = true;
    evaluationForm_ = std::make_unique<TEvaluationForm>(s, evaluation_);
  }
  ShowRunEvaluation();
  evaluationForm_->show();
  evaluationForm_->raise();
  evaluationForm_->activateWindow();
}

void TArchiveForm::ShowRunEvaluation() {
  if (!run_ || !evaluationForm_) return;
  if (const archive::Entry* e = archive::LatestEvaluation(*run_))
    evaluation_.inputs = archive::ReadStoredEvaluation(*e).inputs;
  else if (services_.laboratoryInputs)
    evaluation_.inputs = services_.laboratoryInputs();
  else
    evaluation_.inputs = {};
  evaluationForm_->setWindowTitle(QString::fromStdString("Оценка результатов — протокол № " +
                                                         run_->summary.protocolNumber + " от " +
                                                         ListDateText(run_->summary.started)));
  evaluationForm_->Reload();
}

std::string TArchiveForm::StoreEvaluation() {
  if (!run_) return {};
  if (run_->summary.outcome == archive::Outcome::Open)
    return "Не записано: поверка не закончена, её записывает программа, которая её ведёт.";
  archive::ArchiveStore* writer = services_.writer ? services_.writer() : nullptr;
  if (!writer) return "Не записано: архив поверок не открыт программой для записи.";
  const archive::EvaluationRecord record = archive::MakeEvaluationRecord(
      archive::StoredRunOfEvaluation(*run_, table_), evaluation_.inputs,
      archive::ReadMpeSource(DataStartDir().toStdString()));
  // The run as this computer's archive numbers it: the list may be the
  // laboratory's, whose numbers are the server's, and another workstation's
  // run is that workstation's to add to.
  archive::RunId own = 0;
  const archive::Status found = writer->findRun(run_->summary.uuid, own);
  if (found.code == archive::Status::Code::NotFound)
    return "Не записано: поверка записана на другом рабочем месте, оценку к ней записывают там.";
  if (!found.ok()) return "Не записано: архив поверок " + ArchiveProblemText(found) + ".";
  // The same as the run's latest: nothing to add twice.
  archive::StoredRun mine;
  if (writer->loadRun(own, mine).ok())
    if (const archive::Entry* e = archive::LatestEvaluation(mine); e && e->inputs == record.pairs) {
      keptHere_ = std::make_pair(run_->summary.uuid, evaluation_.inputs);
      return "Эта оценка уже записана в архив поверок (запись № " + std::to_string(e->seq) +
             " поверки).";
    }
  std::int64_t seq = 0;
  const archive::Status st = archive::AppendToEndedRun(
      *writer, own, {archive::EvaluationEntry(record, services_.clock->moment())}, &seq);
  if (!st.ok()) return "Не записано: архив поверок " + ArchiveProblemText(st) + ".";
  keptHere_ = std::make_pair(run_->summary.uuid, evaluation_.inputs);
  // The run as it now stands, and its mark in the list (in the laboratory's
  // list once the server holds it). The entry named is the one written, as
  // this computer's archive numbers it: the list's copy may not hold it yet.
  const archive::RunId id = run_->id;
  archive::StoredRun again;
  if (store_ && store_->loadRun(id, again).ok()) run_ = std::move(again);
  ApplyFilter();
  return "Оценка записана в архив поверок (запись № " + std::to_string(seq) + " поверки).";
}

}  // namespace librato::app
