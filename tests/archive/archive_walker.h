#pragma once
// A run as the program records it, without the window: walks a plan the way
// the step routines do (row writer at every placement, CalcMultiple and Calc
// after an A row under the same conditions), and tells the recorder after
// every row, every computation and every removal, as the window will. The
// live table stays here for comparison with what the archive gives back.

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/run_recorder.h"
#include "link/mass_text.h"
#include "link/trace.h"
#include "results/results_calc.h"
#include "results/results_row.h"
#include "results/results_table.h"
#include "session/plan.h"

namespace librato::archive::testing {

// Run parameters as the window captures them, with every text filled.
inline SessionParameters SampleParams(int weights, bool group, bool aba, bool depend, int cycles,
                                      int perCycle = 1, bool sko = false) {
  SessionParameters p;
  p.PortNumber = 3;
  p.ReadoutTime = 4;
  p.NominalText = "100";
  p.RealText = "100,00012";
  p.NominalMass = 100;
  p.RealMass = 100.00012;
  p.WeightCount = weights;
  p.DetermineSKO = sko;
  p.GroupCycle = group;
  p.LoadInCycle = perCycle;
  p.CyclesToWeight = cycles;
  p.MethodABA = aba;
  p.Depend = depend;
  p.AccuracyClass = "F1";
  p.ReferenceNumber = "Э-17";
  p.CertifNum = "С-2024/118";
  p.Customer = "ООО «Весы и меры»";
  p.Company = "ЦСМ";
  p.Tester = "Иванова А. П.";
  p.Temperature = "20,5";
  p.Humidity = "45";
  p.Pressure = "750";
  p.PressureUnitIndex = PressureUnit::MmHg;
  p.PressureUnitText = "мм рт.ст.";
  p.ProtocolNumber = "П-101";
  p.NumbersEntered = false;
  return p;
}

class Walker {
 public:
  Walker(RunRecorder& recorder, SessionParameters params, int decimals, DateTime start)
      : rec_(recorder), params_(std::move(params)), decimals_(decimals), now_(start) {
    Trace planTrace;
    std::optional<Plan> plan = BuildPlan(PlanInputsOf(params_), planTrace);
    if (!plan) throw std::invalid_argument("no plan");
    plan_ = *plan;
    balance.protocol = 1;
    balance.model = "CCE 1000";
    balance.serial = 4711;
    balance.capacity = 1000;
    balance.decimals = decimals;
  }

  std::vector<std::string> weightNumbers;
  bool simulated = false;  // recorded as a run on a simulated balance
  BalanceInfo balance;
  // What a text family's balance said of itself, recorded with the balance.
  std::vector<std::pair<std::string, std::string>> said;
  ResultsTable table;
  Trace trace;
  std::string skoCaption;
  bool skoVisible = false;
  int readingCount = 0, aCount = 0, bCount = 0, lAp = 0;
  Spans spans;
  std::vector<Status> statuses;  // of every recorder call after begin

  const Plan& plan() const { return plan_; }
  const SessionParameters& params() const { return params_; }
  DateTime now() const { return now_; }

  Status begin() {
    RunStart s;
    s.started = now_;
    s.params = params_;
    s.weightNumbers = weightNumbers;
    s.plan = plan_;
    s.simulated = simulated;
    s.extraInputs = {{"eTotLoad", std::to_string(params_.WeightCount)}};
    return rec_.begin(s);
  }

  std::size_t placements() const {
    std::size_t n = 0;
    for (ProcedureStep s : plan_) n += s == ProcedureStep::WaitForA || s == ProcedureStep::WaitForB;
    return n;
  }

  // One placement with its reading; false when the plan has none left.
  bool place(double reading) {
    while (pos_ < plan_.size() && plan_[pos_] != ProcedureStep::WaitForA &&
           plan_[pos_] != ProcedureStep::WaitForB)
      ++pos_;
    if (pos_ >= plan_.size()) return false;
    const bool isA = plan_[pos_] == ProcedureStep::WaitForA;
    tick(7.5 + static_cast<double>(readingCount % 5));
    const DateTime handover = now_;
    readingCount += 1;
    (isA ? aCount : bCount) += 1;
    RowInputs in;
    in.readingCount = readingCount;
    in.aCount = aCount;
    in.bCount = bCount;
    in.rowLabel = isA ? "A" : "B";
    in.rowNumber = isA ? aCount : bCount;
    in.acceptedValue = reading;
    in.timeText = LongTimeText(now_);
    in.ReferenceNumber = params_.ReferenceNumber;
    in.NumbersEntered = params_.NumbersEntered;
    in.scheme = PlanInputsOf(params_);
    in.weightNumber = [this](int w) {
      return w >= 1 && static_cast<std::size_t>(w) <= weightNumbers.size()
                 ? weightNumbers[static_cast<std::size_t>(w) - 1]
                 : std::string();
    };
    const MassText mass(decimals_, &trace);
    PrintToStrGridCur(table, mass, trace, in);
    ReadingRecord r;
    r.row = readingCount;
    r.handover = handover;
    r.value = reading;
    r.decimals = decimals_;
    r.aCount = aCount;
    r.bCount = bCount;
    r.label = in.rowLabel;
    r.number = in.rowNumber;
    statuses.push_back(rec_.reading(r, balance, table, said));

    if (isA) compute(reading);
    ++pos_;
    removal();
    return true;
  }

