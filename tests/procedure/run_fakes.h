#pragma once
// Fakes for driving the step machine and the prompts without widgets: a view
// that records what the operator would see, a sound sink that records what
// was played, scripted dialogs, a fake acquisition control, a row writer, and
// a recorder around the real results.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/acquisition.h"
#include "link/mass_text.h"
#include "link/trace.h"
#include "procedure/prompts.h"
#include "procedure/sound_output.h"
#include "procedure/step_machine.h"
#include "results/results_table.h"
#include "session/operator_dialogs.h"

namespace librato::testing {

struct Played {
  std::string file;  // relative name, e.g. "Sounds/Putoff.wav"
  bool waitToEnd;
  bool operator==(const Played&) const = default;
};

// Records every sound; with a clock it also takes a fixed time per
// play-to-end, as a real sink would.
class RecordingSound final : public SoundOutput {
 public:
  explicit RecordingSound(Clock* clock = nullptr, int msPerSound = 0)
      : clock_(clock), ms_(msPerSound) {}
  void play(const std::string& path, bool waitToEnd) override {
    played.push_back({path.substr(path.find("Sounds/")), waitToEnd});
    if (waitToEnd && whilePlaying) whilePlaying(played.back().file);
    if (waitToEnd && clock_) clock_->sleepMs(ms_);
  }
  void stop() override { ++stops; }
  // Runs while a play-to-end holds the calling thread (the window's thread
  // in the program), for what other threads do meanwhile.
  std::function<void(const std::string& file)> whilePlaying;
  std::vector<Played> played;
  int stops = 0;

 private:
  Clock* clock_;
  int ms_;
};

// Every name resolves except those listed as missing.
struct FakeResolver {
  std::vector<std::string> missing;
  bool all_missing = false;
  SoundResolver resolver() {
    return [this](const std::string& rel) -> std::optional<std::string> {
      if (all_missing) return std::nullopt;
      for (const auto& m : missing)
        if (m == rel) return std::nullopt;
      return "/lab/" + rel;
    };
  }
};

class FakeRunView final : public RunView {
 public:
  // PromptView
  void setHint(const std::string& t) override {
    hint = t;
    events.push_back("hint:" + t);
  }
  void setHintSmall(const std::string& t) override {
    hintSmall = t;
    events.push_back("small:" + t);
  }
  void setLiveCaption(const std::string& t) override {
    caption = t;
    ++captionWrites;
  }
  std::string weightNumber(int row) const override {
    auto it = numbers.find(row);
    return it == numbers.end() ? std::string() : it->second;
  }
  bool numbersEntered() const override { return numbersOn; }
  bool voiceNumbers() const override { return voiceOn; }
  // LiveView
  std::string liveCaption() const override { return caption; }
  bool stabVisible() const override { return stab; }
  void setStabVisible(bool v) override { stab = v; }
  // RunView
  void showStartWarning(bool shown) override {
    events.push_back(shown ? "warning:on" : "warning:off");
  }
  void setLiveDisplay(bool on) override { liveOn = on; }
  void setStepTimer(bool on) override { timer = on; }
  void EnableControls(bool idleState) override {
    idle = idleState;
    events.push_back(idleState ? "controls:idle" : "controls:running");
  }
  std::optional<RunSetup> CheckParameters(const std::function<void()>& resetCounters) override {
    ++checks;
    cyclesAtCheck = cycles;
    if (!valid && !refusedAfterReset) return std::nullopt;
    resetCounters();
    if (!valid) return std::nullopt;
    return setup;
  }
  bool skoTicked() const override { return sko; }
  std::string weightCountText() const override { return countText; }
  int cyclesToWeight() const override { return cycles; }
  void setCyclesToWeight(int c) override { cycles = c; }
  void clearWeightNumbers() override {
    for (auto& [row, n] : numbers) n.clear();
  }
  bool BuildProtocol(bool show) override {
    builds.push_back(show);
    return buildOk;
  }
  void setProtocolSaved(bool saved) override { protocolSaved = saved; }

