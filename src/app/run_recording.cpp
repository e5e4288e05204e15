/*
 * Wraps the step machine's result writers so that each row and each computation reaches the run
 * recorder before the operator sees it. Each method holds the window's grid, lets the inner writer
 * fill the results table, commits what was written when a run is being recorded, and releases the
 * grid through a GridHold on the way out. The hold is declared first, so its release always comes
 * after the commit, including when a conversion error propagates.
 */
#include "app/run_recording.h"

#include <QLabel>
#include <cstring>

#include "archive/run_recorder.h"
#include "link/mass_text.h"

namespace librato::app {

// Only the MtSics and Sbi families give a non-empty value; every other family yields a
// default-constructed BalanceSaid.
archive::BalanceSaid BalanceSaidOf(const AcceptedReading& a) {
  const BalanceIdentity& id = a.balanceIdentity;
  if (id.family != BalanceFamily::MtSics && id.family != BalanceFamily::Sbi) return {};
  return {FamilyWord(id.family), id.serial, id.capacity};
}

namespace {

// Releases the grid when the scope ends, however it ends.
class GridHold {
 public:
  explicit GridHold(std::function<void()> release) : release_(std::move(release)) {}
  GridHold(const GridHold&) = delete;
  GridHold& operator=(const GridHold&) = delete;
  // Runs the release on a normal return, an early return or an exception, so a held grid is never
  // left held.
  ~GridHold() { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace

void TMainForm::Recording::PrintToStrGridCur(const RunState& run, const SessionParameters& params,
                                             double acceptedValue) {
  w_.HoldGrid();
  GridHold hold([this] { w_.ReleaseGrid(); });
  inner_.PrintToStrGridCur(run, params, acceptedValue);
  // The row is written to the results table even when no run is being recorded; only the archive
  // commit is skipped.
  if (!w_.recordingRun_) return;

  const AcceptedReading& a = w_.machine_->reading();
  archive::ReadingRecord r;
  r.row = run.readingCount;
  r.handover = w_.machine_->readingTime();
  r.value = acceptedValue;
  r.decimals = w_.liveDecimals();
  r.stable = true;  // a hand-over is a settled reading
  r.invalid = a.acceptedInvalid != 0;
  r.aCount = run.aCount;
  r.bCount = run.bCount;
  r.label = run.rowLabel;
  r.number = run.rowNumber;
  archive::BalanceInfo b;
  b.protocol = a.balanceProtocol;
  const archive::BalanceSaid said = BalanceSaidOf(a);
  // The model is a fixed char array: copied up to its first NUL, or whole when it has none.
  if (said.empty())
    b.model.assign(a.balanceModel.data(), strnlen(a.balanceModel.data(), a.balanceModel.size()));
  else
    b.model = a.balanceIdentity.model;  // whole: a type may be longer than the seam's 15
  b.serial = a.balanceSerial;
  b.capacity = a.balanceCapacity;
  b.decimals = r.decimals;
  w_.recorder_->reading(std::move(r), b, w_.results_, archive::PairsOf(said));
}

void TMainForm::Recording::CalcMultiple(const RunState& run, const SessionParameters& params) {
  Compute(run, params, true);
}

void TMainForm::Recording::Calc(const RunState& run, const SessionParameters& params) {
  Compute(run, params, false);
}

void TMainForm::Recording::Compute(const RunState& run, const SessionParameters& params,
                                   bool multiple) {
  w_.HoldGrid();
  GridHold hold([this] { w_.ReleaseGrid(); });
  archive::ComputationRecord c;
  c.kind = multiple ? archive::ComputationKind::CalcMultiple : archive::ComputationKind::Calc;
  c.decimals = w_.liveDecimals();
  c.lAp = run.lAp;
  c.lastAWeight = run.lastAWeight;
  c.aCount = run.aCount;
  c.bCount = run.bCount;
  // Captures c by reference, so an error set in the catch below is part of what is committed.
  auto commit = [&] {
    if (!w_.recordingRun_) return;
    if (!multiple) {
      // lblSKO as the release will leave it.
      const auto& held = w_.heldSko_;
      c.skoVisible = held ? held->first : w_.lblSKO->isVisibleTo(w_.Panel11);
      c.skoCaption = held && held->second ? *held->second : w_.lblSKO->text().toStdString();
    }
    w_.recorder_->computation(std::move(c), w_.services_.clock->now(), w_.results_);
  };
  try {
    if (multiple) {
      inner_.CalcMultiple(run, params);
    } else {
      inner_.Calc(run, params);
    }
  } catch (const ConversionError& e) {
    // The failed computation is committed with its error text and the exception then goes on; the
    // grid is released during unwinding, after the commit.
    c.error = e.what();
    commit();
    throw;
  }
  commit();
}

}  // namespace librato::app
