#include "balance_model.h"

#include <algorithm>
#include <cmath>

namespace librato::sim {

std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Random::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Random::gaussian() {
  const double u1 = 1.0 - uniform();  // (0, 1]: log stays finite
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

BalanceModel::BalanceModel(const ModelSettings& settings, std::uint64_t seed, DateTime start)
    : settings_(settings),
      random_(seed),
      step_(std::pow(10.0, -settings.decimals) * settings.unitGrams),
      // Switched on long ago: the empty pan has settled.
      changedAt_(start - Seconds(settings.settleSeconds + 1)),
      start_(start) {}

void BalanceModel::changed(DateTime now) {
  // The display swings from where it was towards the new load.
  settleFrom_ = net();
  changedAt_ = now;
}

void BalanceModel::put(double grams, DateTime now) {
  changed(now);
  load_ = std::max(0.0, grams);
  lifted_ = false;
}

void BalanceModel::zero(DateTime now) {
  changed(now);
  tare_ = load_;
}

void BalanceModel::clearTare(DateTime now) {
  changed(now);
  tare_ = 0;
}

void BalanceModel::lift(DateTime now) {
  changed(now);
  lifted_ = true;
}

void BalanceModel::unsettle(DateTime until) { unsettledUntil_ = std::max(unsettledUntil_, until); }

DateTime BalanceModel::stableFrom(DateTime now) const {
  // The first moment sample() calls settled, to the last bit of the time.
  DateTime settled = changedAt_ + Seconds(settings_.settleSeconds);
  while (ToSeconds(settled - changedAt_) < settings_.settleSeconds) {
    settled = std::nextafter(settled, settled + 1);
  }
  return std::max({now, settled, unsettledUntil_});
}

Sample BalanceModel::sample(DateTime now) {
  // Nothing rests on the load cell: no number at all.
  if (lifted_) return Sample{0, false, Range::Under};
  const double elapsed = std::max(0.0, ToSeconds(now - changedAt_));
  const bool settling = elapsed < settings_.settleSeconds;
  const bool unsettled = now < unsettledUntil_;
  double shown = net();
  if (settling) {
    // Exponential approach: most of the swing is over after a third of the time.
    const double left = std::exp(-5.0 * elapsed / settings_.settleSeconds);
    shown += (settleFrom_ - net()) * left;
  }
  // Zero tracking: a settled reading within half a step of zero shows exactly 0,
  // whatever the noise, as a balance's zero tracker holds its zero.
  if (!settling && std::fabs(net()) < 0.5 * step_) return Sample{0, !unsettled};
  if (load_ > 0 && settings_.noiseSteps > 0) {
    shown += random_.gaussian() * settings_.noiseSteps * step_;
  }
  // A slow linear creep while loaded; zero tracking keeps the empty pan at 0.
  if (load_ > 0 && settings_.driftSteps != 0) {
    shown += settings_.driftSteps * step_ * ToSeconds(now - start_) / 60.0;
  }
  const double steps = std::round(shown / step_);
  Sample s;
  // Far beyond any frame; the protocols turn such counts into overload.
  s.count = static_cast<std::int64_t>(std::clamp(steps, -1e15, 1e15));
  s.stable = !settling && !unsettled;
  // No indication above Max + 9 e (OIML R 76-1, 4.2.3; here e = d).
  if (settings_.capacityGrams > 0 && load_ > settings_.capacityGrams + 9 * step_) {
    s.range = Range::Over;
    s.stable = false;
  }
  return s;
}

}  // namespace librato::sim