  std::string hint, hintSmall, caption = "0";
  int captionWrites = 0;
  bool stab = false;
  std::vector<std::string> events;
  std::map<int, std::string> numbers;
  bool numbersOn = false, voiceOn = false;
  bool liveOn = false, timer = false, idle = true;
  int checks = 0;
  int cyclesAtCheck = -1;  // seCyclesToWeight as validation found it
  bool valid = true;
  // When not valid: refused after the counters were reset (the range test
  // of the reference weight) rather than before (an unreadable entry).
  bool refusedAfterReset = false;
  RunSetup setup;
  bool sko = false;
  std::string countText = "2";
  int cycles = 1;
  std::vector<bool> builds;
  bool buildOk = true;
  bool protocolSaved = true;
};

struct Asked {
  std::string text, caption;
  int flags;
};

// Answers questions from a script (Yes once the script runs out).
class ScriptedDialogs final : public OperatorDialogs {
 public:
  Answer message(const std::string& text, const std::string& caption, int flags) override {
    asked.push_back({text, caption, flags});
    if (answers.empty())
      return flags == kMsgOk || flags == kMsgOkWarning ? Answer::Ok : Answer::Yes;
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void error(const std::string& text) override { errors.push_back(text); }
  std::optional<std::string> saveFile(const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
  std::deque<Answer> answers;
  std::vector<Asked> asked;
  std::vector<std::string> errors;
};

class FakeAcquisition final : public AcquisitionControl {
 public:
  void start(const AcquisitionConfig& c) override { starts.push_back(c); }
  void requestStop() override { ++stops; }
  std::vector<AcquisitionConfig> starts;
  int stops = 0;
};

// Writes the row of a reading the way the window's table shows it (number,
// label, reading) and records when the computations were asked for.
class TableRows final : public RunResults {
 public:
  TableRows(ResultsTable& table, const AcquisitionShared& shared)
      : table_(table), shared_(shared) {}
  void PrintToStrGridCur(const RunState& run, const SessionParameters&, double value) override {
    if (run.bCount >= 1) table_.setRowCount(table_.rowCount() + 1);
    const int row = run.readingCount;
    table_.setCell(ResultsTable::kNumber, row, std::to_string(row));
    table_.setCell(ResultsTable::kLabel, row, run.rowLabel + std::to_string(run.rowNumber));
    table_.setCell(ResultsTable::kReading, row, FormatFixed(shared_.liveDecimals.load(), value));
  }
  void CalcMultiple(const RunState& run, const SessionParameters&) override {
    calls.push_back("CalcMultiple@" + std::to_string(run.readingCount));
  }
  void Calc(const RunState& run, const SessionParameters&) override {
    calls.push_back("Calc@" + std::to_string(run.readingCount));
    if (failCalc) throw ConversionError("«x» is not an integer");
  }
  std::vector<std::string> calls;
  bool failCalc = false;

 private:
  ResultsTable& table_;
  const AcquisitionShared& shared_;
};

// Passes every call on to the real results (TableResults) and notes what the
// machine asked for: the computations with the row they ran at
// ("CalcMultiple@4"), and the trace lines they wrote, by line number.
class RecordingResults final : public RunResults {
 public:
  RecordingResults(RunResults& inner, const Trace& trace) : inner_(inner), trace_(trace) {}
  void PrintToStrGridCur(const RunState& run, const SessionParameters& params,
                         double value) override {
    inner_.PrintToStrGridCur(run, params, value);
    if (afterRow) afterRow(run);
  }
  void CalcMultiple(const RunState& run, const SessionParameters& params) override {
    calls.push_back("CalcMultiple@" + std::to_string(run.readingCount));
    ++calcMultipleCalls;
    const Lines lines(*this);
    inner_.CalcMultiple(run, params);
  }
  void Calc(const RunState& run, const SessionParameters& params) override {
    calls.push_back("Calc@" + std::to_string(run.readingCount));
    ++calcCalls;
    const Lines lines(*this);
    inner_.Calc(run, params);
  }

  // The trace lines the computations wrote, in order (none may have been
  // dropped from the trace since).
  std::vector<std::string> computationTrace() const {
    const std::vector<std::string> lines = trace_.copyLines();
    std::vector<std::string> out;
    for (const auto& [first, last] : computeLines)
      for (std::size_t n = first; n < last; ++n) out.push_back(lines.at(n - trace_.dropped()));
    return out;
  }

  std::function<void(const RunState&)> afterRow;  // after each row is written
  std::vector<std::string> calls;
  int calcCalls = 0, calcMultipleCalls = 0;
  std::vector<std::pair<std::size_t, std::size_t>> computeLines;  // [first, last) line numbers

 private:
  std::size_t lineNumber() const { return trace_.dropped() + trace_.lines().size(); }
  // Notes the lines of one computation, also when a conversion error ends it.
  struct Lines {
    explicit Lines(RecordingResults& r) : r_(r), first_(r.lineNumber()) {}
    ~Lines() { r_.computeLines.emplace_back(first_, r_.lineNumber()); }
    RecordingResults& r_;
    std::size_t first_;
  };

  RunResults& inner_;
  const Trace& trace_;
};

}  // namespace librato::testing
