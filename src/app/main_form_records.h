#pragma once
// What the main window keeps beside its controls, in types of their own:
// the balance's settings with their window and the run's port, and the
// evaluation recorded last with the conditions it was made under.

#include <cstdint>
#include <memory>
#include <string>

#include "app/balance_settings.h"
#include "evaluation/evaluation_inputs.h"
#include "session/session.h"

namespace librato::app {

class TBalanceForm;

struct WindowBalance {
  BalanceSettings settings;
  std::unique_ptr<TBalanceForm> form;  // once "Весы" has opened it
  // The run in progress reads the family autodetection found on its port
  // earlier: a lost link forgets it, so that the next run detects again.
  bool runRemembered = false;
  int runPort = 0;
};

// The evaluation recorded last: its run, its pairs and its entry.
struct RecordedEvaluation {
  std::string uuid;
  evaluation::Pairs pairs;
  std::int64_t seq = 0;
};

// The ambient texts the run is evaluated with when a protocol or a kept
// evaluation corrected those of its start, and where they come from.
struct EvaluationConditions {
  SessionParameters texts;
  std::string from;
};

}  // namespace librato::app
