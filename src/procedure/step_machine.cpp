/*
 * Runs the weighing procedure on the user-interface thread. btnStartClick checks the count and
 * cycle settings and clears earlier results, and StartThread starts the acquisition thread and the
 * step timer. Each Timer2Timer tick asks for a reading, ends the run on an idle timeout or a lost
 * link, and on a ready reading copies the accepted snapshot under the lock and dispatches the plan
 * step at stepPos. A step routine compares the reading in fine counts with the last recorded step
 * weight and, when it passes, records the weight, prompts, writes results and advances; each
 * change the thread judges by is published to the shared atomics at once. StopRun halts the timer
 * and the thread.
 */
#include "procedure/step_machine.h"

#include <cmath>
#include <cstdlib>

#include "link/mass_text.h"
#include "link/port_failure.h"
#include "link/trace.h"
#include "results/results_table.h"
#include "session/plan.h"

namespace librato {

namespace {

const char* const kSkoCaption = "Вычисление СКО";

}  // namespace

StepMachine::StepMachine(const Deps& deps)
    : view_(deps.view),
      dialogs_(deps.dialogs),
      prompts_(deps.prompts),
      clock_(deps.clock),
      shared_(deps.shared),
      acquisition_(deps.acquisition),
      table_(deps.table),
      results_(deps.results),
      trace_(deps.trace) {}

// ---------------------------------------------------------------- start

void StepMachine::btnStartClick() {
  // Every refusal below sets the flag again before it returns.
  startRefused_ = false;
  view_.showStartWarning(true);
  prompts_.PlayStartWarning();
  clock_.sleepMs(kStartPauseMs);
  view_.showStartWarning(false);

  // With the SKO box ticked: a count of 1 is refused outright, fewer than 10 needs a yes, and more
  // than one cycle per weight is set to 1 only with consent.
  if (view_.skoTicked()) {
    int n = 0;
    try {
      // Text that is no integer raises ConversionError; its message is shown and the start
      // refused.
      n = StrToInt(view_.weightCountText());
    } catch (const ConversionError& e) {
      dialogs_.error(e.what());
      startRefused_ = true;
      return;
    }
    if (n == 1) {
      dialogs_.message(
          "СКО вычислить невозможно. Рекомендуется указать количество проверяемых гирь 10.",
          kSkoCaption, kMsgOk);
      startRefused_ = true;
      return;
    }
    if (n < 10 && dialogs_.message("Рекомендуется указать количество проверяемых гирь 10. "
                                   "Продолжить?",
                                   kSkoCaption, kMsgYesNoQuestion) != Answer::Yes) {
      startRefused_ = true;
      return;
    }
    if (view_.cyclesToWeight() > 1) {
      if (dialogs_.message("Количество циклов на гирю будет установлено равным 1. Продолжить?",
                           kSkoCaption, kMsgYesNoQuestion) != Answer::Yes) {
        startRefused_ = true;
        return;
      }
      view_.setCyclesToWeight(1);
    }
  }

  if (table_.hasReading()) {
    prompts_.PlayNotify();
    const Answer a = dialogs_.message(
        " Нажмите \"Да\", чтобы сохранить результаты и очистить окно. \n"
        " Нажмите \"Нет\", чтобы очистить окно без сохранения результатов.",
        "Сохранить результаты перед очисткой окна?", kMsgYesNoCancelQuestion);
    // Cancel, or any other answer, refuses the start and leaves the table as it is.
    if (a != Answer::Yes && a != Answer::No) {
      startRefused_ = true;
      return;
    }
    // Yes saves the protocol first; a failed save refuses the start before anything is cleared.
    if (a == Answer::Yes && !view_.BuildProtocol(true)) {
      startRefused_ = true;
      return;
    }
    clearResults(true);
  } else {
    // Without readings the weight numbers question is not asked.
    clearResults(false);
  }

  // The WaitForReading allowance for invalid frames starts over with each run.
  run_.startRetries = 0;
  StartThread();
}

void StepMachine::clearResults(bool askNumbers) {
  // Rows from 1 on are blanked, writing only the cells that hold text.
  for (int row = 1; row < table_.rowCount(); ++row)
    for (int col = 0; col < ResultsTable::kColumns; ++col)
      if (!table_.cell(col, row).empty()) table_.setCell(col, row, "");
  if (askNumbers && !view_.weightNumber(1).empty() &&
      dialogs_.message("Очистить номера гирь?", "Удаление данных", kMsgYesNoQuestion) ==
          Answer::Yes)
    view_.clearWeightNumbers();
  table_.clear();
  resetReadingCount();
  // StopRun also asks the acquisition thread to stop, so clearing ends any run still going.
  StopRun();
}

void StepMachine::resetReadingCount() { run_.readingCount = 0; }

void StepMachine::resetCounters() {
  // The counters start below zero so that the first two steps bring them to the first count:
  // ReadInitWeight takes stepsDone to -1, WaitForTare takes it to 0 and aCount to 0, so the first
  // A placement is A1.
  run_.stepsDone = -2;
  run_.aCount = -1;
  run_.bCount = 0;
  publishRunState();
}

void StepMachine::restore(const SessionParameters& params, const RunState& state) {
  // A running procedure is not replaced; a restored one is marked Interrupted.
  if (outcome_ == RunOutcome::Running) return;
  params_ = params;
  run_ = state;
  outcome_ = RunOutcome::Interrupted;
}

void StepMachine::StartThread() {
  // The validation resets the counters once it has read the parameters it
  // needs; a start it refuses before that keeps those of the last run.
  std::optional<RunSetup> setup = view_.CheckParameters([this] { resetCounters(); });
  if (!setup) {
    startRefused_ = true;
    return;
  }
  params_ = std::move(setup->params);
  run_.plan = std::move(setup->plan);
  run_.stepPos = 0;
  publishRunState();  // before the thread starts reading it

  // Both flags are cleared before the thread exists: a clear of linkLost
  // after the start could wipe out a lost link the thread has already
  // reported.
  shared_.stopRequested.store(false);
  shared_.linkLost.store(false);
  // The thread starts only after both flags are cleared and the run state published.
  acquisition_.start(AcquisitionConfig{params_.PortNumber, params_.ReadoutTime});
  setStepTimer(true);
  view_.EnableControls(false);
  view_.setProtocolSaved(false);
  view_.setHintSmall("Подготовка к измерениям...");
  // Maxima start at 0 and minima at kSpanUnset, so the first measured duration replaces each.
  run_.placeTimeMax = run_.removeTimeMax = run_.reportPlaceMax = run_.reportRemoveMax = 0;
  run_.placeTimeMin = run_.removeTimeMin = run_.reportPlaceMin = run_.reportRemoveMin =
      RunState::kSpanUnset;
  outcome_ = RunOutcome::Running;
  startRefused_ = false;
}

// ---------------------------------------------------------------- tick

void StepMachine::setStepTimer(bool on) {
  // A tick that arrives after the timer was switched off finds timerOn_ false and returns at once.
  timerOn_ = on;
  view_.setStepTimer(on);
}

void StepMachine::Timer2Timer() {
  // A modal message raised inside a tick must not let the next tick run
  // inside this one.
  if (inTick_ || !timerOn_) return;
  inTick_ = true;
  // The guard clears inTick_ on every return and on an exception.
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{inTick_};

  {
    std::lock_guard lock(shared_.SnapshotLock);
    shared_.readingRequested.store(true);
  }
  const DateTime now = clock_.now();
  // The timeout applies only after the first A placement, and only when both the last step and the
  // last reading are older than kIdleTimeout.
  if (run_.aCount >= 1 && now > run_.lastStepTime + kIdleTimeout &&
      now > shared_.lastReadingTime.load() + kIdleTimeout) {
    setStepTimer(false);
    prompts_.PlayNotify();
    dialogs_.message(
        "Время ожидания действий пользователя превысило 2 минуты. Начните, пожалуйста, "
        "сначала.\n Вы можете записать полученные результаты в файл, используя кнопку "
        "\"Сохранить\".",
        "Время ожидания превысило 2 минуты", kMsgOkWarning);
    StopRun();
    // StopRun has set Stopped; the outcome is then overwritten with the reason.
    outcome_ = RunOutcome::TimedOut;
    return;
  }
  if (shared_.readingReady.load()) {
    {
      // Copying the snapshot, clearing the ready flag and asking for the next reading under one
      // lock means the next dispatch always sees a reading taken after this one.
      std::lock_guard lock(shared_.SnapshotLock);
      shared_.readingRequested.store(true);
      shared_.readingReady.store(false);
      reading_ = shared_.accepted;
      readingTime_ = shared_.lastReadingTime.load();
      ++readingsTaken_;
    }
    // A ready reading takes this tick; a lost link is only looked at on a tick without one.
    DispatchStep();
    return;
  }
  if (shared_.linkLost.load()) {
    setStepTimer(false);
    // A port that never opened says why, after the message itself.
    std::string text = "Проверьте выбранный порт и подключение весов";
    {
      std::lock_guard lock(shared_.SnapshotLock);
      // linkFailure is written by the thread, so it is read under the same lock.
      const std::string why = PortFailureText(params_.PortNumber, shared_.linkFailure);
      if (!why.empty()) text += "\n " + why;
    }
    prompts_.PlayNotify();
    dialogs_.message(text, "Нет связи с весами", kMsgOkWarning);
    StopRun();
    outcome_ = RunOutcome::LinkLost;
  }
}

void StepMachine::DispatchStep() {
  try {
    switch (run_.at(run_.stepPos)) {
      case ProcedureStep::WaitForReading:
        WaitForReading();
        break;
      case ProcedureStep::ReadInitWeight:
        ReadInitWeight();
        break;
      case ProcedureStep::WaitForTare:
        WaitForTare();
        break;
      case ProcedureStep::WaitForClear:
        WaitForClear();
        break;
      case ProcedureStep::WaitForA:
        WaitForA();
        break;
      case ProcedureStep::WaitForB:
        WaitForB();
        break;
      case ProcedureStep::Finish:
        break;  // the removal step before it has ended the run
    }
  } catch (const ConversionError& e) {
    // The reading cannot be counted: the step stays current.
    dialogs_.error(e.what());
  }
}

// The acquisition thread judges the readings by these fields while a step
// routine still runs: a passed step's prompts play to their end before the
// routine returns, and the thread keeps reading meanwhile. So each is
// published the moment it changes (recordStep, passStep, advance), as the
// step passes; an invalid frame right after a removal through one must not
// take the fast path during the placing prompt.
void StepMachine::publishRunState() {
  shared_.stepsDone.store(run_.stepsDone);
  shared_.inWaitForClear.store(run_.at(run_.stepPos) == ProcedureStep::WaitForClear);
  shared_.prevStepInvalid.store(run_.prevStepInvalid);
}

// ---------------------------------------------------------------- tests

std::int64_t StepMachine::fineCounts(double value) const {
  // The number routines write a non-finite value as 0, which would pass the
  // tare test: such a reading cannot be counted.
  if (!std::isfinite(value)) throw ConversionError("reading is not a number");
  // The conversion uses the balance's current decimals.
  return MassText(shared_.liveDecimals.load(), &trace_).FineCounts(value);
}

// For example, clearanceDigits 2 gives a threshold of 200 fine counts.
std::int64_t StepMachine::threshold() const { return 100 * std::int64_t(reading_.clearanceDigits); }

bool StepMachine::placed(std::int64_t v) const {
  if (reading_.acceptedInvalid) return false;
  if (run_.prevStepInvalid) return true;  // the reading has just become valid
  // With a previous weight of 1000 and a threshold of 200, 1201 counts as placed and 1200 does
  // not.
  return v - run_.prevStepWeight > threshold();
}

bool StepMachine::removed(std::int64_t v) const {
  // An invalid reading after a valid step counts as a removal; a valid one must fall by more than
  // the threshold.
  if (reading_.acceptedInvalid) return true;
  if (run_.prevStepInvalid) return false;
  return run_.prevStepWeight - v > threshold();
}

void StepMachine::recordStep(std::int64_t v) {
  run_.prevStepWeight = v;
  run_.prevStepInvalid = reading_.acceptedInvalid != 0;
  publishRunState();
}

void StepMachine::advance() {
  run_.stepPos += 1;
  publishRunState();
}

void StepMachine::passStep() {
  run_.stepsDone += 1;
  publishRunState();
}

void StepMachine::placePrompt() {
  // The step after the current one tells the prompt whether a reference or a test weight goes on.
  prompts_.PromptPlace(PlaceContext{run_.at(run_.stepPos + 1), run_.aCount, run_.bCount, &params_});
}

// ---------------------------------------------------------------- steps

void StepMachine::WaitForReading() {
  view_.setLiveDisplay(true);
  // The caption is brought up to date at once rather than on the next live tick.
  LiveDisplay::Tick(view_, shared_, trace_);
  // Invalid frames are waited out up to kStartRetries times; after that the step passes anyway,
  // and the recorded invalid state lets the next placement pass on the first valid reading.
  if (!reading_.acceptedInvalid || run_.startRetries >= kStartRetries) {
    recordStep(fineCounts(reading_.acceptedValue));
    placePrompt();
    advance();
  } else {
    run_.startRetries += 1;
  }
}

void StepMachine::ReadInitWeight() {
  trace_.add("ReadInitWeight1");
  const std::int64_t v = fineCounts(reading_.acceptedValue);
  trace_.add(" prevStepWeight", run_.prevStepWeight, " W", v, " (100*modelDiscretel)", threshold());
  if (!placed(v)) return;
  recordStep(v);
  // The tare prompt plays only when the first weight is not already zero.
  if (v != 0) prompts_.PromptTare();
  clock_.sleepMs(kInitPauseMs);
  passStep();
  advance();
}

void StepMachine::WaitForTare() {
  trace_.add("WaitForTare2");
  if (reading_.acceptedInvalid) return;
  // The absolute value is tested, so a small reading of either sign that rounds to zero fine
  // counts passes as tared.
  if (fineCounts(std::fabs(reading_.acceptedValue)) != 0) return;
  recordStep(fineCounts(reading_.acceptedValue));
  prompts_.PromptRemove();
  passStep();
  // aCount goes from -1 to 0 here.
  run_.aCount += 1;
  advance();
}

void StepMachine::WaitForClear() {
  trace_.add("WaitForClear3");
  const std::int64_t v = fineCounts(reading_.acceptedValue);
  if (!removed(v)) return;
  const DateTime now = clock_.now();
  // The removal time also feeds the idle test in Timer2Timer.
  shared_.lastReadingTime.store(now);
  // Durations are measured only after at least one placement was counted; the report extremes
  // follow the running ones.
  if (run_.readingCount > 0) {
    const DateTime d = now - run_.lastStepTime;
    if (d < run_.removeTimeMin) run_.removeTimeMin = d;
    if (d > run_.removeTimeMax) run_.removeTimeMax = d;
    if (run_.reportRemoveMin > run_.removeTimeMin) run_.reportRemoveMin = run_.removeTimeMin;
    if (run_.reportRemoveMax < run_.removeTimeMax) run_.reportRemoveMax = run_.removeTimeMax;
    if (run_.reportPlaceMin > run_.placeTimeMin) run_.reportPlaceMin = run_.placeTimeMin;
    if (run_.reportPlaceMax < run_.placeTimeMax) run_.reportPlaceMax = run_.placeTimeMax;
  }
  // On the last removal the run ends and advances onto Finish, which later dispatches ignore.
  if (run_.at(run_.stepPos + 1) == ProcedureStep::Finish) {
    StopRun();
    prompts_.PromptEnd();
    advance();
    outcome_ = RunOutcome::Finished;
    return;
  }
  recordStep(v);
  // The next placement duration is measured from this removal.
  run_.lastStepTime = now;
  passStep();
  placePrompt();
  advance();
}

// A placing step has passed: its time, the removal prompt, the next row.
void StepMachine::notePlacement() {
  // The placement duration runs from the last removal to the time the reading was taken, not to
  // the time it was handled.
  const DateTime d = readingTime_ - run_.lastStepTime;
  if (d < run_.placeTimeMin) run_.placeTimeMin = d;
  if (d > run_.placeTimeMax) run_.placeTimeMax = d;
  prompts_.PromptRemove();
  // Set after the removal prompt, so the removal duration excludes it.
  run_.lastStepTime = clock_.now();
  run_.readingCount += 1;
}

void StepMachine::WaitForA() {
  trace_.add("WaitForA4");
  const std::int64_t v = fineCounts(reading_.acceptedValue);
  if (!placed(v)) return;
  notePlacement();
  run_.aCount += 1;
  run_.lastAWeight = reading_.acceptedValue;
  run_.rowLabel = "A";
  run_.rowNumber = run_.aCount;
  results_.PrintToStrGridCur(run_, params_, reading_.acceptedValue);
  const int rows = table_.rowCount();
  trace_.add("lAp = ", run_.lAp, "; rcnt = ", rows);
  // The row is written: a computation that fails must not leave the step
  // current, or the next hand-over would write the same reading again.
  try {
    // CalcMultiple needs at least two rows written after row lAp: with lAp 3 it runs from 6 rows
    // on.
    if (run_.lAp != 0 && run_.lAp < rows - 2) results_.CalcMultiple(run_, params_);
    const int cycles = params_.CyclesToWeight;
    trace_.add("B = ", run_.bCount);
    // A cycle count of zero is logged as 0 instead of dividing by it.
    trace_.add("B%ctv = ", cycles != 0 ? run_.bCount % cycles : 0);
    const int perWeight = BPlacementsPerWeight(PlanInputsOf(params_));
    // stepPos + 2 is the step after the following removal: the calculation runs when that is
    // Finish, or when bCount is a multiple of the B placements per weight.
    if (run_.at(run_.stepPos + 2) == ProcedureStep::Finish ||
        (perWeight != 0 && run_.bCount % perWeight == 0))
      results_.Calc(run_, params_);
  } catch (const ConversionError& e) {
    dialogs_.error(e.what());
  }
  // lAp marks the row just written, as the last row of the table.
  run_.lAp = table_.rowCount() - 1;
  trace_.add("set lAp = ", run_.lAp);
  recordStep(v);
  passStep();
  advance();
}

void StepMachine::WaitForB() {
  trace_.add("WaitForB5");
  const std::int64_t v = fineCounts(reading_.acceptedValue);
  if (!placed(v)) return;
  notePlacement();
  run_.bCount += 1;
  run_.rowLabel = "B";
  run_.rowNumber = run_.bCount;
  // Unlike WaitForA, the step count is published before the row is written and the weight only
  // after advancing.
  passStep();
  results_.PrintToStrGridCur(run_, params_, reading_.acceptedValue);
  advance();
  recordStep(v);
}

// ---------------------------------------------------------------- stop

void StepMachine::StopRun() {
  view_.setLiveDisplay(false);
  setStepTimer(false);
  {
    std::lock_guard lock(shared_.SnapshotLock);
    // Setting the stop flag and dropping any request or ready reading under one lock leaves no
    // pending reading for a later tick.
    shared_.stopRequested.store(true);
    shared_.readingRequested.store(false);
    shared_.readingReady.store(false);
  }
  acquisition_.requestStop();
  view_.EnableControls(true);
  view_.setHint("");
  view_.setHintSmall("");
  // Only a running outcome becomes Stopped; a timeout or lost link set by the caller afterwards
  // replaces it.
  if (outcome_ == RunOutcome::Running) outcome_ = RunOutcome::Stopped;
}

void StepMachine::btnStopClick() {
  view_.EnableControls(true);
  StopRun();
}

}  // namespace librato
