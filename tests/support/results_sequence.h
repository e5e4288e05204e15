#pragma once
// A run of a plan through the real step machine, with the real results
// table, row writer and computations (TableResults), in fake time: an
// operator who puts on and takes off what the prompts ask, and a balance
// that shows, at each placement, the reading the test gives. For the tests
// of complete runs and the computation benchmark.
//
// The readings of the steps that write no row are the operator's: the empty
// pan reads 0, the reference put on for the tare 1000 display steps, zeroed
// 0, and every removal 1000 display steps below the lesser of zero and the
// load taken off. So every step passes on its first hand-over whatever the
// placements read (as long as a placement reads more than 900 display steps
// above the removal before it).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/acquisition.h"
#include "link/trace.h"
#include "procedure/run_fakes.h"
#include "procedure/step_machine.h"
#include "procedure/table_results.h"
#include "results/results_calc.h"
#include "results/results_table.h"
#include "session/session.h"
#include "support/fake_clock.h"

namespace librato::testing {

class ResultsSequence {
 public:
  ResultsSequence(Plan plan, const CalcOptions& opt, int decimals, int weightCount)
      : plan_(std::move(plan)), offLoad_(std::pow(10.0, 3 - decimals)) {
    params_.GroupCycle = opt.GroupCycle;
    params_.MethodABA = opt.MethodABA;
    params_.Depend = opt.Depend;
    params_.CyclesToWeight = opt.CyclesToWeight;
    params_.LoadInCycle = opt.LoadInCycle;
    params_.DetermineSKO = opt.DetermineSKO;
    params_.RealMass = opt.RealMass;
    params_.NominalMass = opt.NominalMass;
    params_.WeightCount = weightCount;
    params_.PortNumber = 1;
    shared_.liveDecimals = decimals;
    recorder_.afterRow = [this](const RunState& run) {
      if (run.rowLabel == "A" && beforeCompute) beforeCompute();
    };
  }
  ResultsSequence(const ResultsSequence&) = delete;
  ResultsSequence& operator=(const ResultsSequence&) = delete;

  // Inputs of the rows, taken when the run starts (at the first placement).
  std::string referenceNumber = "R1";
  bool numbersEntered = false;
  std::vector<std::string> weightNumbers;  // weight w has weightNumbers[w - 1]

  // Around what the step routine does after each A row is written (the
  // computations), for timing.
  std::function<void()> beforeCompute, afterCompute;

  ResultsTable table;
  Trace trace;
  // lblSKO as the window would show it (emptied when the plan was built).
  bool skoVisible = false;
  std::string skoCaption;
  // As the machine stands after the latest placement.
  int calcCalls = 0, calcMultipleCalls = 0;
  int readingCount = 0, aCount = 0, bCount = 0;

  // Number of placements in the plan.
  std::size_t placements() const {
    std::size_t n = 0;
    for (ProcedureStep s : plan_) n += IsPlacement(s);
    return n;
  }

  // The code of the next placement (WaitForA or WaitForB), Finish at the end.
  ProcedureStep nextPlacement() const {
    for (std::size_t i = started_ ? machine_.state().stepPos : 0; i < plan_.size(); ++i)
      if (IsPlacement(plan_[i])) return plan_[i];
    return ProcedureStep::Finish;
  }

  // Takes the previous weight off and puts the next one on, showing
  // `reading`; false when the plan has no placement left.
  bool place(double reading) {
    start();
    settle();
    const ProcedureStep step = machine_.state().at(machine_.state().stepPos);
    if (!IsPlacement(step)) return false;
    pass(reading);
    load_ = reading;
    sync();
    if (step == ProcedureStep::WaitForA && afterCompute) afterCompute();
    return true;
  }

  // Takes the last weight off: the run ends.
  void finish() {
    start();
    settle();
    if (machine_.outcome() != RunOutcome::Finished)
      throw std::logic_error("the run did not end after its last placement");
  }

