/*
 * Checks how LiveDisplay::Tick moves the shared live reading into a FakeRunView. The caption is
 * redrawn only when the newly formatted text differs, and each redraw leaves one "lCur refresh"
 * line in the Trace. The stability mark follows the shared flag without any redraw. Invalid frames
 * and named balance states replace the number, and the number returns once plain weighings come
 * back.
 */
#include <gtest/gtest.h>

#include "link/trace.h"
#include "procedure/live_display.h"
#include "run_fakes.h"

namespace librato {
namespace {

using testing::FakeRunView;

// One redraw case: the caption before the tick, the shared value, decimals and invalid flag, then
// the expected caption and refresh count.
struct LiveCase {
  const char* name;
  std::string caption;
  double value;
  int decimals;
  bool invalid;
  std::string shown;  // caption after the tick
  int refreshLines;
};

// Captions use a comma separator and the given decimals. For example, 12.3456004 at 4 decimals
// formats to "12,3456", which equals the caption, so no refresh line is written.
TEST(LiveDisplay, RedrawRule) {
  const LiveCase cases[] = {
      {"matching value is left alone", "12,3456", 12.3456, 4, false, "12,3456", 0},
      {"within 5e-7 is left alone", "12,3456", 12.3456004, 4, false, "12,3456", 0},
      {"one display step moves it", "12,3456", 12.3457, 4, false, "12,3457", 1},
      {"invalid frame shows dashes", "12,3456", 12.3456, 4, true, "-----", 1},
      {"dashes replaced when readings return", "-----", 0.5, 1, false, "0,5", 1},
      {"no decimals, no separator", "0", 1234.0, 0, false, "1234", 1},
      {"negative value", "0", -0.0012, 4, false, "-0,0012", 1},
      {"unreadable caption is redrawn", "abc", 1.0, 2, false, "1,00", 1},
  };
  // A fresh view, shared state and trace per case keep refresh counts from adding up across cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunView view;
    AcquisitionShared shared;
    Trace trace;
    view.caption = c.caption;
    shared.liveValue = c.value;
    shared.liveDecimals = c.decimals;
    shared.liveInvalid = c.invalid;
    LiveDisplay::Tick(view, shared, trace);
    EXPECT_EQ(view.caption, c.shown);
    EXPECT_EQ(trace.count("lCur refresh"), c.refreshLines);
  }
}

TEST(LiveDisplay, InvalidFramesRedrawEveryTickAndStabilityFollowsTheFlag) {
  FakeRunView view;
  AcquisitionShared shared;
  Trace trace;
  shared.liveDecimals = 4;
  shared.liveValue = 12.3456;
  shared.liveIsStable = 1;
  LiveDisplay::Tick(view, shared, trace);
  EXPECT_TRUE(view.stab);
  const int writes = view.captionWrites;
  LiveDisplay::Tick(view, shared, trace);  // steady: nothing redrawn
  EXPECT_EQ(view.captionWrites, writes);
  shared.liveIsStable = 0;
  LiveDisplay::Tick(view, shared, trace);
  EXPECT_FALSE(view.stab);  // follows without a redraw
  EXPECT_EQ(view.captionWrites, writes);

  // While frames are invalid, every tick redraws even though the caption already shows dashes.
  shared.liveInvalid = 1;
  shared.liveIsStable = 1;
  for (int i = 0; i < 3; ++i) LiveDisplay::Tick(view, shared, trace);
  EXPECT_EQ(view.caption, "-----");
  EXPECT_TRUE(view.stab);
  // One refresh from the first tick, plus one for each of the three invalid ticks.
  EXPECT_EQ(trace.count("lCur refresh"), 1 + 3);
}

// A balance of the text families reports states instead of weighings; the
// live reading says which, once per change, and shows the value again
// when weighings return.
TEST(LiveDisplay, BalanceStatesAreNamedOncePerChange) {
  struct Case {
    ReadingCondition condition;
    int code;
    const char* shown;
  };
  const Case cases[] = {
      {ReadingCondition::Overload, -1, "Перегрузка"},
      {ReadingCondition::Underload, -1, "Недогрузка"},
      {ReadingCondition::BalanceError, 54, "Ошибка 54"},
      {ReadingCondition::BalanceError, -1, "Ошибка"},
      {ReadingCondition::Adjusting, -1, "Юстировка"},
      {ReadingCondition::NotGrams, -1, "Не в граммах"},
      // Busy has no name: the latest value stays, not stable.
      {ReadingCondition::Busy, -1, "12,3456"},
  };
  // Three ticks under one condition must yield only one refresh. The later check expects two in
  // total, counting the return to a value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    FakeRunView view;
    AcquisitionShared shared;
    Trace trace;
    view.caption = "12,3456";
    shared.liveDecimals = 4;
    shared.liveValue = 12.3456;
    shared.liveCondition = static_cast<std::uint8_t>(c.condition);
    shared.liveConditionCode = c.code;
    for (int i = 0; i < 3; ++i) LiveDisplay::Tick(view, shared, trace);
    EXPECT_EQ(view.caption, c.shown);
    EXPECT_EQ(LiveDisplay::Caption(shared), c.shown);
    const bool named = c.condition != ReadingCondition::Busy;
    EXPECT_EQ(trace.count("lCur refresh"), named ? 1 : 0);
    // Condition 0 means plain weighings again. Busy leaves zero refreshes because its caption
    // never left "12,3456".
    shared.liveCondition = 0;
    LiveDisplay::Tick(view, shared, trace);
    EXPECT_EQ(view.caption, "12,3456");
    EXPECT_EQ(trace.count("lCur refresh"), named ? 2 : 0);
  }
}

}  // namespace
}  // namespace librato
