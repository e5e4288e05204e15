#include "app/run_view.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/data_files.h"
#include "app/load_names_form.h"
#include "app/run_recording.h"
#include "archive/archive_inputs.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/run_recorder.h"
#include "results/results_calc.h"

namespace librato::app {

// ---------------------------------------------------------------- View

void TMainForm::View::setHint(const std::string& text) {
  w_.labHint->setText(QString::fromStdString(text));
  w_.labHint->repaint();
}

void TMainForm::View::setHintSmall(const std::string& text) {
  w_.labHintSmall->setText(QString::fromStdString(text));
  w_.labHintSmall->repaint();
}

void TMainForm::View::setLiveCaption(const std::string& text) {
  w_.lCur->setText(QString::fromStdString(text));
  w_.lCur->repaint();
  w_.pCur->repaint();
}

std::string TMainForm::View::weightNumber(int row) const {
  return w_.loadNames().weightNumber(row).toStdString();
}

bool TMainForm::View::numbersEntered() const { return w_.cbAddNames->isChecked(); }

bool TMainForm::View::voiceNumbers() const { return w_.loadNames().voiceNumbers(); }

std::string TMainForm::View::liveCaption() const { return w_.lCur->text().toStdString(); }

bool TMainForm::View::stabVisible() const {
  return w_.labStab->isVisibleTo(w_.labStab->parentWidget());
}

void TMainForm::View::setStabVisible(bool visible) {
  w_.labStab->setVisible(visible);
  w_.labStab->repaint();
}

void TMainForm::View::showStartWarning(bool shown) {
  if (shown) {
    w_.plMain->hide();
    w_.Image1->hide();
    w_.plWarning->show();
    w_.plPicture->show();
    w_.plPicture->repaint();
  } else {
    w_.plWarning->hide();
    w_.plPicture->hide();
    w_.plMain->show();
    w_.plMain->repaint();
  }
}

void TMainForm::View::setLiveDisplay(bool on) {
  if (on) {
    w_.tCur->start();
  } else {
    w_.tCur->stop();
  }
  w_.lCur->setVisible(on);
  w_.labStab->setVisible(on);
  w_.pCur->repaint();
}

void TMainForm::View::setStepTimer(bool on) {
  if (on) {
    w_.timerWeight->start();
  } else {
    w_.timerWeight->stop();
  }
}

void TMainForm::View::EnableControls(bool idle) { w_.EnableControls(idle); }

std::optional<RunSetup> TMainForm::View::CheckParameters(
    const std::function<void()>& resetCounters) {
  std::optional<RunSetup> setup = w_.CheckParameters(resetCounters);
  if (!setup) return setup;
  // The run begins: its inputs kept for the next start whatever happens,
  // its record first, before any of its readings.
  w_.WriteSettings(WeightCountAs::Typed);
  w_.BeginRecording(*setup);
  return setup;
}

bool TMainForm::View::skoTicked() const { return w_.cbSKO->isChecked(); }

std::string TMainForm::View::weightCountText() const { return w_.eTotLoad->text().toStdString(); }

int TMainForm::View::cyclesToWeight() const { return w_.seCyclesToWeight->value(); }

void TMainForm::View::setCyclesToWeight(int cycles) { w_.seCyclesToWeight->setValue(cycles); }

void TMainForm::View::clearWeightNumbers() { w_.loadNames().clearNumbers(); }

bool TMainForm::View::BuildProtocol(bool show) {
  // Only the save offered by Start asks for a protocol here.
  if (!show) return false;
  return w_.commands_->SaveAndOpenProtocol();
}

void TMainForm::View::setProtocolSaved(bool saved) {
  if (!saved) w_.commands_->runStarted();
}

// ---------------------------------------------------------------- Host

void TMainForm::Host::StopRun() { w_.machine_->StopRun(); }

void TMainForm::Host::PlayNotify() { w_.prompts_->PlayNotify(); }

ResultsTable& TMainForm::Host::resultsTable() { return w_.results_; }

void TMainForm::Host::clearHints() {
  w_.labHintSmall->clear();
  w_.lblSKO->clear();
}

void TMainForm::Host::resetReadingCount() { w_.machine_->resetReadingCount(); }

bool TMainForm::Host::hasWeightNumbers() { return !w_.loadNames().weightNumber(1).isEmpty(); }

void TMainForm::Host::clearWeightNumbers() {
  // Whole rows, indices included; unticking goes through the tick's own
  // handler so that bLNShow goes with it.
  w_.loadNames().clearRows();
  w_.cbAddNames->setChecked(false);
  w_.cbAddNamesClick();
}

ProtocolInputs TMainForm::Host::protocolInputs() {
  ProtocolInputs in;
  in.params = w_.machine_->params();
  w_.ReadTextParameters(in.params);
  in.results = &w_.results_;
  const RunState& run = w_.machine_->state();
  in.bCount = run.bCount;
  {
    std::lock_guard lock(w_.shared_.SnapshotLock);
    const AcceptedReading& a = w_.shared_.accepted;
    in.balanceModel.assign(a.balanceModel.data(),
                           strnlen(a.balanceModel.data(), a.balanceModel.size()));
    in.balanceSerial = a.balanceSerial;
    // A text family's balance is named by what it said, its type whole.
    const archive::BalanceSaid said = BalanceSaidOf(a);
    if (!said.empty()) {
      in.balanceModel = a.balanceIdentity.model;
      in.balanceFamily = said.family;
      in.balanceSerialText = said.serial;
      in.balanceCapacity = said.capacity;
    }
  }
  // A value that does not read ends the command with the error box.
  in.balanceSko = RunBalanceSko(w_.results_, CalcOptionsOf(in.params), run.bCount);
  in.decimals = w_.liveDecimals();
  in.reportPlaceMax = run.reportPlaceMax;
  in.reportPlaceMin = run.reportPlaceMin;
  in.reportRemoveMax = run.reportRemoveMax;
  in.reportRemoveMin = run.reportRemoveMin;
  in.today = w_.services_.clock->now();
  in.templatePath = ProtocolTemplateFile();
  // The evaluation with the protocol's own texts, so that the document
  // never says two things; kept before the archive line names the run's
  // last entry, so that the line covers it.
  in.evaluation = w_.ProtocolEvaluation(in.params);
  if (in.evaluation) w_.RecordEvaluation(&in.params);
  in.closingLines = w_.ClosingLines();
  return in;
}

void TMainForm::Host::protocolSaved(const std::string& path, const ProtocolInputs& in,
                                    const std::string& templateSha256) {
  if (!w_.recorder_ || !w_.recorder_->recording()) return;
  archive::SavedProtocolInputs used;
  used.params = in.params;
  used.balanceModel = in.balanceModel;
  used.balanceSerial = in.balanceSerial;
  used.balanceSaid = {in.balanceFamily, in.balanceSerialText, in.balanceCapacity};
  used.decimals = in.decimals;
  used.templatePath = in.templatePath;
  used.templateSha256 = templateSha256;
  archive::Inputs builtFrom = archive::InputsOf(used);
  // The evaluation it printed (kept when it was built) named in it, so that
  // the archive's protocol prints the same one.
  std::optional<std::int64_t> evaluated;
  if (in.evaluation) evaluated = w_.RecordEvaluation(&in.params);
  builtFrom.emplace_back(archive::kProtocolEvaluationName,
                         evaluated ? std::to_string(*evaluated) : std::string());
  // The protocol's date is this moment's: the archive's protocol takes it
  // from the entry.
  w_.recorder_->protocolSaved(path, in.today, std::move(builtFrom));
  // A saved protocol's texts are the run's conditions from now on, as the
  // archive reads them.
  const TimeOfDay d = TimeOfDayOf(in.today);
  char hm[16];
  std::snprintf(hm, sizeof hm, "%d:%02d", d.hours, d.minutes);
  w_.SetEvaluationConditions(
      in.params, "условия протокола, сохранённого " + ShortDateText(in.today) + " " + hm, false);
}

void TMainForm::Host::protocolPrinted() {
  if (!w_.recorder_ || !w_.recorder_->recording()) return;
  w_.RecordEvaluation();
  w_.recorder_->printed(w_.services_.clock->now());
}

void TMainForm::Host::tableCleared() {
  if (w_.recorder_ && w_.recorder_->recording())
    w_.recorder_->tableCleared(w_.services_.clock->now());
}

}  // namespace librato::app
