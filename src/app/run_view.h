/*
 * Adapters that give the step machine, the prompts and the protocol commands a narrow view of the
 * main window. View serves the PromptView, LiveView and RunView calls, and Host serves the
 * ProtocolHost calls. Each forwards to the window it holds by reference and owns nothing, so it
 * must not outlive that window.
 */
#pragma once
// The main window as the step machine and the prompts see it (View), and as
// the protocol commands see it (Host). Private to the window's sources.

#include "app/main_form.h"

namespace librato::app {

class TMainForm::View final : public RunView {
 public:
  explicit View(TMainForm& w) : w_(w) {}

  // PromptView
  void setHint(const std::string& text) override;
  void setHintSmall(const std::string& text) override;
  void setLiveCaption(const std::string& text) override;
  std::string weightNumber(int row) const override;
  bool numbersEntered() const override;
  bool voiceNumbers() const override;
  // LiveView
  std::string liveCaption() const override;
  bool stabVisible() const override;
  void setStabVisible(bool visible) override;
  // RunView
  void showStartWarning(bool shown) override;
  void setLiveDisplay(bool on) override;
  void setStepTimer(bool on) override;
  void EnableControls(bool idle) override;
  // On success this also saves the settings and begins the run's record before returning, so the
  // record exists before any reading.
  std::optional<RunSetup> CheckParameters(const std::function<void()>& resetCounters) override;
  bool skoTicked() const override;
  std::string weightCountText() const override;
  int cyclesToWeight() const override;
  void setCyclesToWeight(int cycles) override;
  void clearWeightNumbers() override;
  // Returns false without doing anything unless show is true.
  bool BuildProtocol(bool show) override;
  void setProtocolSaved(bool saved) override;

 private:
  TMainForm& w_;
};

// Only the protocol-event methods write to the recorder, and they do nothing unless a run is being
// recorded.
class TMainForm::Host final : public ProtocolHost {
 public:
  explicit Host(TMainForm& w) : w_(w) {}

  void StopRun() override;
  void PlayNotify() override;
  ResultsTable& resultsTable() override;
  void clearHints() override;
  void resetReadingCount() override;
  bool hasWeightNumbers() override;
  void clearWeightNumbers() override;
  ProtocolInputs protocolInputs() override;
  void protocolSaved(const std::string& path, const ProtocolInputs& inputs,
                     const std::string& templateSha256) override;
  void protocolPrinted() override;
  void tableCleared() override;

 private:
  TMainForm& w_;
};

}  // namespace librato::app
