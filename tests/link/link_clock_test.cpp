// Calendar arithmetic of the clock: dates worked out by hand from the
// Gregorian rules (365 days, a leap day every fourth year except centuries
// not divisible by 400).
#include <gtest/gtest.h>

#include "link/clock.h"

namespace librato {
namespace {

TEST(Calendar, KnownDatesInBothDirections) {
  struct Case {
    long long days;
    CivilDate date;
  } const cases[] = {
      {0, {1970, 1, 1}},        {-1, {1969, 12, 31}},
      {-25569, {1899, 12, 30}},                          // the desktop date-time's day 0
      {10957, {2000, 1, 1}},                             // 30 years, 7 of them leap
      {11016, {2000, 2, 29}},                            // 2000 divides by 400: leap
      {11017, {2000, 3, 1}},    {19782, {2024, 2, 29}},  // 54 years with 13 leap days, then 59 days
      {-25508, {1900, 3, 1}},  // 1900 is no leap year: 28 February is followed by 1 March
      {-25509, {1900, 2, 28}},
  };
  for (const Case& c : cases) {
    const CivilDate d = CivilOfDays(c.days);
    EXPECT_EQ(d.year, c.date.year) << c.days;
    EXPECT_EQ(d.month, c.date.month) << c.days;
    EXPECT_EQ(d.day, c.date.day) << c.days;
    EXPECT_EQ(DaysOfCivil(c.date), c.days) << c.date.year << '-' << c.date.month;
  }
}

TEST(Calendar, EveryDayFollowsTheDayBeforeAcrossFourCenturies) {
  // From 1800-01-01 (a known day: 62 091 days before 1970-01-01) day by day.
  CivilDate expected{1800, 1, 1};
  const auto monthLength = [](long long y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
  };
  for (long long days = -62091; days < 84000; ++days) {
    const CivilDate d = CivilOfDays(days);
    ASSERT_TRUE(d.year == expected.year && d.month == expected.month && d.day == expected.day)
        << days;
    ASSERT_EQ(DaysOfCivil(d), days);
    if (++expected.day > monthLength(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
  }
}

TEST(Calendar, ShortDateTextIsDayMonthYear) {
  EXPECT_EQ(ShortDateText(0.0), "30.12.1899");
  EXPECT_EQ(ShortDateText(25569.0 + 19782 + 0.99), "29.02.2024");
  EXPECT_EQ(ShortDateText(25569.0 - 25509 + 0.5), "28.02.1900");
}

}  // namespace
}  // namespace librato
