#pragma once
// The weighing physics of the simulated balance: what lies on the pan, the
// zero offset, the settling after every change, noise while loaded and zero
// tracking. Time is passed in by the caller, so the model runs as well in fake
// time as in real time. Not thread-safe: the simulator guards it.

#include <cstdint>

#include "link/clock.h"

namespace librato::sim {

// Deterministic generator (splitmix64), so a seed replays the same session.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, 1).
  double uniform();
  // Uniform integer in [0, n), n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Standard normal (Box-Muller).
  double gaussian();

 private:
  std::uint64_t state_;
};

struct ModelSettings {
  int decimals = 4;            // display step 10^-decimals of the unit
  double noiseSteps = 0.3;     // standard deviation of the noise, display steps
  double settleSeconds = 1.0;  // unstable for this long after every change
  double unitGrams = 1.0;      // grams in one unit of the display (g 1, kg 1000, mg 0.001)
  double driftSteps = 0;       // display steps a minute the loaded reading creeps by
  double capacityGrams = 0;    // above it (plus 9 steps) overload; 0: no limit
};

// Where the load lies against the weighing range.
enum class Range { Normal, Over, Under };

// One reading as the display would show it: a whole number of display steps.
struct Sample {
  std::int64_t count = 0;  // display steps
  bool stable = false;
  Range range = Range::Normal;
};

class BalanceModel {
 public:
  BalanceModel(const ModelSettings& settings, std::uint64_t seed, DateTime start);

  // The load on the pan becomes `grams` (>= 0).
  void put(double grams, DateTime now);
  void remove(DateTime now) { put(0, now); }
  // Tare: the current load reads 0 from now on.
  void zero(DateTime now);
  // The tare is forgotten: the display shows the whole load again.
  void clearTare(DateTime now);
  // The pan is lifted off its support: underload until the next put or remove.
  void lift(DateTime now);
  // A draught or a knock: the reading stays unstable (without moving) until then.
  void unsettle(DateTime until);
  // The earliest moment from `now` on at which the display is stable, if
  // nothing changes meanwhile.
  DateTime stableFrom(DateTime now) const;

  // The display at `now`. Draws noise, so successive calls differ while loaded.
  Sample sample(DateTime now);

  double load() const { return load_; }
  double tare() const { return tare_; }
  double step() const { return step_; }
  const ModelSettings& settings() const { return settings_; }

 private:
  void changed(DateTime now);
  double net() const { return load_ - tare_; }

  ModelSettings settings_;
  Random random_;
  double step_;
  double load_ = 0;
  double tare_ = 0;
  double settleFrom_ = 0;  // net reading when the latest change began
  DateTime changedAt_;
  DateTime start_;
  DateTime unsettledUntil_ = 0;
  bool lifted_ = false;
};

}  // namespace librato::sim