  // The whole run; the readings must match the plan's placements.
  void run(const std::vector<double>& readings) {
    if (readings.size() != placements())
      throw std::invalid_argument("readings do not match the plan's placements");
    for (double r : readings) place(r);
    finish();
  }

  const StepMachine& machine() const { return machine_; }
  // What the error box showed.
  const std::vector<std::string>& errors() const { return dialogs_.errors; }
  // The computations the machine asked for, with the row each ran at.
  const std::vector<std::string>& calls() const { return recorder_.calls; }
  // The trace lines written by the computations alone.
  std::vector<std::string> computationTrace() const { return recorder_.computationTrace(); }

 private:
  static bool IsPlacement(ProcedureStep s) {
    return s == ProcedureStep::WaitForA || s == ProcedureStep::WaitForB;
  }

  void start() {
    if (started_) return;
    started_ = true;
    params_.ReferenceNumber = referenceNumber;
    params_.NumbersEntered = numbersEntered;
    view_.numbersOn = numbersEntered;
    for (std::size_t i = 0; i < weightNumbers.size(); ++i)
      view_.numbers[int(i) + 1] = weightNumbers[i];
    view_.setup = RunSetup{params_, plan_};
    machine_.btnStartClick();
    if (machine_.outcome() != RunOutcome::Running) throw std::logic_error("the run did not start");
  }

  // The steps up to the next placement, each with the operator's reading.
  void settle() {
    while (machine_.stepTimerOn()) {
      double value = 0;
      switch (machine_.state().at(machine_.state().stepPos)) {
        case ProcedureStep::WaitForReading:
        case ProcedureStep::WaitForTare:
          value = 0;
          break;
        case ProcedureStep::ReadInitWeight:
          value = offLoad_;
          break;
        case ProcedureStep::WaitForClear:
          value = std::min(0.0, load_) - offLoad_;
          break;
        case ProcedureStep::WaitForA:
        case ProcedureStep::WaitForB:
        case ProcedureStep::Finish:
          return;
      }
      pass(value);
      if (machine_.state().at(machine_.state().stepPos - 1) == ProcedureStep::WaitForTare)
        load_ = 0;
    }
  }

  // One hand-over, which must complete the current step.
  void pass(double value) {
    const std::size_t pos = machine_.state().stepPos;
    clock_.advanceMs(StepMachine::kStepTimerMs);
    {
      std::lock_guard lock(shared_.SnapshotLock);
      shared_.liveValue = value;
      shared_.accepted.acceptedValue = value;
      shared_.accepted.acceptedInvalid = 0;
      shared_.accepted.clearanceDigits = 100;
      shared_.lastReadingTime = clock_.now();
      shared_.readingRequested = false;
      shared_.readingReady = true;
    }
    machine_.Timer2Timer();
    if (machine_.state().stepPos != pos + 1)
      throw std::logic_error("step " + std::to_string(pos) + " did not pass on " +
                             std::to_string(value));
  }

  void sync() {
    const RunState& run = machine_.state();
    readingCount = run.readingCount;
    aCount = run.aCount;
    bCount = run.bCount;
    calcCalls = recorder_.calcCalls;
    calcMultipleCalls = recorder_.calcMultipleCalls;
  }

  Plan plan_;
  SessionParameters params_;
  double offLoad_;   // 1000 display steps, g
  double load_ = 0;  // the latest load put on, g
  bool started_ = false;

  FakeClock clock_;
  AcquisitionShared shared_;
  FakeRunView view_;
  ScriptedDialogs dialogs_;
  SilentSoundOutput sound_;
  Prompts prompts_{view_, sound_, SoundResolver{}, clock_, shared_};
  FakeAcquisition acquisition_;
  TableResults results_{table,
                        shared_,
                        trace,
                        clock_,
                        view_,
                        [this](bool visible, const std::optional<std::string>& caption) {
                          skoVisible = visible;
                          if (caption) skoCaption = *caption;
                        }};
  RecordingResults recorder_{results_, trace};
  StepMachine machine_{
      {view_, dialogs_, prompts_, clock_, shared_, acquisition_, table, recorder_, trace}};
};

}  // namespace librato::testing
