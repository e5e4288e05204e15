/*
 * Turns the acquisition thread's live fields into the text of the large reading caption and keeps
 * that caption and the stability mark current. StateCaption maps a reading condition that is no
 * weighing to its caption. Caption chooses, in order, the invalid dashes, a state, or the value
 * with the balance's decimals. Tick makes the same choice against what the view shows now and
 * repaints only on a difference, adding one trace line for each repaint.
 */
#include "procedure/live_display.h"

#include <cmath>
#include <optional>
#include <string>

#include "link/acquisition.h"
#include "link/mass_text.h"
#include "link/trace.h"

namespace librato {

namespace {

// The balance's own states, as a balance's display would name them. Busy
// has none: the latest value stays, without the stability mark.
std::optional<std::string> StateCaption(const AcquisitionShared& shared) {
  // The condition is kept as an integer in the shared atomics. None and Busy yield no caption, so
  // the value stays shown.
  switch (static_cast<ReadingCondition>(shared.liveCondition.load())) {
    case ReadingCondition::Overload:
      return "Перегрузка";
    case ReadingCondition::Underload:
      return "Недогрузка";
    case ReadingCondition::BalanceError: {
      const std::int32_t code = shared.liveConditionCode.load();
      // A negative code gives the bare word with no number.
      return code >= 0 ? "Ошибка " + std::to_string(code) : std::string("Ошибка");
    }
    case ReadingCondition::Adjusting:
      return "Юстировка";
    case ReadingCondition::NotGrams:
      return "Не в граммах";
    case ReadingCondition::None:
    case ReadingCondition::Busy:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string LiveDisplay::Caption(const AcquisitionShared& shared) {
  // An invalid frame wins over any state, and a state wins over the value.
  if (shared.liveInvalid.load() != 0) return kInvalidCaption;
  if (std::optional<std::string> state = StateCaption(shared)) return *state;
  return FormatFixed(shared.liveDecimals.load(), shared.liveValue.load());
}

void LiveDisplay::Tick(LiveView& view, const AcquisitionShared& shared, Trace& trace) {
  const bool invalid = shared.liveInvalid.load() != 0;
  const double value = shared.liveValue.load();
  const std::string caption = view.liveCaption();
  const std::optional<std::string> state = invalid ? std::nullopt : StateCaption(shared);
  // The dashes left by an earlier invalid frame also force a repaint, so the first valid value
  // replaces them.
  bool redraw = invalid || caption == kInvalidCaption;
  if (state) {
    // A state is never present with an invalid frame, so this decides alone: repaint only if the
    // caption differs from the state text.
    redraw = caption != *state;
  } else if (!redraw) {
    double shown = 0;
    // A caption that does not read as a number no longer shows the value.
    redraw = !ParseDecimal(caption, shown) || std::fabs(shown - value) > kRedrawTolerance;
  }
  if (redraw) {
    view.setLiveCaption(invalid ? std::string(kInvalidCaption)
                        : state ? *state
                                : FormatFixed(shared.liveDecimals.load(), value));
    trace.add("lCur refresh");
  }
  const bool stable = shared.liveIsStable.load() != 0;
  // The mark is only set when it must change.
  if (view.stabVisible() != stable) view.setStabVisible(stable);
}

}  // namespace librato
