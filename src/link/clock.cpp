/*
 * Converts between the system clock, local date-times counted in days from 1899-12-30, UTC
 * milliseconds and calendar dates, and formats times and dates as text. SystemClock::moment reads
 * the system time and shifts it by the zone offset that localtime_r reports; now keeps only that
 * local part. MomentAt goes the other way: WallTimeOfMs splits the local value into calendar
 * fields, and mktime is then tried with both daylight flags to recover the offset. CivilOfDays and
 * DaysOfCivil are exact inverses on whole days and serve both the wall-time split and the short
 * date text.
 */
#include "clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

namespace librato {

namespace {
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
}  // namespace

DateTime SystemClock::now() { return moment().local; }

// Example: ms = 86,400,500 at offset 3600 gives local_secs = 90000.5 and a local value of 25569 +
// 90000.5 / 86400 ≈ 25570.04167 days.
Moment SystemClock::moment() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto ms = duration_cast<milliseconds>(since).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  const double local_secs = static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff) +
                            static_cast<double>(ms % 1000) / 1000.0;
  return {kUnixEpochDays + local_secs / kSecondsPerDay, static_cast<std::int64_t>(ms),
          static_cast<int>(local.tm_gmtoff)};
}

// C++ division truncates toward zero, so negative remainders are moved up by one unit. Example: ms
// = -1 gives milli 999, secs -1, then sod 86399 and days -1, which is 1969-12-31 23:59:59.999.
WallTime WallTimeOfMs(long long ms) {
  long long secs = ms / 1000;
  long long milli = ms % 1000;
  if (milli < 0) {
    milli += 1000;
    secs -= 1;
  }
  long long days = secs / 86400;
  long long sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  return {CivilOfDays(days),          static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
          static_cast<int>(sod % 60), static_cast<int>(milli),      secs};
}

Moment MomentAt(DateTime local, std::optional<std::int64_t> nearUtcMs) {
  // Whole milliseconds of local time since 1970-01-01 local.
  const WallTime w = WallTimeOfMs(std::llround((local - kUnixEpochDays) * kSecondsPerDay * 1000.0));
  const CivilDate& c = w.date;
  const long long secs = w.secondsSince1970;
  const long long milli = w.millisecond;
  // Each offset the zone may have had at that wall time, kept when it
  // really gives that wall time back.
  std::optional<long> offsets[2];
  for (int dst = 0; dst <= 1; ++dst) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    localtime_r(&t, &back);
    // mktime may normalise a time given the wrong daylight flag into another wall time; an offset
    // is kept only if it maps back to exactly `secs`.
    if (static_cast<long long>(t) + back.tm_gmtoff == secs) offsets[dst] = back.tm_gmtoff;
  }
  long offset = 0;
  // Two different offsets that both fit mean the wall time occurs twice. The smaller offset gives
  // the later UTC instant.
  if (offsets[0] && offsets[1] && *offsets[0] != *offsets[1]) {
    const auto utcOf = [&](long off) { return (secs - off) * 1000 + milli; };
    const long long a = utcOf(*offsets[0]), b = utcOf(*offsets[1]);
    if (nearUtcMs) {
      // The latest occurrence not after `near` (a moment is recorded after
      // it happens); else the earliest.
      const long long n = *nearUtcMs + 1000;
      const long long later = std::max(a, b), earlier = std::min(a, b);
      const long long pick = later <= n ? later : earlier;
      offset = pick == a ? *offsets[0] : *offsets[1];
    } else {
      // Without `near`, the offset found with tm_isdst = 0 is used.
      offset = *offsets[0];
    }
  } else if (offsets[0] || offsets[1]) {
    offset = offsets[0] ? *offsets[0] : *offsets[1];
  } else {
    // The spring gap: the offset an hour before, which the clock still had.
    const std::time_t before = static_cast<std::time_t>(secs - 3600 * 3);
    std::tm tm{};
    localtime_r(&before, &tm);
    offset = tm.tm_gmtoff;
  }
  // Example: local 12:00:00.250 at offset 3600 gives 11:00:00.250 UTC.
  return {local, static_cast<std::int64_t>((secs - offset) * 1000 + milli),
          static_cast<int>(offset)};
}

void SystemClock::sleepMs(int ms) {
  // A zero or negative wait returns at once.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock& RealClock() {
  // Built on the first call and shared by every later caller.
  static SystemClock clock;
  return clock;
}

TimeOfDay TimeOfDayOf(DateTime t) {
  // Whole milliseconds of the fractional day, as the desktop decoder rounds them.
  const double frac = t - std::floor(t);
  long long ms = std::llround(frac * kSecondsPerDay * 1000.0);
  // A fraction just below one day can round up to 86,400,000 ms. It is held at 23:59:59.999 rather
  // than becoming 0:00 of the same day.
  if (ms >= 86400000LL) ms = 86399999LL;
  TimeOfDay r{};
  r.hours = static_cast<int>(ms / 3600000);
  r.minutes = static_cast<int>(ms / 60000 % 60);
  r.seconds = static_cast<int>(ms / 1000 % 60);
  r.milliseconds = static_cast<int>(ms % 1000);
  return r;
}

std::string LongTimeText(DateTime t) {
  const TimeOfDay d = TimeOfDayOf(t);
  char buf[32];
  // Hours are not padded: 9:05:07.
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", d.hours, d.minutes, d.seconds);
  return buf;
}

std::string ShortDateText(DateTime t) {
  // std::floor keeps the day right for negative values (before 1899-12-30). Example: 25569.75 is
  // day 0, 01.01.1970.
  const long long days = static_cast<long long>(std::floor(t)) - 25569;  // since 1970-01-01
  const CivilDate c = CivilOfDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", c.day, c.month, static_cast<int>(c.year));
  return buf;
}

// Both directions count in 400-year eras of 146097 days that begin on 1 March,
// so the leap day is the last day of its year.
CivilDate CivilOfDays(long long daysSince1970) {
  // Trace for day 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, and y becomes
  // 1969 + 1 = 1970. That is 1970-01-01.
  const long long z = daysSince1970 + 719468;  // days since 0000-03-01
  // Floor division, so negative day counts fall into the earlier era.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Removes the leap days already passed within the era. The doe / 146096 term makes the era's
  // last day still count in year 399.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
  return {y, m, d};
}

long long DaysOfCivil(const CivilDate& date) {
  // January and February are counted as months 10 and 11 of the previous March-based year.
  // 1970-01-01 traces back to era 4, yoe 369, doy 306, doe 135080, which is day 0.
  const long long y = date.year - (date.month <= 2);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy =
      (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace librato