  void run(const std::vector<double>& readings) {
    for (double r : readings)
      if (!place(r)) throw std::invalid_argument("more readings than placements");
  }

  // Readings for the whole plan: the reference near its mass, the test
  // weights a little off, with a small drift.
  std::vector<double> sampleReadings(double scale = 1.0) const {
    std::vector<double> v;
    int i = 0;
    const double step = std::pow(10.0, -decimals_);
    for (ProcedureStep s : plan_) {
      if (s != ProcedureStep::WaitForA && s != ProcedureStep::WaitForB) continue;
      const double base = s == ProcedureStep::WaitForA ? 100.0 : 100.0 + 12 * step * scale;
      v.push_back(base + ((i * 7) % 11 - 5) * step * scale);
      ++i;
    }
    return v;
  }

  Status end(Outcome o) {
    tick(2);
    return rec_.end(o, now_);
  }

  // The table as librato-demo prints it.
  std::string resultsText(const char* endWord) const {
    std::string s;
    for (int r = 0; r < table.rowCount(); ++r) {
      for (int c = 0; c < ResultsTable::kColumns; ++c) s += (c ? "\t" : "") + table.cell(c, r);
      s += "\n";
    }
    return s + "# lblSKO: " + skoCaption + "\n# end: " + endWord + "\n";
  }

  void tick(double seconds) { now_ += seconds / 86400.0; }

 private:
  void compute(double reading) {
    CalcRun run;
    run.lAp = lAp;
    run.lastAWeight = reading;
    run.bCount = bCount;
    run.aCount = aCount;
    CalcOptions opt = CalcOptionsOf(params_);
    const MassText mass(decimals_, &trace);
    const int rows = table.rowCount();
    if (lAp != 0 && lAp < rows - 2)
      record(ComputationKind::CalcMultiple, run,
             [&] { CalcMultiple(table, mass, trace, opt, run); });
    const int perWeight = (params_.MethodABA ? 1 : 2) * params_.CyclesToWeight;
    const bool last = pos_ + 2 >= plan_.size() || plan_[pos_ + 2] == ProcedureStep::Finish;
    if (last || (perWeight != 0 && bCount % perWeight == 0))
      record(ComputationKind::Calc, run, [&] {
        const SkoLabelUpdate u = Calc(table, mass, trace, opt, run);
        skoVisible = u.visible;
        if (u.caption) skoCaption = *u.caption;
      });
    lAp = table.rowCount() - 1;
  }

  template <class F>
  void record(ComputationKind kind, const CalcRun& run, F&& f) {
    ComputationRecord c;
    c.kind = kind;
    c.decimals = decimals_;
    c.lAp = run.lAp;
    c.lastAWeight = run.lastAWeight;
    c.aCount = run.aCount;
    c.bCount = run.bCount;
    try {
      f();
    } catch (const ConversionError& e) {
      c.error = e.what();
    }
    c.skoVisible = skoVisible;
    c.skoCaption = skoCaption;
    statuses.push_back(rec_.computation(c, now_, table));
  }

  // The removal after a placement: the spans as the step machine keeps them.
  void removal() {
    const DateTime place = (7.5 + static_cast<double>(readingCount % 5)) / 86400.0;
    const DateTime remove = (3.0 + static_cast<double>(readingCount % 3)) / 86400.0;
    tick(3.0 + static_cast<double>(readingCount % 3));
    spans.placeMax = std::max(spans.placeMax, place);
    spans.placeMin = std::min(spans.placeMin, place);
    spans.removeMax = std::max(spans.removeMax, remove);
    spans.removeMin = std::min(spans.removeMin, remove);
    statuses.push_back(rec_.spans(spans, now_));
  }

  RunRecorder& rec_;
  SessionParameters params_;
  int decimals_;
  DateTime now_;
  Plan plan_;
  std::size_t pos_ = 0;
};

}  // namespace librato::archive::testing
